// The connection history and the favourites, and the page's commands on them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/history.h"
#include "app/history_commands.h"
#include "app/ui_commands.h"
#include "config_fixture.h"
#include "support/log_capture.h"
#include "support/recording_page.h"

namespace norvane::app {
namespace {

// Codes only, for comparing list order.
std::vector<std::string> codes(const std::vector<historyEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.code);
  return out;
}

class History : public ConfigFileTest {};

TEST_F(History, NewestFirstAtMostTenAndAReconnectMovesToTheFront) {
  // Eleven entries go into a ten-entry history: c1, the oldest, falls off and c11 comes first.
  for (int i = 1; i <= 11; ++i) addHistoryEntry("c" + std::to_string(i), "p" + std::to_string(i));
  auto list = loadHistory();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().code, "c11");
  EXPECT_EQ(list.back().code, "c2") << "the oldest code is gone";
  EXPECT_EQ(list.front().pass, "p11");
  // added is set from the clock in seconds rather than left at zero.
  EXPECT_GT(list.front().added, 1700000000);

  // A reconnect keeps the name, takes the new password and clears the star,
  // also when the code is a favourite.
  renameHistoryEntry("c5", "office");
  toggleFavorite("c5");
  // c5 sits at index 6 of the list c11 down to c2.
  ASSERT_TRUE(loadHistory()[6].starred);
  addHistoryEntry("c5", "newpass");
  list = loadHistory();
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().code, "c5");
  EXPECT_EQ(list.front().name, "office");
  EXPECT_EQ(list.front().pass, "newpass");
  EXPECT_FALSE(list.front().starred);
  // The favourite itself survives the reconnect.
  EXPECT_EQ(codes(loadFavorites()), std::vector<std::string>{"c5"});
}

TEST_F(History, TheLogNamesTheCodeButNeverThePassword) {
  testing::LogCapture log;
  addHistoryEntry("123-456", "SecretPw9");
  // Only the code and the count of saved entries are logged.
  EXPECT_NE(log.text().find("addHistoryEntry called: code=\"123-456\""), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("addHistoryEntry: saved 1 entries to config"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("SecretPw9"), std::string::npos);
}

TEST_F(History, FavouritesKeepTheirNames) {
  addHistoryEntry("a", "pa");
  renameHistoryEntry("a", "home pc");
  toggleFavorite("a");      // copies name, password and time from the history
  toggleFavorite("nohist");  // a code without history: empty name and password
  auto favs = loadFavorites();
  ASSERT_EQ(favs.size(), 2u);
  // The favourite copied the history entry's name and password.
  EXPECT_EQ(favs[0].name, "home pc");
  EXPECT_EQ(favs[0].pass, "pa");
  EXPECT_TRUE(favs[0].starred);
  EXPECT_EQ(favs[1].code, "nohist");
  EXPECT_EQ(favs[1].name, "");
  EXPECT_EQ(favs[1].pass, "");

  // Renaming the favourite renames its history entry; the history's own
  // rename and the host's name leave the favourite's name alone.
  renameFavoriteEntry("a", "work");
  EXPECT_EQ(loadHistory()[0].name, "work");
  renameHistoryEntry("a", "other");
  EXPECT_EQ(loadFavorites()[0].name, "work");
  // The history entry already holds a name, so the host name is refused.
  EXPECT_FALSE(autoSetHistoryName("a", "hostbox")) << "a named entry keeps its name";
  EXPECT_EQ(lookupSessionName("a"), "work") << "a favourite's name comes first";

  // Removing the history entry keeps the favourite and its name.
  removeHistoryEntry("a");
  EXPECT_TRUE(loadHistory().empty());
  // The name still comes from the favourite after the history entry is gone.
  EXPECT_EQ(lookupSessionName("a"), "work");

  // Unmarking and deleting clear the star of the history entry.
  addHistoryEntry("a", "pa");
  toggleFavorite("a");  // "a" was a favourite: unmarked
  EXPECT_TRUE(loadFavorites().size() == 1 && loadFavorites()[0].code == "nohist");
  toggleFavorite("a");
  // Marking again sets the history entry's star.
  EXPECT_TRUE(loadHistory()[0].starred);
  deleteFavoriteEntry("a");
  EXPECT_FALSE(loadHistory()[0].starred);
  EXPECT_EQ(codes(loadFavorites()), std::vector<std::string>{"nohist"});
}

TEST_F(History, HostNamesAndFavouritePasswords) {
  addHistoryEntry("x", "p1");
  // An empty host name and an unknown code both leave nothing set.
  EXPECT_FALSE(autoSetHistoryName("x", ""));
  EXPECT_FALSE(autoSetHistoryName("unknown", "box"));
  EXPECT_TRUE(autoSetHistoryName("x", "box"));
  EXPECT_EQ(lookupSessionName("x"), "box");
  EXPECT_EQ(lookupSessionName("none"), "");

  EXPECT_FALSE(updateFavoritePass("x", "p2")) << "only favourites are touched";
  EXPECT_EQ(loadHistory()[0].pass, "p1");
  toggleFavorite("x");
  struct stat before{};
  ASSERT_EQ(::stat(configFile.c_str(), &before), 0);
  EXPECT_FALSE(updateFavoritePass("x", "p1")) << "the same password";
  struct stat same{};
  ASSERT_EQ(::stat(configFile.c_str(), &same), 0);
  // An unchanged inode is taken to mean the config file was not rewritten.
  EXPECT_EQ(same.st_ino, before.st_ino) << "nothing was written";
  EXPECT_TRUE(updateFavoritePass("x", "p2"));
  EXPECT_EQ(loadFavorites()[0].pass, "p2");
  // The favourite's password changes on its own; the history entry keeps p1.
  EXPECT_EQ(loadHistory()[0].pass, "p1");
}

TEST_F(History, SaveHistoryCutsToTen) {
  std::vector<historyEntry> list;
  // Entries with added times 0 to 11 and no star; saving keeps the first ten, so "9" ends the
  // list.
  for (int i = 0; i < 12; ++i) list.push_back({std::to_string(i), "", "", i, false});
  saveHistory(list);
  EXPECT_EQ(loadHistory().size(), 10u);
  EXPECT_EQ(loadHistory().back().code, "9");
}

class HistoryCommands : public ConfigFileTest {
 protected:
  // h1 is added last and so comes first; only h2 is a favourite.
  void SetUp() override {
    ConfigFileTest::SetUp();
    registerHistoryCommands();
    addHistoryEntry("h2", "p2");
    addHistoryEntry("h1", "p1");
    toggleFavorite("h2");
  }
};

TEST_F(HistoryCommands, RepliesAndEffects) {
  struct Case {
    std::string command;
    std::vector<std::string> replies;  // event types, in order
    std::vector<std::string> history;  // codes afterwards
    std::vector<std::string> favorites;
    std::string h1Name;  // afterwards ("-" when h1 is not in the history)
  } cases[] = {
      {R"({"type":"get_history"})", {"history"}, {"h1", "h2"}, {"h2"}, ""},
      {R"({"type":"history_delete","code":"h1"})", {"history"}, {"h2"}, {"h2"}, "-"},
      {R"({"type":"history_delete","code":"zz"})", {"history"}, {"h1", "h2"}, {"h2"}, ""},
      {R"({"type":"history_rename","code":"h1","name":"Box"})", {"history"}, {"h1", "h2"}, {"h2"}, "Box"},
      {R"({"type":"history_rename","code":"h1"})", {"history"}, {"h1", "h2"}, {"h2"}, "<nil>"},
      {R"({"type":"toggle_star","code":"h1"})", {"history", "favorites"}, {"h1", "h2"}, {"h2", "h1"}, ""},
      {R"({"type":"toggle_star","code":"h2"})", {"history", "favorites"}, {"h1", "h2"}, {}, ""},
      {R"({"type":"favorite_rename","code":"h2","name":"Fav"})", {"favorites"}, {"h1", "h2"}, {"h2"}, ""},
      {R"({"type":"favorite_delete","code":"h2"})", {"history", "favorites"}, {"h1", "h2"}, {}, ""},
      {R"({"type":"favorite_delete"})", {"history", "favorites"}, {"h1", "h2"}, {"h2"}, ""},
  };
  // Deleting an unknown code still replies with the history; a rename without a name stores the
  // text <nil>; favorite_rename replies with favorites only; favorite_delete without a code
  // replies with both lists and changes nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Each case clears history and favourites and reruns SetUp, so it starts from the same two
    // entries.
    saveHistory({});
    updateConfig([](appConfig& cfg) { cfg.favorites.clear(); });
    SetUp();
    testing::RecordingPage page;
    handleUICommand(page, c.command);
    std::vector<std::string> types;
    for (const char* t : {"history", "favorites"}) {
      // Only which lists were sent is compared, in the fixed order history then favorites.
      if (!page.events(t).empty()) types.push_back(t);
    }
    EXPECT_EQ(types, c.replies);
    EXPECT_EQ(codes(loadHistory()), c.history);
    EXPECT_EQ(codes(loadFavorites()), c.favorites);
    std::string h1 = "-";
    for (const auto& e : loadHistory()) {
      if (e.code == "h1") h1 = e.name;
    }
    EXPECT_EQ(h1, c.h1Name);
    // The reply carries the stored list; an empty one is null.
    if (!page.events("favorites").empty()) {
      const base::Json list = page.events("favorites")[0]["list"];
      // An empty favourites list is sent as JSON null rather than an empty array.
      EXPECT_EQ(list.is_null(), c.favorites.empty());
      if (!c.favorites.empty()) {
        EXPECT_EQ(list[0]["code"], c.favorites[0]);
      }
    }
    if (!page.events("history").empty()) {
      const base::Json first = page.events("history")[0]["list"][0];
      EXPECT_EQ(first["code"], c.history[0]);
      // The starred key appears only on entries that are favourites.
      EXPECT_EQ(first.contains("starred"), std::find(c.favorites.begin(), c.favorites.end(), c.history[0]) !=
                                               c.favorites.end());
    }
  }
}

TEST_F(HistoryCommands, FavoriteRenameRenamesTheHistoryEntryToo) {
  testing::RecordingPage page;
  handleUICommand(page, R"({"type":"favorite_rename","code":"h2","name":"Fav"})");
  // h2 is second because h1 was added after it.
  EXPECT_EQ(loadHistory()[1].name, "Fav");
  EXPECT_EQ(page.events("favorites").at(0)["list"][0]["name"], "Fav");
  // Renaming a favourite sends no history reply even though the history entry's name changed.
  EXPECT_TRUE(page.events("history").empty());
}

}  // namespace
}  // namespace norvane::app
