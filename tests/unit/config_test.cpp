/*
 * Tests the configuration record's JSON form and the file-backed setters. The format tests pin
 * down key order, which members are left out, round trips, and which wrong types reject a record.
 * The file tests run in ConfigFileTest's temporary directory. They check owner-only permissions,
 * recovery from a broken file, setters that keep other keys, and concurrent setters that must not
 * lose updates.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/credentials.h"
#include "base/files.h"
#include "config_fixture.h"
#include "support/waitfor.h"

namespace norvane::app {
namespace {

using testing::readText;

TEST(ConfigFormat, KeysInOrderEmptyMembersLeftOut) {
  appConfig c;
  c.fvPaths["pc"] = {"/home/a", ""};
  c.theme = "dark";
  c.code = "111-222-333-444-555";
  c.history.push_back({"1", "", "p", 5, false});
  c.favorites.push_back({"2", "n", "", 6, true});
  c.window = windowConfig{1, 2, 3, 4, false};
  // Keys follow a fixed field order, not assignment order, so fv_paths comes last though it was
  // set first. History and favorite entries keep an empty name and pass but omit starred when it
  // is false; an empty side of an fv path is dropped.
  EXPECT_EQ(base::dumpJson(configToJson(c)),
            R"({"code":"111-222-333-444-555","window":{"x":1,"y":2,"w":3,"h":4,"maximized":false},)"
            R"("theme":"dark","history":[{"code":"1","name":"","pass":"p","added":5}],)"
            R"("favorites":[{"code":"2","name":"n","pass":"","added":6,"starred":true}],)"
            R"("fv_paths":{"pc":{"local":"/home/a"}}})");
  // A default record serializes to an empty object.
  EXPECT_EQ(base::dumpJson(configToJson(appConfig{})), "{}");
}

TEST(ConfigFormat, RoundTripKeepsEverySettingAndDropsUnknownKeys) {
  auto parsed = configFromJson(base::parseJson(R"({
    "code": "c", "pass_enc": "e", "pass_locked": true, "port": " 80 ", "unknown": [1],
    "window": {"x": -5, "y": 6, "w": 700, "h": 800, "maximized": true}, "theme": "light",
    "auto_start": true, "machine_name": "box", "history": [{"code": "h", "added": 9, "extra": 1}],
    "favorites": [], "beta_updates": true, "fv_paths": {"box": {"remote": "/r"}}})").value());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const appConfig& c = *parsed;
  EXPECT_TRUE(c.passLocked && c.autoStart && c.betaUpdates);
  ASSERT_TRUE(c.window.has_value());
  EXPECT_EQ(c.window->x, -5);
  EXPECT_TRUE(c.window->maximized);
  EXPECT_EQ(c.history.at(0).added, 9);
  EXPECT_EQ(c.fvPaths.at("box").remote, "/r");
  // A second round trip gives identical text. Neither the unknown key nor the history entry's
  // extra field survives.
  auto again = configFromJson(base::parseJson(base::dumpJson(configToJson(c))).value());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(base::dumpJson(configToJson(*again)), base::dumpJson(configToJson(c)));
  EXPECT_EQ(base::dumpJson(configToJson(c)).find("unknown"), std::string::npos);
}

TEST(ConfigFormat, WrongTypesMakeTheRecordUndecodable) {
  // Each text is valid JSON, so only configFromJson decides. Wrong member types, a fractional
  // timestamp and a top-level array are all rejected.
  for (const char* text : {R"({"code": 5})", R"({"pass_locked": "yes"})", R"({"history": {}})",
                           R"({"history": [{"added": 1.5}]})", R"({"window": [1]})",
                           R"({"fv_paths": {"a": "b"}})", R"([1, 2])"}) {
    EXPECT_FALSE(configFromJson(base::parseJson(text).value()).ok()) << text;
  }
}

using ConfigFile = ConfigFileTest;

TEST_F(ConfigFile, MissingFileGivesDefaultsAndFirstSetterCreatesOwnerOnlyFile) {
  EXPECT_EQ(base::dumpJson(configToJson(loadConfig())), "{}");
  saveTheme("dark");
  struct stat st{};
  ASSERT_EQ(::stat(configFile.c_str(), &st), 0);
  // The first write creates the file readable and writable by its owner only (mode 0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is written with two-space indentation.
  EXPECT_EQ(readText(configFile), "{\n  \"theme\": \"dark\"\n}");
  saveTheme("");  // the system's choice: the key goes away
  EXPECT_EQ(readText(configFile), "{}");
}

TEST_F(ConfigFile, InvalidFileGivesDefaultsAndIsKeptAsideBeforeTheNextWrite) {
  const std::string broken = R"({"code": "123", "history": [{"code": "9", "name": "x")";  // cut short
  ASSERT_TRUE(base::writeFileAtomic(configFile, broken, 0600).ok());
  // The cut-short file reads as defaults, so its code is not recovered.
  EXPECT_EQ(loadConfig().code, "");
  saveMachineName("m");
  EXPECT_EQ(loadConfig().machineName, "m");
  EXPECT_EQ(loadConfig().code, "");
  // Before the first save replaced it, the broken content was moved unchanged to the .invalid
  // file.
  EXPECT_EQ(readText(configFile + ".invalid"), broken);
}

TEST_F(ConfigFile, SettersKeepEveryOtherSetting) {
  saveTheme("light");
  saveMachineName("box");
  saveBetaUpdates(true);
  // The port is stored trimmed, so " 4242\n" reads back as "4242".
  savePortToConfig(" 4242\n");
  saveFVPaths("box", "/l", "/r");
  saveFVPaths("", "/x", "/y");  // an empty host name changes nothing
  appConfig c = loadConfig();
  EXPECT_EQ(c.theme, "light");
  EXPECT_EQ(c.machineName, "box");
  EXPECT_TRUE(c.betaUpdates);
  EXPECT_EQ(loadPortFromConfig(), "4242");
  // Only box's entry exists, because the empty host name was ignored.
  EXPECT_EQ(c.fvPaths.size(), 1u);
  EXPECT_EQ(loadFVPaths("box")->local, "/l");
  EXPECT_FALSE(loadFVPaths("").has_value());
  EXPECT_FALSE(loadFVPaths("other").has_value());
  removePortFromConfig();
  EXPECT_EQ(loadPortFromConfig(), "");
  EXPECT_EQ(loadConfig().theme, "light");
}

TEST_F(ConfigFile, EmptyMachineNameFallsBackToHostName) {
  char host[256] = {};
  // Passing one less than the size of the zeroed buffer keeps the name NUL-terminated.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  saveMachineName("named");
  EXPECT_EQ(loadMachineName(), "named");
  saveMachineName("");
  // Clearing the saved name makes loadMachineName fall back to the system host name.
  EXPECT_EQ(loadMachineName(), host);
}

TEST_F(ConfigFile, ConcurrentSettersLoseNothing) {
  std::vector<std::thread> threads;
  // 8 threads × 10 distinct hosts gives 80 entries. Each setter reads, changes and writes the
  // whole file, so two unserialized setters would drop entries.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) saveFVPaths("host" + std::to_string(t * 10 + i), "/l", "/r");
    });
  }
  threads.emplace_back([] { saveTheme("dark"); });
  threads.emplace_back([] { saveBetaUpdates(true); });
  for (auto& th : threads) th.join();
  appConfig c = loadConfig();
  EXPECT_EQ(c.fvPaths.size(), 80u);
  EXPECT_EQ(c.theme, "dark");
  EXPECT_TRUE(c.betaUpdates);
}

TEST_F(ConfigFile, ConcurrentCodeRegenerationsLeaveOneOfTheNewCodes) {
  saveMachineName("keep-me");
  std::string a, b;
  std::thread t1([&] { a = regenerateCode(); });
  std::thread t2([&] { b = regenerateCode(); });
  t1.join();
  t2.join();
  std::string stored = loadCodeFromConfig();
  // Either regeneration may win, but the stored code must be one of the two returned, and the
  // other settings stay.
  EXPECT_TRUE(stored == a || stored == b);
  EXPECT_EQ(loadMachineName(), "keep-me");
}

}  // namespace
}  // namespace norvane::app
