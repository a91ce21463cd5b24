/*
 * Asks for the server-wide reports through the test server and mostly compares whole replies, so
 * the order of lines and fields and the space that marks the last line are pinned too. Each test
 * sets figures, cache slots or the start-up log's path on server_, then sends the command through
 * Ask as a caller of some level. The handlers read that state when asked, so a test can change it
 * between two questions. Refusals are checked beside the answers, because three of the four
 * commands are closed to some levels.
 */
#include "server/admin/status_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/admin/admin_test_support.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

const L kLevels[] = {L::System, L::Group, L::Domain, L::ReadOnly};

class StatusCommandsTest : public AdminTest {
 protected:
  // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
  // before the next Ask. A second call truncates the file, and binary mode keeps \r and \n as
  // given.
  void WriteLog(const std::string& bytes) {
    server_.startUpLog = dir_ + "/VeltoStartUpLog.txt";
    std::ofstream(server_.startUpLog, std::ios::binary) << bytes;
  }
};

TEST_F(StatusCommandsTest, StatusFiguresForEveryLevel) {
  server_.figures = {100, 7, 1024, 12, 2, -1, 5, 1, 4};
  const Lines expected = {"200-StatBandwidth=100|7", "200-StatMaxSockets=1024", "200-StatCurSockets=12",
                          "200-StatTransfers=2",     "200-StatMaxUsers=-1",     "200-StatTotalUsers=5",
                          "200-StatAnonUsers=1",     "200 StatPendingCloses=4"};
  for (L level : kLevels) {
    SCOPED_TRACE(static_cast<int>(level));
    // The key and the bare word after the command must change nothing: StatMaxUsers still answers
    // -1, not 9.
    EXPECT_EQ(Ask(Caller(level, 1), {"GETSTATUSINFO", "StatMaxUsers=9", "junk"}), expected);
  }
}

TEST_F(StatusCommandsTest, CacheReportRatioAndEntries) {
  struct Case {
    std::uint32_t lookups;
    std::uint32_t hits;
    const char* ratio;
  };
  // With 5 lookups and 3 hits the ratio is 300 / 5 = 60. In the last case hits * 100 does not fit
  // 32 bits, so 100 comes out only if the product is taken in 64.
  const Case cases[] = {
      {1, 0, "0"}, {4, 2, "50"}, {5, 3, "60"}, {10, 8, "80"},
      {0, 5, "0"},                         // a wrapped counter divides by nothing
      {4294967295u, 4294967295u, "100"},   // no overflow on the way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    server_.cacheLookups = c.lookups;
    server_.cacheHits = c.hits;
    EXPECT_EQ(Ask(Caller(L::System), {"GETDIRCACHEINFO"}), Lines{std::string("200 CacheHitRatio=") + c.ratio});
  }

  server_.cacheLookups = 4;
  server_.cacheHits = 2;
  // The last three numbers of a slot are idle seconds, lines and hits, while the reply puts hits
  // first: 3, 12, 2 becomes 2|3|12. A '|' inside a folder or user name arrives as '!', since it
  // would otherwise read as a field separator.
  server_.cacheSlots = {{"bob", "c:\\", "0.0.0.0:21", 3, 12, 2},
                        {"eve|x", "c:\\ftp\\a|b", "", 0, 1, 0}};
  const Lines report = {"200-CacheHitRatio=50", "200-CacheEntry=2|3|12|c:\\|bob|0.0.0.0:21",
                        "200 CacheEntry=0|0|1|c:\\ftp\\a!b|eve!x|"};
  EXPECT_EQ(Ask(Caller(L::System), {"GETDIRCACHEINFO"}), report);
  EXPECT_EQ(Ask(Caller(L::ReadOnly, 2), {"GETDIRCACHEINFO"}), report);
  EXPECT_EQ(Ask(Caller(L::Group, 1), {"GETDIRCACHEINFO"}), Lines{"550 Access denied"});
  EXPECT_EQ(Ask(Caller(L::Domain, 1), {"GETDIRCACHEINFO"}), Lines{"550 Access denied"});
}

TEST_F(StatusCommandsTest, OnlySystemFlushesTheCache) {
  server_.cacheLookups = 4;
  server_.cacheHits = 2;
  server_.cacheSlots = {{"bob", "c:\\", "0.0.0.0:21", 3, 12, 2}};
  for (L level : {L::Group, L::Domain, L::ReadOnly}) {
    SCOPED_TRACE(static_cast<int>(level));
    EXPECT_EQ(Ask(Caller(level, 1), {"DIRCACHEFLUSH"}), Lines{"550 Access denied"});
  }
  EXPECT_TRUE(server_.calls.empty());
  // Two lines are the ratio and the one slot, which the refused flushes must have left in place.
  EXPECT_EQ(Ask(Caller(L::ReadOnly), {"GETDIRCACHEINFO"}).size(), 2u) << "the cache is as it was";

  EXPECT_EQ(Ask(Caller(L::System), {"DIRCACHEFLUSH"}), Lines{"200 Dir listing cache flushed"});
  EXPECT_EQ(server_.calls, Lines{"FlushListingCache"});
  EXPECT_EQ(Ask(Caller(L::System), {"GETDIRCACHEINFO"}), Lines{"200 CacheHitRatio=0"});
}

TEST_F(StatusCommandsTest, StartUpLogLinesAsTheFileHoldsThem) {
  // 5000 characters make two full pieces and a rest of 5000 - 2 * 2047 = 906. Exactly 2047 fill
  // the buffer before the line feed is read, so the next read meets only the line feed and yields
  // an empty line.
  const std::string long5000(5000, 'x');
  const std::string exact2047(2047, 'y');
  struct Case {
    const char* what;
    std::string file;
    Lines lines;  // the Line values
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"three lines", "a\nb\nc\n", {"a", "b", "c"}},
      {"a long line in pieces", long5000 + "\n",
       {std::string(2047, 'x'), std::string(2047, 'x'), std::string(906, 'x')}},
      {"a line filling the buffer, then its line feed", exact2047 + "\n", {exact2047, ""}},
      {"blank line kept, last line without line feed", "a\n\nb", {"a", "", "b"}},
      {"carriage returns dropped wherever they stand", "a\r\nb\rc\r\n", {"a", "bc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLog(c.file);
    Lines expected;
    for (const std::string& l : c.lines) expected.push_back("200-Line=" + l);
    expected.push_back("200 Logfile=" + server_.startUpLog);
    for (L level : {L::System, L::ReadOnly}) {
      EXPECT_EQ(Ask(Caller(level, 1), {"GETSESSIONLOG", "Logfile=/etc/passwd"}), expected);
    }
  }
  EXPECT_EQ(Ask(Caller(L::Domain, 1), {"GETSESSIONLOG"}), Lines{"550 Access denied"});
  EXPECT_EQ(Ask(Caller(L::Group, 1), {"GETSESSIONLOG"}), Lines{"550 Access denied"});
}

TEST_F(StatusCommandsTest, StartUpLogMissingOrNoFile) {
  const Lines missing = {"501 Server session log file not found."};
  server_.startUpLog = dir_ + "/VeltoStartUpLog.txt";
  EXPECT_EQ(Ask(Caller(L::System), {"GETSESSIONLOG"}), missing);
  // A folder of that name exists but is no regular file, so it gets the same answer as a missing
  // log.
  std::filesystem::create_directory(server_.startUpLog);
  EXPECT_EQ(Ask(Caller(L::System), {"GETSESSIONLOG"}), missing);
  server_.startUpLog.clear();
  EXPECT_EQ(Ask(Caller(L::System), {"GETSESSIONLOG"}), missing);
}

TEST_F(StatusCommandsTest, AGrownStartUpLogSendsOnlyItsNewestPart) {
  // Lines of 100 bytes, numbered, well past the byte bound.
  std::string file;
  const int count = static_cast<int>(2 * kSessionLogBytes / 100);
  for (int i = 0; i < count; ++i) {
    std::string line = std::to_string(i);
    line.resize(99, '.');
    file += line + "\n";
  }
  WriteLog(file);
  Lines reply = Ask(Caller(L::System), {"GETSESSIONLOG"});
  ASSERT_GT(reply.size(), 2u);
  EXPECT_EQ(reply.back(), "200 Logfile=" + server_.startUpLog);
  reply.pop_back();
  EXPECT_LE(reply.size(), kSessionLogBytes / 100);
  EXPECT_GE(reply.size(), kSessionLogBytes / 100 - 1);
  EXPECT_EQ(reply.back().substr(0, 9 + std::to_string(count - 1).size()), "200-Line=" + std::to_string(count - 1));
  for (const std::string& line : reply) ASSERT_EQ(line.size(), 9u + 99u) << "whole lines only: " << line;

  // Many short lines: the newest within the line bound.
  file.clear();
  // These 10500 lines take about 52 KB, far below the byte bound, so only the line bound cuts: the
  // first 500 are dropped, and the Logfile line makes the reply one longer.
  for (std::size_t i = 0; i < kSessionLogLines + 500; ++i) file += std::to_string(i) + "\n";
  WriteLog(file);
  reply = Ask(Caller(L::System), {"GETSESSIONLOG"});
  ASSERT_EQ(reply.size(), kSessionLogLines + 1);
  EXPECT_EQ(reply.front(), "200-Line=500");
}

}  // namespace
