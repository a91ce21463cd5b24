#include "server/filesystem/ls_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fake_clock.h"
#include "platform/file_reach.h"
#include "server/filesystem/listing_printer.h"
#include "server/filesystem/listing_queue.h"
#include "server/filesystem/listing_test_support.h"

namespace {

using listing_test::kNow;

// pub: a.txt (123 bytes, 3 h old), b (10 bytes, 1 h), c.doc (5000 bytes,
// 2 h), .hidden, sub (4 h) with x.txt (100 bytes) and deep (5 h) with y.txt
// (600 bytes).
class LsDirTest : public listing_test::ListingFixture {
 protected:
  void SetUp() override {
    ListingFixture::SetUp();
    SetListPermissionString("rw-rw-rw-");
    MakeFolder("pub");
    MakeFile("pub/a.txt", 123, kNow - 3 * 3600);
    MakeFile("pub/b", 10, kNow - 3600);
    MakeFile("pub/c.doc", 5000, kNow - 2 * 3600);
    MakeFile("pub/.hidden", 1);
    MakeFolder("pub/sub");
    MakeFile("pub/sub/x.txt", 100);
    MakeFolder("pub/sub/deep");
    MakeFile("pub/sub/deep/y.txt", 600);
    SetTime("pub/sub/deep", kNow - 5 * 3600);
    SetTime("pub/sub", kNow - 4 * 3600);
  }
  void TearDown() override {
    SetListPermissionString("rwxrwxrwx");
    ListingFixture::TearDown();
  }

  // The listings' working time is the test's to give: real time on a busy
  // machine would cut them short.
  plat::ScopedFakeClock ticks_;

  std::vector<std::string> List(const char* options, const char* pattern = "", const char* folder = "/C:/pub",
                                bool hideHidden = false, const RListingLimits& limits = RListingLimits()) {
    // A fresh cache for each request: these tests are about the listing.
    FlushListingCache();
    RLSDir listing("bob", listing_test::PairOfVirtual(folder), options, pattern, 0, hideHidden, "127.0.0.1",
                   context_, limits);
    std::vector<std::string> lines;
    std::string line;
    while (listing.lines().GetNextLine(line)) lines.push_back(line);
    return lines;
  }
};

using Lines = std::vector<std::string>;

TEST_F(LsDirTest, DotNamesAndHiddenEntries) {
  struct Case {
    const char* options;
    bool hideHidden;
    Lines names;
  } cases[] = {
      {"1", false, {"a.txt", "b", "c.doc", "sub"}},
      {"1a", false, {".", "..", ".hidden", "a.txt", "b", "c.doc", "sub"}},
      {"1A", false, {".hidden", "a.txt", "b", "c.doc", "sub"}},
      {"1a", true, {".", "..", "a.txt", "b", "c.doc", "sub"}},
      {"1f", false, {}},  // f: every name, reading order (checked below)
      {"1B -I:*.txt", false, {"b", "c.doc", "sub"}},
      {"1 -I:\"?.*\"", false, {"b", "sub"}},
  };
  for (const Case& c : cases) {
    Lines lines = List(c.options, "", "/C:/pub", c.hideHidden);
    if (std::string_view(c.options) == "1f") {
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, (Lines{".", "..", ".hidden", "a.txt", "b", "c.doc", "sub"}));
    } else {
      EXPECT_EQ(lines, c.names) << c.options << " hide " << c.hideHidden;
    }
  }
}

TEST_F(LsDirTest, SortKeys) {
  struct Case {
    const char* options;
    Lines names;
  } cases[] = {
      {"1", {"a.txt", "b", "c.doc", "sub"}},
      {"1r", {"sub", "c.doc", "b", "a.txt"}},
      {"1X", {"b", "sub", "c.doc", "a.txt"}},
      {"1Xr", {"a.txt", "c.doc", "sub", "b"}},
      {"1t", {"b", "c.doc", "a.txt", "sub"}},
      {"1tr", {"sub", "a.txt", "c.doc", "b"}},
      {"1ut", {"b", "c.doc", "a.txt", "sub"}},
      {"1S", {"c.doc", "a.txt", "b", "sub"}},
      {"1Sr", {"sub", "b", "a.txt", "c.doc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.options), c.names) << c.options;
}

TEST_F(LsDirTest, LongListingOfAFolder) {
  EXPECT_EQ(List("l"), (Lines{
                           "-rw-rw-rw-   1 user     group         123 Mar  5 09:00 a.txt",
                           "-rw-rw-rw-   1 user     group          10 Mar  5 11:00 b",
                           "-rw-rw-rw-   1 user     group        5000 Mar  5 10:00 c.doc",
                           "drw-rw-rw-   1 user     group           0 Mar  5 08:00 sub",
                       }));
}

TEST_F(LsDirTest, PatternsAndNamedFolders) {
  struct Case {
    const char* options;
    const char* pattern;
    Lines lines;
  } cases[] = {
      // A named folder is listed as its contents, without a header.
      {"l", "sub",
       {"total 1", "drw-rw-rw-   1 user     group           0 Mar  5 07:00 deep",
        "-rw-rw-rw-   1 user     group         100 Mar  5 11:00 x.txt"}},
      {"ld", "sub", {"drw-rw-rw-   1 user     group           0 Mar  5 08:00 sub"}},
      {"1", "a.txt", {"a.txt"}},
      {"1", "*.txt", {"a.txt"}},
      {"1", "*", {"a.txt", "b", "c.doc", "sub"}},
      {"1", "none", {}},
      // Files only: the named folder still opens, its sub-folders do not show.
      {"1e", "", {"a.txt", "b", "c.doc"}},
      {"1e", "sub", {"x.txt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.options, c.pattern), c.lines) << c.options << " " << c.pattern;
}

TEST_F(LsDirTest, RecursiveListingHasHeadersAndTotals) {
  EXPECT_EQ(List("1R"), (Lines{"a.txt", "b", "c.doc", "sub", "", "/C:/pub/sub:", "deep", "x.txt", "",
                               "/C:/pub/sub/deep:", "y.txt"}));
  Lines lines = List("lR");
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "/C:/pub/sub:");
  EXPECT_EQ(lines[6], "total 1");
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "/C:/pub/sub/deep:");
  EXPECT_EQ(lines[11], "total 2");
  EXPECT_EQ(lines[12].substr(lines[12].size() - 5), "y.txt");
}

TEST_F(LsDirTest, RecursionIsBoundedInDepthEntriesAndTime) {
  auto headers = [](const Lines& lines) {
    Lines found;
    for (const std::string& line : lines) {
      if (!line.empty() && line.back() == ':') found.push_back(line);
    }
    return found;
  };
  RListingLimits shallow;
  shallow.maxDepth = 1;
  EXPECT_EQ(headers(List("1R", "", "/C:/pub", false, shallow)), (Lines{"/C:/pub/sub:"}));

  RListingLimits few;
  few.maxEntries = 7;  // the top folder's 7 entries ("." and ".." included)
  Lines cut = List("1R", "", "/C:/pub", false, few);
  EXPECT_EQ(headers(cut), (Lines{}));
  EXPECT_NE(std::find(cut.begin(), cut.end(), "sub"), cut.end());

  // Each folder reader costs 3 s of the 5 s budget: the top folder and the
  // first sub-folder's header come, the deeper folder does not.
  context_.onNewReader = [&] { ticks_.Advance(3000); };
  EXPECT_EQ(headers(List("1R")), (Lines{"/C:/pub/sub:"}));
}

TEST_F(LsDirTest, SlicedRecursiveListingGivesTheSameLinesOverSeveralTurns) {
  for (const char* options : {"1R", "lRa", "R"}) {
    SCOPED_TRACE(options);
    const int readsAtStart = context_.readersOpened;
    const Lines whole = List(options);
    const int readsWhole = context_.readersOpened - readsAtStart;
    // Each folder costs 15 ms of a 10 ms slice: a slice lists one folder
    // past the top one, and an hour between turns counts for nothing.
    context_.onNewReader = [&] { ticks_.Advance(15); };
    RListingLimits limits;
    limits.sliceMilliseconds = 10;
    limits.maxMilliseconds = 100;
    FlushListingCache();
    Lines lines;
    int turns = 1;
    {
      RLSDir listing("bob", listing_test::PairOfVirtual("/C:/pub"), options, "", 0, false, "127.0.0.1", context_,
                     limits);
      std::string line;
      while (listing.lines().GetNextLine(line)) lines.push_back(line);
      EXPECT_NE(std::find(lines.begin(), lines.end(), "/C:/pub/sub:"), lines.end());
      EXPECT_EQ(std::find(lines.begin(), lines.end(), "/C:/pub/sub/deep:"), lines.end());
      while (!listing.done()) {
        ticks_.Advance(3'600'000);
        listing.Continue();
        ++turns;
        while (listing.lines().GetNextLine(line)) lines.push_back(line);
      }
    }
    EXPECT_EQ(lines, whole);
    EXPECT_EQ(turns, 2);

    // Not kept: a folder read in an early slice may have changed since.
    const int readsBefore = context_.readersOpened;
    {
      RListingQueue queue;
      auto listing = std::make_unique<RLSDir>("bob", listing_test::PairOfVirtual("/C:/pub"), options, "", 0, false,
                                              "127.0.0.1", context_, limits);
      queue.Start(nullptr, std::move(listing));
      lines.clear();
      for (queue.Refill(); !queue.empty(); queue.Refill()) {
        lines.push_back(queue.front());
        queue.pop_front();
      }
    }
    EXPECT_EQ(lines, whole);
    EXPECT_EQ(context_.readersOpened - readsBefore, readsWhole);
    context_.onNewReader = nullptr;
  }
}

TEST_F(LsDirTest, AListingLeftBeforeItsEndIsNotKept) {
  context_.onNewReader = [&] { ticks_.Advance(15); };
  RListingLimits limits;
  limits.sliceMilliseconds = 10;
  {
    RLSDir left("bob", listing_test::PairOfVirtual("/C:/pub"), "1R", "", 0, false, "127.0.0.1", context_, limits);
    ASSERT_FALSE(left.done());
  }
  context_.onNewReader = nullptr;
  const int before = context_.readersOpened;
  RLSDir again("bob", listing_test::PairOfVirtual("/C:/pub"), "1R", "", 0, false, "127.0.0.1", context_);
  EXPECT_EQ(context_.readersOpened - before, 3);
}

TEST_F(LsDirTest, AListingABoundCutIsNotKept) {
  // Made in one slice either way; the next request reads all three folders.
  RListingLimits fewEntries;
  fewEntries.maxEntries = 7;  // the top folder's entries
  RListingLimits costly;      // each folder reader costs 3 s of the 5 s budget
  for (const RListingLimits* limits : {&fewEntries, &costly}) {
    SCOPED_TRACE(limits == &costly ? "time" : "entries");
    FlushListingCache();
    if (limits == &costly) context_.onNewReader = [&] { ticks_.Advance(3000); };
    Lines cut;
    {
      RLSDir first("bob", listing_test::PairOfVirtual("/C:/pub"), "1R", "", 0, false, "127.0.0.1", context_, *limits);
      ASSERT_TRUE(first.done());
      std::string line;
      while (first.lines().GetNextLine(line)) cut.push_back(line);
    }
    context_.onNewReader = nullptr;
    const int before = context_.readersOpened;
    RLSDir again("bob", listing_test::PairOfVirtual("/C:/pub"), "1R", "", 0, false, "127.0.0.1", context_);
    EXPECT_EQ(context_.readersOpened - before, 3);
    Lines whole;
    std::string line;
    while (again.lines().GetNextLine(line)) whole.push_back(line);
    EXPECT_LT(cut.size(), whole.size());
    EXPECT_NE(std::find(whole.begin(), whole.end(), "/C:/pub/sub/deep:"), whole.end());
  }
}

TEST_F(LsDirTest, FollowedLinkBackToAnAncestorEnds) {
  context_.links.push_back({"c:\\pub\\sub", "loop", "C:\\pub"});
  RListingLimits limits;
  limits.maxDepth = 5;
  Lines lines = List("1RL", "", "/C:/pub", false, limits);
  int headers = static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return !l.empty() && l.back() == ':';
  }));
  // sub and deep at each level, with loop leading one level down again.
  EXPECT_GE(headers, 5);
  EXPECT_LT(headers, 20);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/C:/pub/sub/loop/sub/loop/sub:"), lines.end());
}

TEST_F(LsDirTest, LinksShowTheirTargets) {
  context_.links.push_back({"c:\\pub", "up", "C:\\pub\\sub"});
  context_.links.push_back({"c:\\pub", "gone", "C:\\nowhere"});
  Lines lines = List("lF", "*p");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "lrw-rw-rw-   1 user     group           0 Jan  1  1980 up -> /C:/pub/sub/");
  lines = List("l", "gone");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 19), "gone -> /C:/nowhere");
  // Named explicitly in a short listing, a link to a folder opens it.
  EXPECT_EQ(List("1", "up"), (Lines{"deep", "x.txt"}));
  EXPECT_EQ(List("1d", "up"), (Lines{"up"}));
}

TEST_F(LsDirTest, HostLinksAreNotWalkedAndThoseLeadingOutAreNotShown) {
  MakeFolder("secret");
  MakeFile("secret/s.txt", 7);
  for (const auto& [name, target] : {std::pair{"pub/out", "../secret"}, {"pub/out.txt", "../secret/s.txt"},
                                     {"pub/up", ".."}, {"pub/sub/loop", ".."}, {"pub/in", "sub"}}) {
    ASSERT_EQ(::symlink(target, folder_.File(name).c_str()), 0) << name;
  }
  const plat::FileReach reach({"C:\\pub"});
  // The links inside show, the others do not; no walk goes through a link.
  EXPECT_EQ(List("1R"), (Lines{"a.txt", "b", "c.doc", "in", "sub", "", "/C:/pub/sub:", "deep", "loop", "x.txt",
                               "", "/C:/pub/sub/deep:", "y.txt"}));
  // Named, a link inside opens; one leading out is not there.
  EXPECT_EQ(List("1", "in"), (Lines{"deep", "loop", "x.txt"}));
  EXPECT_EQ(List("1", "out"), Lines{});
  EXPECT_EQ(List("1", "*", "/C:/pub/out"), Lines{});
  EXPECT_EQ(List("1L", "out.txt"), Lines{});
}

}  // namespace
