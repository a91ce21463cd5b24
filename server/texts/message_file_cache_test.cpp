/*
 * Runs the message file cache against real files in a temporary folder mapped as drive C:, on a
 * clock that moves only when a test advances it. A test writes files, loads them by Windows path
 * under a confinement, and compares the lines. Where the lines came from is told by rewriting a
 * file with its size and write time kept: the old text then means the cache served it, the new
 * text means it was read again.
 */
#include "server/texts/message_file_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "server/texts/message_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The clock is declared first, so it stands before the cache is made and goes only after the cache
// and the folder are gone. The members are new for each test, so entry counts start at zero.
class MessageFileCacheTest : public ::testing::Test {
 protected:
  plat::ScopedFakeClock clock_;
  MessageFolder folder_;
  RMessageFileCache cache_;
};

TEST_F(MessageFileCacheTest, SplitsLines) {
  const std::string a194(194, 'a');
  struct Case {
    const char* what;
    std::string content;
    Lines lines;
  };
  // The 194-character cases pin down that a cut is not itself a line end: the LF or CR LF after
  // exactly 194 characters ends that same line and adds no empty one, while a 195th character
  // starts the next line.
  const Case cases[] = {
      {"empty file", "", {}},
      {"LF ends lines", "one\ntwo\n", {"one", "two"}},
      {"last line without LF", "one\ntwo", {"one", "two"}},
      {"CR LF ends lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone CR becomes a blank", "a\rb\nc\r", {"a b", "c "}},
      {"empty lines stay", "\n\nx\n", {"", "", "x"}},
      {"400 characters", std::string(400, 'x') + "\n",
       {std::string(194, 'x'), std::string(194, 'x'), std::string(12, 'x')}},
      {"exactly 194 then LF", a194 + "\nb\n", {a194, "b"}},
      {"exactly 194 then CR LF", a194 + "\r\nb", {a194, "b"}},
      {"195 then LF", a194 + "z\n", {a194, "z"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A name of its own per case keeps an earlier case's entry from serving this one.
    const std::string path = folder_.Write("m" + std::to_string(++n), c.content);
    // The old element shows that a successful load replaces the vector instead of appending; for
    // the empty file it must end up empty.
    Lines lines{"stale"};
    ASSERT_TRUE(cache_.Load(path, lines, OwnFolder(path))) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST_F(MessageFileCacheTest, RefusesWhatIsNoReadableFile) {
  ASSERT_TRUE(std::filesystem::create_directory(folder_.Host("sub")));
  folder_.Write("real", "x\n");
  // D:\real is refused although the folder holds "real", because only C: is in the drive table.
  // The others are an absent file, a folder, the drive root, a Windows device name and an empty
  // path.
  const char* paths[] = {"C:\\missing", "C:\\sub", "C:\\", "C:\\con", "D:\\real", ""};
  for (const char* path : paths) {
    Lines lines{"kept"};
    EXPECT_FALSE(cache_.Load(path, lines, OwnFolder(path))) << path;
    EXPECT_EQ(lines, Lines{"kept"}) << path;
  }
  // A refused load must leave no entry behind.
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(MessageFileCacheTest, OversizedFileIsCut) {
  struct Case {
    const char* what;
    std::string content;
    std::size_t lines;
    std::string last;
  };
  // 100-byte lines: the byte limit falls inside line 656, which is dropped.
  std::string hundreds;
  for (int i = 0; i < 700; ++i) hundreds += std::string(98, 'h') + std::to_string(i % 10) + "\n";
  std::string shortLines;
  for (int i = 0; i < 1500; ++i) shortLines += "s" + std::to_string(i) + "\n";
  // 65536 / 100 gives 655 whole lines, numbered 0 to 654, so the last ends in "4"; the 36 bytes
  // left over are dropped. The 1500 short lines take under 10 KB, so only the line limit cuts
  // them, after s999. 65536 / 194 gives 337 full pieces, and the remaining 158 characters are
  // dropped too.
  const Case cases[] = {
      {"byte limit", hundreds, RMessageFileCache::kMaxFileBytes / 100, std::string(98, 'h') + "4"},
      {"line limit", shortLines, RMessageFileCache::kMaxLines, "s999"},
      {"one endless line", std::string(200000, 'e'), RMessageFileCache::kMaxFileBytes / 194,
       std::string(194, 'e')},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = folder_.Write("big" + std::to_string(++n), c.content);
    Lines lines;
    ASSERT_TRUE(cache_.Load(path, lines, OwnFolder(path))) << c.what;
    // This must stop the test on a mismatch, since back() on an empty vector is undefined.
    ASSERT_EQ(lines.size(), c.lines) << c.what;
    EXPECT_EQ(lines.back(), c.last) << c.what;
  }
}

TEST_F(MessageFileCacheTest, RereadsOnlyChangedFiles) {
  const std::string path = folder_.Write("msg", "old\n");
  Lines lines;
  ASSERT_TRUE(cache_.Load(path, lines, OwnFolder(path)));

  folder_.RewriteUnnoticed("msg", "new\n");
  ASSERT_TRUE(cache_.Load("c:\\MSG", lines, OwnFolder("c:\\MSG")));  // same file in another letter case
  EXPECT_EQ(lines, Lines{"old"}) << "an unchanged file comes from the cache";

  folder_.Write("msg", "newer\n");  // another size
  ASSERT_TRUE(cache_.Load(path, lines, OwnFolder(path)));
  EXPECT_EQ(lines, Lines{"newer"});

  folder_.Write("msg", "later\n");  // same size, another time
  // The time is moved by hand because two writes in quick succession may get the same stamp, and
  // the size (6 bytes) is the same as before.
  std::filesystem::last_write_time(folder_.Host("msg"),
                                   std::filesystem::last_write_time(folder_.Host("msg")) + std::chrono::seconds(2));
  ASSERT_TRUE(cache_.Load(path, lines, OwnFolder(path)));
  EXPECT_EQ(lines, Lines{"later"});
  // Rereads and the other spelling of the path all went to one entry, as the key is the place on
  // the host.
  EXPECT_EQ(cache_.size(), 1u);

  std::filesystem::remove(folder_.Host("msg"));
  EXPECT_FALSE(cache_.Load(path, lines, OwnFolder(path))) << "a deleted file is not served from the cache";
}

// A message file replaced by a link after its path was accepted: read only
// while the link stays where it may lead, and never from the cache of the
// file that stood there.
TEST_F(MessageFileCacheTest, ALinkMadeLaterShowsNothingOutside) {
  ASSERT_TRUE(std::filesystem::create_directory(folder_.Host("dom")));
  folder_.Write("dom/motd", "in\n");
  folder_.Write("outside", "out\n");
  RConfinement where;
  where.folder = "C:\\dom";
  Lines lines;
  ASSERT_TRUE(cache_.Load("C:\\dom\\motd", lines, where));
  EXPECT_EQ(lines, Lines{"in"});

  // Renamed rather than removed, so that its write time can be copied to another file further
  // down.
  std::filesystem::rename(folder_.Host("dom/motd"), folder_.Host("dom/was"));
  std::filesystem::create_symlink("../outside", folder_.Host("dom/motd"));
  // Starts at the opposite value, so the check below proves that Load set it.
  RConfinedResult result = RConfinedResult::kOpened;
  lines = {"kept"};
  EXPECT_FALSE(cache_.Load("C:\\dom\\motd", lines, where, &result));
  EXPECT_EQ(result, RConfinedResult::kLeadsOut);
  EXPECT_EQ(lines, Lines{"kept"});

  // A link to another file inside, of the same size and time as the one
  // read before: that file's lines, not the cached ones.
  folder_.Write("dom/other", "IN\n");
  std::filesystem::last_write_time(folder_.Host("dom/other"), std::filesystem::last_write_time(folder_.Host("dom/was")));
  std::filesystem::remove(folder_.Host("dom/motd"));
  std::filesystem::create_symlink("other", folder_.Host("dom/motd"));
  ASSERT_TRUE(cache_.Load("C:\\dom\\motd", lines, where, &result));
  EXPECT_EQ(result, RConfinedResult::kOpened);
  EXPECT_EQ(lines, Lines{"IN"});
}

TEST_F(MessageFileCacheTest, ExpiresIdleFiles) {
  const std::string used = folder_.Write("used", "u\n");
  const std::string idle = folder_.Write("idle", "i\n");
  Lines lines;
  ASSERT_TRUE(cache_.Load(used, lines, OwnFolder(used)));
  ASSERT_TRUE(cache_.Load(idle, lines, OwnFolder(idle)));

  // The clock counts milliseconds, the cache seconds. At 3000 s "used" is loaded again; at 5000 s
  // "idle" has waited 5000 s and "used" 2000 s; one second later only "idle" is over the limit.
  clock_.Advance(3000 * 1000);
  ASSERT_TRUE(cache_.Load(used, lines, OwnFolder(used)));  // a use restarts the idle time
  clock_.Advance(2000 * 1000);
  cache_.Expire();
  EXPECT_EQ(cache_.size(), 2u) << "exactly 5000 idle seconds is not yet too long";

  clock_.Advance(1000);
  cache_.Expire();
  ASSERT_EQ(cache_.size(), 1u);
  folder_.RewriteUnnoticed("used", "U\n");
  folder_.RewriteUnnoticed("idle", "I\n");
  ASSERT_TRUE(cache_.Load(used, lines, OwnFolder(used)));
  EXPECT_EQ(lines, Lines{"u"}) << "the used file stayed";
  ASSERT_TRUE(cache_.Load(idle, lines, OwnFolder(idle)));
  EXPECT_EQ(lines, Lines{"I"}) << "the idle file was dropped and is read again";
}

TEST_F(MessageFileCacheTest, HoldsABoundedNumberOfFiles) {
  Lines lines;
  // Runs 257 times, one more than the cache holds. The second added each time gives every file a
  // last use of its own, so f0 is clearly the oldest.
  for (std::size_t i = 0; i <= RMessageFileCache::kMaxFiles; ++i) {
    clock_.Advance(1000);
    const std::string path = folder_.Write("f" + std::to_string(i), "x\n");
    ASSERT_TRUE(cache_.Load(path, lines, OwnFolder(path)));
  }
  EXPECT_EQ(cache_.size(), RMessageFileCache::kMaxFiles);
  // The least recently used file (f0) left; the newest stayed.
  folder_.RewriteUnnoticed("f0", "y\n");
  folder_.RewriteUnnoticed("f1", "y\n");
  // f1 has to be checked before f0: loading f0 again needs room in the full cache, and f1 would be
  // the least recently used by then.
  ASSERT_TRUE(cache_.Load("C:\\f1", lines, OwnFolder("C:\\f1")));
  EXPECT_EQ(lines, Lines{"x"});
  ASSERT_TRUE(cache_.Load("C:\\f0", lines, OwnFolder("C:\\f0")));
  EXPECT_EQ(lines, Lines{"y"});
}

}  // namespace
