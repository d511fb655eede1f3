// The program's start-up and shutdown, run as the real binary with its own
// HOME and TMPDIR.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/credentials.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/waitfor.h"

namespace norvane::testing {
namespace {

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

class Startup : public ::testing::Test {
 protected:
  std::string configDir() const { return home.path() + "/.config/Norvane"; }
  std::string configPath() const { return configDir() + "/norvane.json"; }
  std::string logPath() const { return configDir() + "/Logs/norvane.log"; }
  std::string logText() const { return readText(logPath()); }

  std::unique_ptr<Process> start(std::vector<std::string> args) {
    return std::make_unique<Process>(norvaneBinary(), std::move(args),
                                     std::map<std::string, std::string>{{"HOME", home.path()},
                                                                        {"TMPDIR", home.path()},
                                                                        {"NORVANE_RELAY_URL", "ws://127.0.0.1:9/ws"}});
  }

  // Starts the program, waits until it is up, stops it with `sig` and
  // returns the exit status.
  int runUntilSignal(std::vector<std::string> args, int sig = SIGTERM) {
    // The baseline count lets a second run in the same HOME (as in
    // FirstStartStoresCodeAndPasswordInAnOwnerOnlyFile) wait for its own new "Password generated"
    // line instead of one left in the log by an earlier run.
    const size_t before = count(logText(), "Password generated");
    auto p = start(std::move(args));
    // Polls the log until this run has added a "Password generated" line, so the signal is only
    // sent once start-up has got that far; on timeout the log and stderr are printed and the
    // signal is still sent.
    EXPECT_TRUE(waitFor([&] { return count(logText(), "Password generated") > before; }))
        << logText() << p->stderrText();
    p->signal(sig);
    auto status = p->wait();
    EXPECT_TRUE(status.has_value());
    // A failed wait is reported by the EXPECT above and turned into -1, so the caller's comparison
    // with 0 also fails.
    return status.value_or(-1);
  }

  base::Json config() const {
    // A missing or unparsable config gives a default Json, so callers see absent keys rather than
    // an error.
    return base::parseJson(readText(configPath())).valueOr(base::Json());
  }

  void writeConfig(const std::string& json) {
    // ASSERT inside a helper only returns from the helper; the calling test carries on, and its
    // later checks then show the failure.
    ASSERT_TRUE(base::makeDirs(configDir(), 0755).ok());
    ASSERT_TRUE(base::writeFileAtomic(configPath(), json, 0600).ok());
  }

  TempDir home;
};

// Each argument form must exit with status 0 and create neither the log nor the config; all cases
// share one HOME, so a file left by an earlier case also fails every later case.
TEST_F(Startup, RawArgumentExitsTouchNoFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string stderrText;
  } cases[] = {
      {{"-port", "1", "--send-sas"}, "[send-sas] not supported on Linux\n"},
      {{"--prelogin-launcher"}, "prelogin-launcher: not supported on Linux\n"},
      {{"--secure-input-helper=abc"}, ""},
      {{"--secure-input-worker="}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto p = start(c.args);
    EXPECT_EQ(p->wait(), 0);
    std::string err = p->stderrText();
    // An empty expected text demands a completely silent stderr; otherwise the expected text only
    // has to appear somewhere in it.
    if (c.stderrText.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
    }
    EXPECT_FALSE(base::fileExists(logPath()));
    EXPECT_FALSE(base::fileExists(configPath()));
  }
}

// Unknown or unparsable flags exit with 2 and help exits with 0; in every case the message and the
// full flag list go to the log file, not to stderr.
TEST_F(Startup, FlagErrorsAndHelpGoToTheLogWithTheFlagList) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of "},
      {{"--port=eighty"}, 2, "invalid value \"eighty\" for flag -port: parse error\nUsage of "},
      {{"-h"}, 0, "Usage of "},
      {{"-help"}, 0, "Usage of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The log is removed so each case's search finds only the text its own run wrote.
    std::filesystem::remove(logPath());
    auto p = start(c.args);
    EXPECT_EQ(p->wait(), c.status);
    std::string log = logText();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // The default shown for -relay is the NORVANE_RELAY_URL value that start() puts in the
    // environment.
    EXPECT_NE(log.find("  -relay string\n    \tRelay server URL (default \"ws://127.0.0.1:9/ws\")"),
              std::string::npos);
    EXPECT_FALSE(base::fileExists(configPath())) << "no code is made before the flags are accepted";
  }
}

TEST_F(Startup, SecureInputFlagEndsAfterTheLogIsOpen) {
  // The one-dash form with a separate value opens the log before exiting, unlike the
  // "--secure-input-worker=" form in RawArgumentExitsTouchNoFiles, which touches no files.
  auto p = start({"-secure-input-worker", "x"});
  EXPECT_EQ(p->wait(), 0);
  EXPECT_NE(logText().find("Norvane starting..."), std::string::npos);
  EXPECT_FALSE(base::fileExists(configPath()));
}

TEST_F(Startup, HeadlessWithOneDashOpensTheLogAndSelectsHeadless) {
  auto p = start({"-headless"});
  // Headless hosting is not part of this build yet: the start says so and fails.
  EXPECT_EQ(p->wait(), 1);
  std::string log = logText();
  for (const char* line : {"Norvane starting...", "headless: forcing GDI capture for pre-login mode",
                           "Capture method: gdi", "Password generated",
                           "headless: host mode is not available in this build"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(Startup, HeadlessWithTwoDashesLogsToStandardError) {
  auto p = start({"--headless"});
  EXPECT_EQ(p->wait(), 1);
  // With two dashes the log goes to stderr, so no log file is created at all.
  EXPECT_FALSE(base::fileExists(logPath()));
  EXPECT_NE(p->stderrText().find("Norvane starting..."), std::string::npos);
}

TEST_F(Startup, CaptureMethodIsNormalisedThenInitialised) {
  // Anything but "gdi" or "dxgi" means "auto"; "auto" resolves to the X11
  // grab ("gdi"), and "dxgi", which this platform lacks, falls back to it.
  struct Case {
    const char* given;
    const char* line;
  } cases[] = {{"GDI", "capture: auto selected GDI"},
               {"x11", "capture: auto selected GDI"},
               {"auto", "capture: auto selected GDI"},
               {"dxgi", "capture init failed (DXGI capture not available: "},
               {"gdi", "Capture method: gdi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::filesystem::remove(logPath());
    // Each run is stopped by SIGTERM after start-up and must still exit with 0.
    EXPECT_EQ(runUntilSignal({"-capture", c.given}), 0);
    std::string log = logText();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // Whatever was asked for, every case ends on the X11 grab.
    EXPECT_NE(log.find("Capture method: gdi\n"), std::string::npos) << log;
    // An explicit "gdi" is taken as given, so the "auto selected" line must not appear.
    if (std::string(c.given) == "gdi") {
      EXPECT_EQ(log.find("auto selected"), std::string::npos);
    }
  }
}

TEST_F(Startup, FirstStartStoresCodeAndPasswordInAnOwnerOnlyFile) {
  EXPECT_EQ(runUntilSignal({}), 0);
  base::Json cfg = config();
  std::string code = base::getString(cfg, "code");
  // A code in the same form as "111-222-333-444-555" is 15 digits plus 4 dashes, 19 characters.
  EXPECT_EQ(code.size(), 19u);
  std::string pass = app::deobfuscatePassword(base::getString(cfg, "pass_enc"));
  EXPECT_EQ(pass.size(), 8u);
  // A generated password is not locked, and no port key is written on a plain start.
  EXPECT_FALSE(cfg.contains("pass_locked"));
  EXPECT_FALSE(cfg.contains("port"));
  struct stat st{};
  ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
  // Only the permission bits are compared: 0600 means read and write for the owner and nothing for
  // anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = logText();
  // The code and the password notice share one log line, so the code must be logged exactly as
  // stored.
  EXPECT_NE(log.find("Code: " + code + ", Password generated"), std::string::npos);
  EXPECT_EQ(log.find(pass), std::string::npos) << "the password must never reach the log";
  EXPECT_NE(log.find("Norvane version: "), std::string::npos);
  // The code stays across starts.
  EXPECT_EQ(runUntilSignal({}), 0);
  EXPECT_EQ(base::getString(config(), "code"), code);
}

// Only a decodable password marked as locked is kept; an unlocked one or one that cannot be
// decoded is replaced by a fresh 8-character password.
TEST_F(Startup, StoredPasswordSurvivesOnlyWhenLocked) {
  struct Case {
    std::string passEnc;
    bool locked;
    bool kept;
  } cases[] = {
      {app::obfuscatePassword("Fixed-Pass-1"), true, true},
      {app::obfuscatePassword("Fixed-Pass-1"), false, false},
      {"!!not-base64!!", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passEnc + (c.locked ? " locked" : " unlocked"));
    // OrderedJson keeps the keys in the order written; writeConfig replaces the whole file for
    // each case.
    base::OrderedJson cfg = {{"code", "111-222-333-444-555"}, {"pass_enc", c.passEnc}, {"pass_locked", c.locked},
                             {"theme", "dark"}};
    writeConfig(base::dumpJson(cfg, 2));
    EXPECT_EQ(runUntilSignal({}), 0);
    base::Json after = config();
    std::string pass = app::deobfuscatePassword(base::getString(after, "pass_enc"));
    if (c.kept) {
      EXPECT_EQ(pass, "Fixed-Pass-1");
      EXPECT_TRUE(base::getBool(after, "pass_locked"));
    } else {
      // A replaced password is new, 8 characters long, and the lock flag is dropped along with the
      // old one.
      EXPECT_EQ(pass.size(), 8u);
      EXPECT_NE(pass, "Fixed-Pass-1");
      EXPECT_FALSE(after.contains("pass_locked"));
    }
    // Keys the start-up does not own, such as "theme", survive the rewrite of the config.
    EXPECT_EQ(base::getString(after, "code"), "111-222-333-444-555");
    EXPECT_EQ(base::getString(after, "theme"), "dark");
  }
}

TEST_F(Startup, EachShutdownSignalEndsInAnOrderlyExit) {
  // SIGTERM, SIGINT and SIGHUP must all lead to the same orderly exit with status 0 and the
  // closing log line.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(logPath());
    EXPECT_EQ(runUntilSignal({}, sig), 0);
    EXPECT_NE(logText().find("Norvane exiting."), std::string::npos) << logText();
  }
}

TEST_F(Startup, LinkPasswordNeverReachesTheLog) {
  // The trailing link argument carries a password; the log must show the code but mask the
  // password as "pass=***".
  EXPECT_EQ(runUntilSignal({"-port", "0", "norvane://connect?code=123-456-789-012-345&pass=TopSecret7"}), 0);
  std::string log = logText();
  EXPECT_EQ(log.find("TopSecret7"), std::string::npos) << log;
  EXPECT_NE(log.find("pass=***"), std::string::npos) << log;
  EXPECT_NE(log.find("Auto-connect from link: code=123-456-789-012-345"), std::string::npos) << log;
}

TEST_F(Startup, OversizeLogIsRotatedBeforeTheFirstLine) {
  ASSERT_TRUE(base::makeDirs(configDir() + "/Logs", 0755).ok());
  {
    int fd = ::open(logPath().c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate gives the new file its 12 * 1024 * 1024 = 12582912-byte size without writing any
    // data.
    ASSERT_EQ(::ftruncate(fd, 12 * 1024 * 1024), 0);
    ::close(fd);
  }
  EXPECT_EQ(runUntilSignal({}), 0);
  struct stat st{};
  ASSERT_EQ(::stat((logPath() + ".1").c_str(), &st), 0);
  // The rotated file keeps exactly its old size, which shows no line of the new run was appended
  // to it before rotation.
  EXPECT_EQ(st.st_size, 12 * 1024 * 1024);
  EXPECT_NE(logText().find("Norvane starting..."), std::string::npos);
  // The fresh log holds only this run's few lines, so it stays under 4096 bytes.
  EXPECT_LT(logText().size(), 4096u);
}

}  // namespace
}  // namespace norvane::testing
