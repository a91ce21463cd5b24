#include "server/filesystem/listing_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/filesystem/listing_cache_state.h"
#include "server/filesystem/listing_test_support.h"
#include "server/filesystem/ls_dir.h"
#include "server/settings/server_settings.h"

namespace {

using listing_cache_internal::State;
using Lines = std::vector<std::string>;

// Generous: it only ends a wait for a change that never comes.
constexpr int kBoundMs = 30000;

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

  // Polls until a request misses; false when it keeps hitting.
  bool MissesWithinBound(const char* user, const std::string& path, const char* options) {
    for (int waited = 0; waited < kBoundMs; waited += 10) {
      if (!Request(user, 1, path, options)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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

TEST_F(ListingCacheTest, ChangesOnDiskEndTheListing) {
  // A file in the folder, and for a recursive listing one in a sub-folder.
  struct Case {
    const char* options;
    const char* file;
  } cases[] = {{"l", "pub/new"}, {"lR", "pub/sub/new"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", c.options));
    EXPECT_TRUE(Request("bob", 1, "C:\\pub\\*.*", c.options));
    MakeFile(c.file);
    EXPECT_TRUE(MissesWithinBound("bob", "C:\\pub\\*.*", c.options)) << c.options;
  }
  // A change below a plain listing's folder does not end it.
  EXPECT_FALSE(Request("bob", 1, "C:\\pub\\*.*", "1"));
  MakeFile("pub/sub/other");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Request("bob", 1, "C:\\pub\\*.*", "1"));
}

TEST_F(ListingCacheTest, ListingShowsANewFileWithinMoments) {
  auto list = [&] {
    RLSDir listing("bob", listing_test::PairOfVirtual("/C:/pub"), "1", "", 0, false, "", context_);
    Lines lines;
    std::string line;
    while (listing.lines().GetNextLine(line)) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(list(), (Lines{"sub"}));
  int readers = context_.readersOpened;
  EXPECT_EQ(list(), (Lines{"sub"}));
  EXPECT_EQ(context_.readersOpened, readers);  // from the cache
  MakeFile("pub/fresh.txt");
  Lines lines;
  for (int waited = 0; waited < kBoundMs && lines.size() < 2; waited += 10) {
    lines = list();
    if (lines.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(lines, (Lines{"fresh.txt", "sub"}));
}

TEST_F(ListingCacheTest, AtMost63SlotsAreWatched) {
  Configure(true, 70, 600);
  for (int i = 0; i < 66; ++i) {
    MakeFolder("w" + std::to_string(i));
    EXPECT_FALSE(Request("bob", 1, "C:\\w" + std::to_string(i) + "\\*.*", "l"));
    ++clock_.now;
  }
  int watched = 0;
  {
    plat::CriticalSectionLock hold(State().lock);
    for (const RListing& slot : State().slots) watched += slot.change != nullptr;
    // The first listing lost its notice and lives 10 s after losing it.
    EXPECT_EQ(State().slots[0].change, nullptr);
    EXPECT_GT(State().slots[0].expiry, clock_.now);
  }
  EXPECT_LE(watched, 64);
  EXPECT_GE(watched, 62);
  clock_.now += 20;
  EXPECT_FALSE(Request("bob", 1, "C:\\w0\\*.*", "l"));
  EXPECT_TRUE(Request("bob", 1, "C:\\w65\\*.*", "l"));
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
  EXPECT_TRUE(MissesWithinBound("bob", "C:\\pub\\*.*", "l"));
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
