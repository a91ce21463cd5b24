/*
 * Drives RXCrc over real files in a temporary folder mapped to C: and checks the sums against
 * zlib, the cache entries they leave behind, and the parser for the XCRC argument text. Most file
 * tests go through Run, which calls Compute once and then Continue until the answer is no longer
 * pending, as a session would over several turns. Results land in the process-wide CrcCache(), so
 * a later computation in the same test may be answered without a read; several tests rely on this
 * by storing made-up sums such as 77 and looking for them again. Time comes from a fake clock, and
 * the tests of RCrcCache itself use local caches and pass the time in.
 */
#include "server/session/xcrc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/net/timer.h"
#include "platform/drive_table.h"
#include "platform/fake_clock.h"
#include "platform/test_folder.h"
#include "platform/window.h"
#include "server/session/session_timers_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reference value, computed independently of RCRC32. The inner call with a null buffer yields
// zlib's starting value, and count bytes from offset from are then added to it.
std::uint32_t ZlibCrc(const Bytes& data, std::size_t from, std::size_t count) {
  return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data.data() + from, count));
}

// C: is a temporary folder; the process-wide cache starts empty.
class ChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.path()));
  }
  // The drive table is process-wide, so the mapping to this test's folder must not outlive the
  // test.
  void TearDown() override {
    plat::SetDriveTable(plat::DriveTable::FromEnvironment());
  }

  // Writes size pseudo-random bytes to name; returns them.
  Bytes Write(const std::string& name, std::size_t size, unsigned seed = 1) {
    // The same seed gives the same bytes. Tests pass different seeds to get files of equal size
    // with different contents.
    std::mt19937 generator(seed);
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(generator());
    // The temporary stream is closed at the end of this statement, so the data is flushed before a
    // caller sets the file's time or reads its key. Opening also truncates an existing file in
    // place rather than making a new one.
    std::ofstream(folder_.File(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    return data;
  }
  // Sets the file's modification time (seconds since 1970).
  void SetTime(const std::string& name, std::int64_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(folder_.File(name).c_str(), times), 0);
  }
  static std::string Real(const std::string& name) { return "C:\\" + name; }
  // Whether a download of path, opened as it opens it, needs no running CRC.
  static bool Cached(const std::string& path) {
    plat::FileHandle file = plat::CreateFile(path, plat::GENERIC_READ, plat::FILE_SHARE_READ, plat::OPEN_EXISTING, 0);
    // A missing file counts as not cached. An existing empty file still gives true, because
    // IsWholeFileCached needs no entry for size 0.
    if (file == nullptr) return false;
    const bool cached = RXCrc::IsWholeFileCached(path, file);
    plat::CloseHandle(file);
    return cached;
  }

  // Runs a computation to its end, one step per "turn".
  static int Run(RXCrc& job, const std::string& path, std::int64_t start, std::int64_t end, std::uint32_t& crc,
                 int* turns = nullptr) {
    int result = job.Compute(path, start, end, crc);
    int count = 1;
    // The cap keeps a job that never finishes from hanging the test; Run then returns kCrcPending
    // and the caller's check fails.
    while (result == RXCrc::kCrcPending && count < 100000) {
      result = job.Continue(crc);
      ++count;
    }
    if (turns != nullptr) *turns = count;
    return result;
  }

  SessionTimersReset timers_;    // the process-wide cache starts empty
  plat::ScopedFakeClock clock_;  // before any timer: the thread timer runs on it
  plat::TestFolder folder_;
};

TEST_F(ChecksumTest, KnownValue) {
  std::ofstream(folder_.File("check.txt")) << "123456789";
  RXCrc job;
  std::uint32_t crc = 0;
  ASSERT_EQ(Run(job, Real("check.txt"), 0, -1, crc), RXCrc::kCrcOk);
  // The standard check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(crc, 0xCBF43926u);
}

TEST_F(ChecksumTest, WholeFilesAndRangesMatchZlib) {
  struct File {
    const char* name;
    std::size_t size;
  };
  // The sizes sit around the read loop's limits: exactly one block of 32,768 bytes, one byte more,
  // and 536,633 bytes, which take three steps of at most 262,144 bytes.
  const File files[] = {
      {"one", 1}, {"odd", 4001}, {"block", RXCrc::kBlockSize}, {"block plus", RXCrc::kBlockSize + 1},
      {"several steps", 2 * RXCrc::kBytesPerStep + 12345},
  };
  for (const File& file : files) {
    const Bytes data = Write(file.name, file.size);
    struct Range {
      std::int64_t start, end;
    };
    const std::int64_t size = static_cast<std::int64_t>(file.size);
    // The conditionals keep end above start for tiny files. With size 1, size / 3 and size - 1 are
    // both 0, so the fifth range becomes 0 to 1; with 4001 it is 1333 to 4000.
    const Range ranges[] = {
        {0, -1}, {0, 1}, {0, size}, {size / 3, -1}, {size / 3, size - 1 > size / 3 ? size - 1 : size},
        {size - 1 > 0 ? size - 1 : 0, -1},
    };
    for (const Range& range : ranges) {
      SCOPED_TRACE(std::string(file.name) + " " + std::to_string(range.start) + " " + std::to_string(range.end));
      // The exclusive end of the bytes summed; an end of -1 means the file's size. It also bounds
      // the turns: 536,633 / 262,144 + 1 allows 3 for the largest file.
      const std::int64_t last = range.end > 0 ? range.end : size;
      RXCrc job;
      std::uint32_t crc = 1;
      int turns = 0;
      ASSERT_EQ(Run(job, Real(file.name), range.start, range.end, crc, &turns), RXCrc::kCrcOk);
      EXPECT_EQ(crc, ZlibCrc(data, static_cast<std::size_t>(range.start),
                             static_cast<std::size_t>(last - range.start)));
      // Bounded work per call: one step for each kBytesPerStep read.
      EXPECT_LE(turns, (last - range.start) / RXCrc::kBytesPerStep + 1);
      EXPECT_FALSE(job.pending());
    }
  }
}

TEST_F(ChecksumTest, EmptyFilesRangesAndErrors) {
  Write("empty", 0);
  Write("k4", 4000);
  ::mkdir(folder_.File("sub").c_str(), 0777);
  struct Case {
    std::string path;
    std::int64_t start, end;
    int result;
    std::uint32_t crc;  // when ok
  };
  // A range is short when bytes are still owed at the end of the file: 0 to 5000 on 4000 bytes
  // leaves 1000, and 4500 to 5000 leaves 500. Start 5000 without an end owes nothing, so reading
  // no bytes gives CRC 0. The empty file returns before its range is looked at.
  const Case cases[] = {
      {Real("empty"), 0, -1, RXCrc::kCrcOk, 0},
      {Real("empty"), 0, 100, RXCrc::kCrcOk, 0},      // an empty file is 0 whatever the range
      {Real("k4"), 5000, -1, RXCrc::kCrcOk, 0},       // a start past the end, no end limit
      {Real("k4"), 100, 100, RXCrc::kCrcOk, 0},       // the empty range
      {Real("k4"), 0, 5000, RXCrc::kCrcShortRange, 0},
      {Real("k4"), 0, 4001, RXCrc::kCrcShortRange, 0},
      {Real("k4"), 4500, 5000, RXCrc::kCrcShortRange, 0},
      {Real("missing"), 0, -1, RXCrc::kCrcNoFile, 0},
      {Real("sub"), 0, -1, RXCrc::kCrcNoFile, 0},
      {"D:\\k4", 0, -1, RXCrc::kCrcNoFile, 0},       // no such drive
      {"C:\\COM1", 0, -1, RXCrc::kCrcNoFile, 0},     // devices are never opened
  };
  for (const Case& c : cases) {
    RXCrc job;
    // A nonzero start value shows that the expected 0 was really written. On errors crc is not
    // set, so it is compared for kCrcOk alone.
    std::uint32_t crc = 12345;
    EXPECT_EQ(Run(job, c.path, c.start, c.end, crc), c.result) << c.path << " " << c.start << " " << c.end;
    if (c.result == RXCrc::kCrcOk) {
      EXPECT_EQ(crc, c.crc) << c.path;
    }
  }
  RXCrc idle;
  std::uint32_t crc = 0;
  EXPECT_EQ(idle.Continue(crc), RXCrc::kCrcNoFile);
}

TEST_F(ChecksumTest, CachedValuesFollowTheFilesKey) {
  const Bytes first = Write("f", 10000, 1);
  SetTime("f", 1'600'000'000);
  RXCrc job;
  std::uint32_t crc = 0;
  ASSERT_EQ(Run(job, Real("f"), 0, -1, crc), RXCrc::kCrcOk);
  EXPECT_EQ(crc, ZlibCrc(first, 0, first.size()));
  EXPECT_TRUE(Cached(Real("F")));  // paths ignore letter case

  // Same size and time: the answer comes from the cache, without a read.
  const Bytes second = Write("f", 10000, 2);
  // Size, modification time and path now equal those of the first content, so the key is the same
  // although the bytes differ.
  SetTime("f", 1'600'000'000);
  ASSERT_EQ(Run(job, Real("f"), 0, -1, crc), RXCrc::kCrcOk);
  // The old sum is expected here: the cache goes by the file's facts and does not notice new
  // content behind an unchanged key.
  EXPECT_EQ(crc, ZlibCrc(first, 0, first.size()));

  // Any other time means another key: the file is read again.
  SetTime("f", 1'600'000'001);
  EXPECT_FALSE(Cached(Real("f")));
  ASSERT_EQ(Run(job, Real("f"), 0, -1, crc), RXCrc::kCrcOk);
  EXPECT_EQ(crc, ZlibCrc(second, 0, second.size()));

  // A transfer stores what it summed; MDTM moves it with the new time.
  RXCrc::StoreWholeFile(Real("f"), 0xABCD1234u);
  // Must come before the time is set. It reads the file's present key to find the entry to move;
  // after SetTime it would read the new time and find no entry under it.
  RXCrc::FileTimeChanged(Real("f"), 1'500'000'000);
  SetTime("f", 1'500'000'000);
  EXPECT_TRUE(Cached(Real("f")));
  ASSERT_EQ(Run(job, Real("f"), 0, -1, crc), RXCrc::kCrcOk);
  EXPECT_EQ(crc, 0xABCD1234u);

  Write("empty", 0);
  EXPECT_TRUE(Cached(Real("empty")));
  RXCrc::StoreWholeFile(Real("empty"), 5);  // nothing for an empty file
  RXCrc::StoreWholeFile(Real("missing"), 5);
  EXPECT_FALSE(Cached(Real("missing")));
  // The stored 0xABCD1234 replaced the entry at 1,600,000,001, and the rekey then moved that
  // entry, so neither step added one.
  EXPECT_EQ(CrcCache().size(), 2u);  // f at 1,600,000,000 and at 1,500,000,000
}

// A transfer's sum is stored under the file it held open, never under
// another file that was renamed into its name meanwhile.
TEST_F(ChecksumTest, ATransferStoresItsSumUnderTheFileItHeld) {
  Write("t", 5000, 3);
  SetTime("t", 1'600'000'000);
  // Delete sharing is included because the file is renamed while this handle is open.
  constexpr plat::DWORD kShareAll = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE;
  plat::FileHandle held = plat::CreateFile(Real("t"), plat::GENERIC_READ, kShareAll, plat::OPEN_EXISTING, 0);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(::rename(folder_.File("t").c_str(), folder_.File("t.away").c_str()), 0);
  // This creates a second file under the old name. Its time is set equal to the first one's, so
  // the differing sizes, 5000 and 6000, must keep the keys apart.
  Write("t", 6000, 4);
  SetTime("t", 1'600'000'000);
  RXCrc::StoreWholeFile(Real("t"), held, 77);
  plat::CloseHandle(held);
  EXPECT_FALSE(Cached(Real("t")));
  ASSERT_EQ(::rename(folder_.File("t.away").c_str(), folder_.File("t").c_str()), 0);
  // With the held file back under its name, path and facts match the stored key again.
  EXPECT_TRUE(Cached(Real("t")));
  std::uint32_t crc = 0;
  RXCrc job;
  ASSERT_EQ(Run(job, Real("t"), 0, -1, crc), RXCrc::kCrcOk);
  // 77 is not the sum of these bytes, so getting it proves that the cache answered.
  EXPECT_EQ(crc, 77u);
}

TEST_F(ChecksumTest, AFileChangedWhileSummedIsNotCached) {
  Write("grow", 3 * RXCrc::kBytesPerStep);
  RXCrc job;
  std::uint32_t crc = 0;
  ASSERT_EQ(job.Compute(Real("grow"), 0, -1, crc), RXCrc::kCrcPending);
  // Compute has read the first of three steps. The appended 4 bytes lie before the end that the
  // unlimited range runs to, so they are summed too, and Finish then finds a size other than the
  // one in key_.
  std::ofstream(folder_.File("grow"), std::ios::app) << "more";
  int result = RXCrc::kCrcPending;
  for (int turns = 0; result == RXCrc::kCrcPending && turns < 100; ++turns) result = job.Continue(crc);
  EXPECT_EQ(result, RXCrc::kCrcOk);
  // The caller still gets kCrcOk with a sum, but nothing is stored, since that sum cannot be tied
  // to one state of the file.
  EXPECT_EQ(CrcCache().size(), 0u);
}

TEST_F(ChecksumTest, RangesBeyondFourGiB) {
  const std::string host = folder_.File("big");
  const int fd = ::open(host.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  constexpr std::int64_t kFour = std::int64_t{1} << 32;
  const Bytes tail = {'t', 'a', 'i', 'l', 0, 1, 2, 3, 0xFF};
  // Extending with ftruncate leaves a hole that reads as zeros, so the file needs little disk
  // space despite its size.
  const bool made = ::ftruncate(fd, kFour + 4096) == 0 &&
                    ::pwrite(fd, tail.data(), tail.size(), kFour + 100) == static_cast<ssize_t>(tail.size());
  ::close(fd);
  if (!made) GTEST_SKIP() << "the file system refuses a sparse file over 4 GiB";

  RXCrc job;
  std::uint32_t crc = 0;
  // An offset cut to 32 bits would read at 100, where there are just zeros, and give a different
  // sum.
  ASSERT_EQ(Run(job, Real("big"), kFour + 100, kFour + 100 + 9, crc), RXCrc::kCrcOk);
  EXPECT_EQ(crc, ZlibCrc(tail, 0, tail.size()));
  // The file ends at 4 GiB + 4096, so 96 of the 1000 bytes can be read and 904 stay owed.
  ASSERT_EQ(Run(job, Real("big"), kFour + 4000, kFour + 5000, crc), RXCrc::kCrcShortRange);
  // The whole-file key keeps the full 64-bit size.
  RXCrc::StoreWholeFile(Real("big"), 77);
  EXPECT_TRUE(Cached(Real("big")));
  // A size equal in its low 32 bits is another key.
  ASSERT_EQ(::truncate(host.c_str(), 4096), 0);
  // Truncating changes the modification time. Setting it to the same value after both truncations
  // leaves the size as the difference under test: 4096 against 4 GiB + 4096.
  SetTime("big", 1'600'000'000);
  RXCrc::StoreWholeFile(Real("big"), 78);
  ASSERT_EQ(::truncate(host.c_str(), kFour + 4096), 0);
  SetTime("big", 1'600'000'000);
  EXPECT_FALSE(Cached(Real("big")));
}

TEST_F(ChecksumTest, PurgeCallbackDropsExpiredEntries) {
  const auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(RTimer::kTickMs);
      plat::PumpMessagesForTesting();
    }
  };
  Write("f", 100);
  RXCrc::StoreWholeFile(Real("f"), 42);  // makes the cache and its callback
  ticks(339);                             // 113,000 ms: one purge, nothing due
  EXPECT_TRUE(Cached(Real("f")));

  // Expired but not yet swept: still served.
  clock_.Advance(RCrcCache::kLifetimeSeconds * 1000);
  // The clock jumped without messages being pumped, so the purge callback has had no turn yet.
  EXPECT_TRUE(Cached(Real("f")));
  ticks(339);
  // The file itself has not changed, so a miss here means that its entry was removed.
  EXPECT_FALSE(Cached(Real("f")));
  EXPECT_EQ(CrcCache().size(), 0u);
}

TEST(CrcCacheTest, PurgeLooksAtFiftyEntriesPerCall) {
  RCrcCache cache;
  RCRCInfo key;
  for (int i = 0; i < 120; ++i) {
    // Starting at 1000 keeps the numbers at four digits, so the paths sort as text in the order
    // they are stored.
    key.path = "c:\\f" + std::to_string(1000 + i);
    cache.Store(key, static_cast<std::uint32_t>(i), i < 60 ? 0 : 100);  // the first 60 expire first
  }
  // Entries stored at 0 are now 50 seconds past their lifetime, while those stored at 100 have 50
  // seconds left.
  const std::int64_t now = RCrcCache::kLifetimeSeconds + 50;
  cache.Purge(now);
  EXPECT_EQ(cache.size(), 70u);
  key.path = "c:\\f1055";  // expired, not yet swept: served
  std::uint32_t crc = 0;
  EXPECT_TRUE(cache.Find(key, crc));
  EXPECT_EQ(crc, 55u);
  cache.Purge(now);
  // The first call removed 50 of the 60 expired entries; this one removes the other 10 and leaves
  // the 60 live ones.
  EXPECT_EQ(cache.size(), 60u);
  cache.Purge(now);  // reaches the end, starts again at the front
  cache.Purge(now);
  EXPECT_EQ(cache.size(), 60u);
  EXPECT_FALSE(cache.Find(key, crc));
}

TEST(CrcCacheTest, RekeyReplacesAStaleEntryAndTheCacheIsBounded) {
  RCrcCache cache;
  // The two keys differ in their times alone, 100 against 200, as a file's key does before and
  // after MDTM.
  RCRCInfo old{"c:\\f", 100, 100, 10, 0, -1};
  RCRCInfo moved{"c:\\f", 200, 200, 10, 0, -1};
  cache.Store(moved, 1, 0);  // stale: another content had this key once
  cache.Store(old, 2, 0);
  EXPECT_TRUE(cache.Rekey(old, moved));
  std::uint32_t crc = 0;
  ASSERT_TRUE(cache.Find(moved, crc));
  EXPECT_EQ(crc, 2u);
  EXPECT_FALSE(cache.Find(old, crc));
  // The first Rekey took the entry away from old, so there is nothing left to move.
  EXPECT_FALSE(cache.Rekey(old, moved));

  RCRCInfo key;
  // Each key has its own start. With the entry left under moved, that makes kMaxEntries + 11
  // stored keys, so 11 must give way.
  for (std::size_t i = 0; i < RCrcCache::kMaxEntries + 10; ++i) {
    key.start = static_cast<std::int64_t>(i);
    cache.Store(key, 0, 0);
  }
  EXPECT_EQ(cache.size(), RCrcCache::kMaxEntries);
  key.start = static_cast<std::int64_t>(RCrcCache::kMaxEntries + 9);
  EXPECT_TRUE(cache.Find(key, crc));  // the newest is in
}

TEST(XcrcArgumentsTest, Table) {
  struct Row {
    const char* argument;
    bool ok;
    const char* name;
    std::int64_t start, end;
  };
  // A lone number is the end and two are start and end. "file -5" thus fails as an end below -1,
  // and "file 100 junk" keeps 100 because junk is not a number. An overflowing number is an error
  // in either place. 4294967396 is 2^32 + 100, which needs 64-bit parsing.
  const Row rows[] = {
      {"file", true, "file", 0, -1},
      {"  file  ", true, "file", 0, -1},
      {"file 100", true, "file", 0, 100},
      {"file 0 100", true, "file", 0, 100},
      {"\"my file.txt\" 0 100", true, "my file.txt", 0, 100},
      {"\"my file.txt\"", true, "my file.txt", 0, -1},
      {"file 5000 -1", true, "file", 5000, -1},
      {"file 100 100", true, "file", 100, 100},
      {"file 100 junk", true, "file", 0, 100},
      {"file 4294967396 4294967400", true, "file", 4294967396, 4294967400},
      {"\"my file.txt 0 100", false, "", 0, 0},
      {"file 200 100", false, "", 0, 0},
      {"file 0 0", false, "", 0, 0},
      {"file -5", false, "", 0, 0},
      {"file -5 10", false, "", 0, 0},
      {"file 0 -2", false, "", 0, 0},
      {"file 99999999999999999999", false, "", 0, 0},
      {"file 1 99999999999999999999", false, "", 0, 0},
  };
  for (const Row& row : rows) {
    XcrcRange range;
    EXPECT_EQ(ParseXcrcArguments(row.argument, range), row.ok) << row.argument;
    // The parser can fill in part of range before it rejects the text, so the fields are not
    // compared for rejected rows.
    if (!row.ok) continue;
    EXPECT_EQ(range.name, row.name) << row.argument;
    EXPECT_EQ(range.start, row.start) << row.argument;
    EXPECT_EQ(range.end, row.end) << row.argument;
  }
}

}  // namespace
