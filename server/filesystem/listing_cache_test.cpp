#include "server/filesystem/listing_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_reach.h"
#include "platform/held_place.h"
#include "server/filesystem/listing_cache_state.h"
#include "server/filesystem/listing_test_support.h"
#include "server/filesystem/ls_dir.h"
#include "server/settings/server_settings.h"

namespace {

using listing_cache_internal::State;
using Lines = std::vector<std::string>;

class ListingCacheTest : public listing_test::ListingFixture {
 protected:
  void SetUp() override {
    ListingFixture::SetUp();
    for (const char* name : {"pub", "pub/sub", "a", "b", "c", "d"}) MakeFolder(name);
    Configure(true, 25, 600);
  }
  void TearDown() override {
    RServerSettings defaults;
    ConfigureListingCache(&defaults);
    {
      plat::CriticalSectionLock hold(State().lock);
      State().watcherWaitMs = listing_cache_internal::kWatcherWaitMs;
    }
    ListingFixture::TearDown();
  }

  void Configure(bool enable, int size, int time) {
    RServerSettings settings;
    settings.DirCacheEnable = enable;
    settings.DirCacheSize = size;
    settings.DirCacheTime = time;
    ConfigureListingCache(&settings);
  }

  // One request: true on a hit. A miss stores lines as the listing.
  bool Request(const char* user, int domain, const std::string& path, const char* options,
               const Lines& lines = {"line"}) {
    RDirTextList list;
    if (list.Lookup(user, domain, path, options)) return true;
    for (const std::string& line : lines) list.Append(line + "\n");
    return false;
  }

  Lines Read(const char* user, int domain, const std::string& path, const char* options) {
    RDirTextList list;
    EXPECT_TRUE(list.Lookup(user, domain, path, options)) << path;
    Lines lines;
    std::string line;
    while (list.GetNextLine(line)) lines.push_back(line);
    return lines;
  }

  std::vector<RCacheInfoStruc> Report() {
    std::vector<RCacheInfoStruc> info;
    GetListingCacheInfo(info, [](int id) { return id == 1 ? std::string("10.0.0.1:21") : std::string(); });
    return info;
  }

};

TEST(ListingOptionsKeyTest, LettersAreSortedAndSeparatorsDropped) {
  struct Case {
    const char* options;
    const char* key;
  } cases[] = {{"-la", "al"}, {"-al", "al"}, {"-l -a", "al"}, {"", ""},     {"- -", ""},
               {"lA", "Al"},  {"-R l", "Rl"}, {"la\t", "al"}, {"-w:40", "04:w"}};
  for (const Case& c : cases) EXPECT_EQ(ListingOptionsKey(c.options), c.key) << c.options;
  EXPECT_EQ(ListingOptionsKey(std::string(300, 'a')).size(), 254u);
}

TEST_F(ListingCacheTest, SameKeysHitAndOtherKeysMiss) {
  const std::string pub = "C:\\pub\\*.*";
  EXPECT_FALSE(Request("bob", 1, pub, "-la", {"one", "two"}));
  struct Case {
    const char* user;
    int domain;
    std::string path;
    const char* options;
    bool hit;
  } cases[] = {
      {"bob", 1, pub, "-al", true},
      {"BOB", 1, "c:\\PUB\\*.*", "-l -a", true},
      {"alice", 1, pub, "-la", false},
      {"bob", 2, pub, "-la", false},
      {"bob", 1, "C:\\pub\\*.txt", "-la", false},
      {"bob", 1, pub, "-lA", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Request(c.user, c.domain, c.path, c.options), c.hit) << c.user << " " << c.domain << " " << c.path;
  }
  EXPECT_EQ(Read("bob", 1, pub, "al"), (Lines{"one", "two"}));
  EXPECT_EQ(ListingCacheLookups(), 1u + 7u + 1u);
  EXPECT_EQ(ListingCacheHits(), 3u);
}

TEST_F(ListingCacheTest, LinesAreCollectedFromPiecesAndAHitNeverWrites) {
  {
    RDirTextList list;
    ASSERT_FALSE(list.Lookup("bob", 1, "C:\\pub\\*.*", "l"));
    list.Append("first ");
    list.Append("line\n");
    list.Append("\n");
    list.Append("unfinished");
  }  // committed: the unfinished line is kept
  RDirTextList hit;
  ASSERT_TRUE(hit.Lookup("bob", 1, "C:\\pub\\*.*", "l"));
  hit.Append("ignored\n");
  hit.FlushLine();
  Lines lines;
  std::string line;
  while (hit.GetNextLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (Lines{"first line", "", "unfinished"}));
  RDirTextList none;
  EXPECT_FALSE(none.GetNextLine(line));
}

TEST_F(ListingCacheTest, ListingsLiveTheirAgeFromDelivery) {
  Configure(true, 25, 60);
  EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "l"));
  clock_.now += 59;
  EXPECT_TRUE(Request("bob", 1, "C:\\pub\\*.*", "l"));
  clock_.now += 1;  // 60 s after delivery: expired
  EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "l"));
}

TEST_F(ListingCacheTest, LeastRecentlyUsedSlotIsTaken) {
  Configure(true, 3, 600);
  for (const char* folder : {"a", "b", "c"}) {
    EXPECT_FALSE(Request("bob", 1, std::string("C:\\") + folder + "\\*.*", "l"));
    ++clock_.now;
  }
  EXPECT_TRUE(Request("bob", 1, "C:\\a\\*.*", "l"));  // a is now the most recent
  ++clock_.now;
  EXPECT_FALSE(Request("bob", 1, "C:\\d\\*.*", "l"));  // takes b's slot
  ++clock_.now;
  EXPECT_TRUE(Request("bob", 1, "C:\\a\\*.*", "l"));
  EXPECT_TRUE(Request("bob", 1, "C:\\c\\*.*", "l"));
  EXPECT_FALSE(Request("bob", 1, "C:\\b\\*.*", "l"));
}

TEST_F(ListingCacheTest, ConfigurationIsClamped) {
  struct Case {
    bool enable;
    int size;
    int time;
    int slots;
    int age;
  } cases[] = {{false, 50, 900, 1, 5},   {true, 500, 60, 200, 60}, {true, 0, 0, 1, 1},
               {true, 30, 100000, 30, 86400}, {true, -3, -3, 1, 1}};
  for (const Case& c : cases) {
    Configure(c.enable, c.size, c.time);
    RDirTextList list;  // creates the pool
    plat::CriticalSectionLock hold(State().lock);
    EXPECT_EQ(State().slots.size(), static_cast<std::size_t>(c.slots)) << c.size;
    EXPECT_EQ(State().maxAge, c.age) << c.time;
  }
  // Without a settings store the values stay.
  ConfigureListingCache(nullptr);
  EXPECT_EQ(State().slotCount, 1);
}

TEST_F(ListingCacheTest, ReportShowsLiveSlotsAndFlushEmptiesIt) {
  EXPECT_FALSE(Request("Bob", 1, "C:\\PUB\\*.*", "l", {"x", "y", "z"}));
  EXPECT_FALSE(Request("eve", 7, "C:\\*.*", "l"));
  clock_.now += 4;
  EXPECT_TRUE(Request("bob", 1, "C:\\pub\\*.*", "l"));
  clock_.now += 3;
  std::vector<RCacheInfoStruc> info = Report();
  ASSERT_EQ(info.size(), 2u);
  std::sort(info.begin(), info.end(), [](const auto& a, const auto& b) { return a.user < b.user; });
  EXPECT_EQ(info[0].user, "bob");
  EXPECT_EQ(info[0].folder, "c:\\pub");
  EXPECT_EQ(info[0].domain, "10.0.0.1:21");
  EXPECT_EQ(info[0].secondsSinceUse, 3u);
  EXPECT_EQ(info[0].lines, 3u);
  EXPECT_EQ(info[0].hits, 1u);
  EXPECT_EQ(info[1].folder, "c:\\");
  EXPECT_EQ(info[1].domain, "");

  FlushListingCache();
  EXPECT_TRUE(Report().empty());
  EXPECT_EQ(ListingCacheLookups(), 1u);
  EXPECT_EQ(ListingCacheHits(), 0u);
}

TEST_F(ListingCacheTest, AFolderThatCannotBeWatchedIsReadAgain) {
  EXPECT_FALSE(Request("bob", 1, "C:\\missing\\*.*", "l"));
  EXPECT_TRUE(Report().empty());
  EXPECT_FALSE(Request("bob", 1, "C:\\missing\\*.*", "l"));
}

TEST_F(ListingCacheTest, AChangeEndsTheListingBeforeTheNextLookup) {
  // Each change is followed by the lookup at once: the watcher thread has
  // no time to act, so the lookup itself must see the change.
  MakeFile("pub/old.txt", 100);
  ASSERT_EQ(::symlink(folder_.File("pub").c_str(), folder_.File("linked").c_str()), 0);
  struct Case {
    const char* what;
    const char* path;
    const char* options;
    std::function<void(int round)> change;
  } cases[] = {
      {"file stored", "C:\\pub\\*.*", "1", [&](int r) { MakeFile("pub/f" + std::to_string(r)); }},
      {"bytes appended", "C:\\pub\\*.*", "l",
       [&](int) { std::ofstream(folder_.File("pub/old.txt"), std::ios::app) << "more"; }},
      {"file deleted", "C:\\pub\\*.*", "1", [&](int r) { ::remove(folder_.File("pub/f" + std::to_string(r)).c_str()); }},
      {"time set", "C:\\pub\\*.*", "l", [&](int r) { SetTime("pub/old.txt", listing_test::kNow - r); }},
      {"renamed", "C:\\pub\\*.*", "1",
       [&](int r) { ::rename(folder_.File(r % 2 ? "pub/new.txt" : "pub/old.txt").c_str(),
                             folder_.File(r % 2 ? "pub/old.txt" : "pub/new.txt").c_str()); }},
      {"folder made", "C:\\pub\\*.*", "1", [&](int r) { MakeFolder("pub/d" + std::to_string(r)); }},
      {"folder removed", "C:\\pub\\*.*", "1", [&](int r) { ::rmdir(folder_.File("pub/d" + std::to_string(r)).c_str()); }},
      {"pattern listing", "C:\\pub\\*.txt", "1", [&](int r) { MakeFile("pub/p" + std::to_string(r) + ".txt"); }},
      {"recursive, file below", "C:\\pub\\*.*", "1R", [&](int r) { MakeFile("pub/sub/r" + std::to_string(r)); }},
      {"recursive, folder below", "C:\\pub\\*.*", "1R",
       [&](int r) { MakeFolder("pub/sub/rd" + std::to_string(r)); }},
      {"listed through a host link", "C:\\linked\\*.*", "1", [&](int r) { MakeFile("pub/k" + std::to_string(r)); }},
      {"changed through a host link", "C:\\pub\\*.*", "1", [&](int r) { MakeFile("linked/j" + std::to_string(r)); }},
  };
  for (const Case& c : cases) {
    Request("bob", 1, c.path, c.options);
    int stale = 0;
    int hits = 0;
    for (int round = 0; round < 50; ++round) {
      hits += Request("bob", 1, c.path, c.options);
      c.change(round);
      stale += Request("bob", 1, c.path, c.options);
    }
    EXPECT_EQ(stale, 0) << c.what;
    EXPECT_EQ(hits, 50) << c.what << ": an unchanged folder is answered from the cache";
  }
}

// Another program renames a folder above the listed one and makes the
// same path again: the path names another folder now, which no listing
// was read from, though the old folder itself never changed.
TEST_F(ListingCacheTest, AListingBelongsToTheFolderItWasReadFrom) {
  for (const char* name : {"par", "par/kid"}) MakeFolder(name);
  MakeFile("par/kid/old.txt");
  const auto list = [&] {
    RLSDir listing("bob", listing_test::PairOfVirtual("/C:/par/kid"), "1", "", 0, false, "", context_);
    Lines lines;
    std::string line;
    while (listing.lines().GetNextLine(line)) lines.push_back(line);
    return lines;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(list(), (Lines{"old.txt"}));
    EXPECT_EQ(list(), (Lines{"old.txt"}));
    ASSERT_EQ(::rename(folder_.File("par").c_str(), folder_.File("par_" + std::to_string(round)).c_str()), 0);
    for (const char* name : {"par", "par/kid"}) MakeFolder(name);
    MakeFile("par/kid/new.txt");
    EXPECT_EQ(list(), (Lines{"new.txt"}));
    ::remove(folder_.File("par/kid/new.txt").c_str());
    MakeFile("par/kid/old.txt");
  }
}

// Another program moves a folder above the listed one elsewhere and
// leaves a host link in its place: the listed folder is the same folder,
// unchanged, but its entries now lie (and are judged) elsewhere, so its
// listing is read again there; moved back, the first listing holds again.
// The same whether the caller holds the folder or names it by its path,
// and whether a reach resolves it or the host follows the link.
TEST_F(ListingCacheTest, AListingBelongsToWhereItsFolderLies) {
  for (const char* name : {"top", "top/pq", "top/pq/t", "away"}) MakeFolder(name);
  MakeFile("top/pq/t/a.txt");
  const std::string folder = "C:\\top\\pq\\t";
  // Whether a listing of the folder was answered by the cache.
  const auto hit = [&](bool held) {
    std::optional<plat::HeldPlace> place;
    std::optional<RListedFolder> listed;
    if (held) {
      plat::FileIdentity seen;
      place.emplace(folder);
      EXPECT_TRUE(plat::GetFileIdentity(*place, &seen) && seen.folder);
      listed.emplace(RListedFolder{*place, seen});
    }
    const std::uint32_t hits = ListingCacheHits();
    RLSDir listing("bob", listing_test::PairOfVirtual("/C:/top/pq/t"), "1", "", 0, false, "", context_,
                   RListingLimits(), listed ? &*listed : nullptr);
    Lines lines;
    std::string line;
    while (listing.lines().GetNextLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, (Lines{"a.txt"}));
    return ListingCacheHits() != hits;
  };
  for (const bool inReach : {false, true}) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(inReach ? "in a reach" : "no reach") + (held ? ", held" : ", by path"));
      FlushListingCache();
      std::optional<plat::FileReach> reach;
      if (inReach) reach.emplace(std::initializer_list<std::string_view>{"C:\\"});
      EXPECT_FALSE(hit(held));
      EXPECT_TRUE(hit(held));
      ASSERT_EQ(::rename(folder_.File("top/pq").c_str(), folder_.File("away/pq").c_str()), 0);
      ASSERT_EQ(::symlink("../away/pq", folder_.File("top/pq").c_str()), 0);
      EXPECT_FALSE(hit(held));
      EXPECT_TRUE(hit(held));
      ASSERT_EQ(::remove(folder_.File("top/pq").c_str()), 0);
      ASSERT_EQ(::rename(folder_.File("away/pq").c_str(), folder_.File("top/pq").c_str()), 0);
      EXPECT_TRUE(hit(held));
    }
  }
}

// A host link among a folder's entries is shown or left out by the place
// it leads to. Another program moves that place out of the reach and
// leaves a link where it was: the listed folder does not change, but the
// entry is gone from its next listing, whole or of the link's name, and
// back once the place is. A folder without a link is still kept.
TEST_F(ListingCacheTest, AListingWithAHostLinkIsReadAgainWhereTheLinkLeads) {
  for (const char* name : {"top", "top/list", "top/pq", "top/plain", "away"}) MakeFolder(name);
  MakeFile("top/list/a.txt");
  MakeFile("top/pq/x.txt");
  MakeFile("top/plain/b.txt");
  ASSERT_EQ(::symlink("../pq/x.txt", folder_.File("top/list/lk").c_str()), 0);
  const plat::FileReach reach({"C:\\top"});
  // The lines of a listing, and whether the cache answered it.
  const auto list = [&](const char* folder, const char* pattern, bool& hit) {
    const std::uint32_t hits = ListingCacheHits();
    RLSDir listing("bob", listing_test::PairOfVirtual(folder), "1", pattern, 0, false, "", context_);
    Lines lines;
    std::string line;
    while (listing.lines().GetNextLine(line)) lines.push_back(line);
    hit = ListingCacheHits() != hits;
    return lines;
  };
  const auto moveAway = [&] {
    ASSERT_EQ(::rename(folder_.File("top/pq").c_str(), folder_.File("away/pq").c_str()), 0);
    ASSERT_EQ(::symlink("../away/pq", folder_.File("top/pq").c_str()), 0);
  };
  const auto moveBack = [&] {
    ASSERT_EQ(::remove(folder_.File("top/pq").c_str()), 0);
    ASSERT_EQ(::rename(folder_.File("away/pq").c_str(), folder_.File("top/pq").c_str()), 0);
  };
  struct Case {
    const char* pattern;
    Lines there;  // while the link leads into the reach
    Lines moved;  // once it leads out of it
  } cases[] = {{"", {"a.txt", "lk"}, {"a.txt"}}, {"lk", {"lk"}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\"");
    FlushListingCache();
    bool hit = false;
    EXPECT_EQ(list("/C:/top/list", c.pattern, hit), c.there);
    EXPECT_EQ(list("/C:/top/list", c.pattern, hit), c.there);
    EXPECT_FALSE(hit);
    moveAway();
    EXPECT_EQ(list("/C:/top/list", c.pattern, hit), c.moved);
    EXPECT_FALSE(hit);
    moveBack();
    EXPECT_EQ(list("/C:/top/list", c.pattern, hit), c.there);
  }
  bool hit = false;
  EXPECT_EQ(list("/C:/top/plain", "", hit), Lines{"b.txt"});
  EXPECT_EQ(list("/C:/top/plain", "", hit), Lines{"b.txt"});
  EXPECT_TRUE(hit);
}

TEST_F(ListingCacheTest, AChangeWhileTheListingIsMadeKeepsItOutOfTheCache) {
  {
    RDirTextList list;
    ASSERT_FALSE(list.Lookup("bob", 1, "C:\\pub\\*.*", "1"));
    list.Append("sub\n");  // read before the change
    MakeFile("pub/late");
  }
  EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "1"));
  EXPECT_TRUE(Request("bob", 1, "C:\\pub\\*.*", "1"));
}

TEST_F(ListingCacheTest, ChangesOutsideWhatAListingShowsKeepIt) {
  // Below a plain listing's folder, and beside a recursive listing's tree.
  struct Case {
    const char* path;
    const char* options;
    const char* file;
  } cases[] = {{"C:\\pub\\*.*", "1", "pub/sub/other"}, {"C:\\pub\\sub\\*.*", "1R", "pub/beside"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(Request("bob", 1, c.path, c.options));
    MakeFile(c.file);
    // Time for the watcher to end the listing if it (wrongly) would.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Request("bob", 1, c.path, c.options)) << c.path;
  }
}

TEST_F(ListingCacheTest, TheServersChangeOfAnEntryEndsTheListingsThatShowItsFolder) {
  // The entry's folder changed its time, which a listing of the folder
  // above shows; the host tells only the folder's own notification.
  struct Case {
    const char* changed;
    const char* listed;
    bool ends;
  } cases[] = {
      {"C:\\pub\\sub\\new.txt", "C:\\pub\\*.*", true},
      {"c:\\PUB\\SUB\\NEW.TXT", "C:\\pub\\*.txt", true},
      {"C:\\pub\\new.txt", "C:\\*.*", true},
      {"C:\\pub\\sub\\new.txt", "C:\\pub\\sub\\*.*", false},  // its own folder: the host tells that one
      {"C:\\pub\\sub\\new.txt", "C:\\*.*", false},
      {"C:\\pub\\sub\\new.txt", "C:\\a\\*.*", false},
  };
  for (const Case& c : cases) {
    Request("bob", 1, c.listed, "l");
    ListingEntryChanged(c.changed);
    EXPECT_EQ(Request("bob", 1, c.listed, "l"), !c.ends) << c.changed << " " << c.listed;
  }
}

TEST_F(ListingCacheTest, ListingShowsANewFileAtOnce) {
  auto list = [&](const char* folder, const char* options) {
    RLSDir listing("bob", listing_test::PairOfVirtual(folder), options, "", 0, false, "", context_);
    Lines lines;
    std::string line;
    while (listing.lines().GetNextLine(line)) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(list("/C:/pub", "1"), (Lines{"sub"}));
  int readers = context_.readersOpened;
  EXPECT_EQ(list("/C:/pub", "1"), (Lines{"sub"}));
  EXPECT_EQ(context_.readersOpened, readers);  // from the cache
  MakeFile("pub/fresh.txt");
  EXPECT_EQ(list("/C:/pub", "1"), (Lines{"fresh.txt", "sub"}));
  MakeFile("pub/sub/deep.txt");
  EXPECT_EQ(list("/C:/pub", "1R"), (Lines{"fresh.txt", "sub", "", "/C:/pub/sub:", "deep.txt"}));
  ::remove(folder_.File("pub/sub/deep.txt").c_str());
  EXPECT_EQ(list("/C:/pub", "1R"), (Lines{"fresh.txt", "sub", "", "/C:/pub/sub:"}));
}

TEST_F(ListingCacheTest, AListingThatReadsAFolderOutsideItsTreeIsNotKept) {
  // A link (as the session's link table makes it) from pub to the folder d:
  // a recursive listing that follows it, and a listing of the link itself,
  // read d, which pub's notification does not cover.
  context_.links.push_back({"c:\\pub", "tod", "C:\\d"});
  auto list = [&](const char* options, const char* pattern) {
    RLSDir listing("bob", listing_test::PairOfVirtual("/C:/pub"), options, pattern, 0, false, "", context_);
    Lines lines;
    std::string line;
    while (listing.lines().GetNextLine(line)) lines.push_back(line);
    return lines;
  };
  struct Case {
    const char* options;
    const char* pattern;
  } cases[] = {{"1RL", ""}, {"1", "tod"}};
  for (const Case& c : cases) {
    Lines before = list(c.options, c.pattern);
    const std::string name = std::string("n") + c.options;
    MakeFile("d/" + name);
    Lines after = list(c.options, c.pattern);
    EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << c.options << " " << c.pattern;
    EXPECT_EQ(std::find(before.begin(), before.end(), name), before.end()) << c.options << " " << c.pattern;
  }
}

TEST_F(ListingCacheTest, SlotsBeyondTheWatchersWaitStillEndAtOnce) {
  // The watcher waits on at most 63 notifications at a time; every slot
  // keeps its own and is checked at lookup.
  Configure(true, 70, 600);
  for (int i = 0; i < 66; ++i) {
    MakeFolder("w" + std::to_string(i));
    EXPECT_FALSE(Request("bob", 1, "C:\\w" + std::to_string(i) + "\\*.*", "l"));
    ++clock_.now;
  }
  {
    plat::CriticalSectionLock hold(State().lock);
    for (const RListing& slot : State().slots) {
      if (slot.lastUse != 0) {
        EXPECT_NE(slot.change, nullptr) << slot.pathKey;
      }
    }
  }
  clock_.now += 20;
  for (int i = 0; i < 66; ++i) EXPECT_TRUE(Request("bob", 1, "C:\\w" + std::to_string(i) + "\\*.*", "l")) << i;
  for (int i : {0, 40, 65}) {
    MakeFile("w" + std::to_string(i) + "/x");
    EXPECT_FALSE(Request("bob", 1, "C:\\w" + std::to_string(i) + "\\*.*", "l")) << i;
  }
}

TEST_F(ListingCacheTest, ShutdownStopsAndJoinsTheWatcherPromptly) {
  // The watcher's wait made ten minutes long: woken, it is not sat out.
  {
    plat::CriticalSectionLock hold(State().lock);
    State().watcherWaitMs = 600'000;
  }
  EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "l"));
  ASSERT_NE(State().thread, nullptr);
  auto start = std::chrono::steady_clock::now();
  ShutdownListingCache();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the watcher's wait was sat out";
  EXPECT_EQ(State().thread, nullptr);
  EXPECT_TRUE(State().slots.empty());
  EXPECT_TRUE(Report().empty());
  ShutdownListingCache();  // twice is harmless

  // The next list creates the cache again, with a working watcher.
  EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "l"));
  EXPECT_TRUE(Request("bob", 1, "C:\\pub\\*.*", "l"));
  MakeFile("pub/after");
  EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "l"));
}

TEST_F(ListingCacheTest, AListingMadeAcrossAFlushIsReadWholeButNotKept) {
  {
    RDirTextList filling;
    ASSERT_FALSE(filling.Lookup("bob", 1, "C:\\pub\\*.*", "l"));
    filling.Append("partial\n");
    FlushListingCache();
    filling.Append("more\n");
    // The session sending it must not lose the rest of its listing.
    Lines lines;
    std::string line;
    while (filling.GetNextLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, (Lines{"partial", "more"}));
  }
  EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "l"));
}

TEST_F(ListingCacheTest, AListingBeingMadeIsNeitherSeenNorDisplacedByOthers) {
  Configure(true, 1, 600);
  {
    RDirTextList slow;
    ASSERT_FALSE(slow.Lookup("bob", 1, "C:\\pub\\*.*", "l"));
    slow.Append("one\n");
    // Others list meanwhile (the only slot is theirs) and the same folder
    // is not served half made.
    EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "l", {"other"}));
    EXPECT_FALSE(Request("ann", 1, "C:\\pub\\*.*", "l"));
    slow.Append("two\n");
    std::string line;
    Lines lines;
    while (slow.GetNextLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, (Lines{"one", "two"}));
  }
  EXPECT_EQ(Read("bob", 1, "C:\\pub\\*.*", "l"), (Lines{"one", "two"}));
  {
    RDirTextList discarded;
    ASSERT_FALSE(discarded.Lookup("bob", 1, "C:\\a\\*.*", "l"));
    discarded.Append("x\n");
    discarded.Discard();
  }
  EXPECT_FALSE(Request("bob", 1, "C:\\a\\*.*", "l"));
}

}  // namespace

namespace {

// The watcher is never joined when the process exits on its own: the
// changes it sees then must not reach a pool already torn down.
class ListingCacheExitTest : public listing_test::ListingFixture {};

std::string exitingFolder;

void ChangeTheFolderAtExit() {
  // Registered before the cache existed, so this runs after the cache's
  // own exit-time teardown would have.
  std::ofstream(exitingFolder + "/pub/late") << "x";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST_F(ListingCacheExitTest, AChangeSeenWhileTheProcessExitsTouchesNothingFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        exitingFolder = folder_.path();
        MakeFolder("pub");
        std::atexit(ChangeTheFolderAtExit);
        RServerSettings settings;
        ConfigureListingCache(&settings);
        {
          RDirTextList list;
          if (!list.Lookup("bob", 1, "C:\\pub\\*.*", "l")) list.Append("line\n");
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
