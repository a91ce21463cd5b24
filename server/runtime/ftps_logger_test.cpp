/*
 * Drives the logger through LogMessage and checks which sinks receive a line: start-up log, domain
 * files, screen, ring and journal copy. Real files in a temporary folder stand for the logs, while
 * a fake ring, a pipe and a lambda catch the rest. A table covers the routing by kind, domain and
 * switch; the later tests cover line format, shared files, control characters in the text, the
 * journal copy and the logger's lifetime. Building a logger registers it, so each test controls
 * what LogMessage reaches through the scope of its logger.
 */
#include "server/runtime/ftps_logger.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server/runtime/log_ring.h"

namespace {

namespace fs = std::filesystem;

struct FakeRing : RLogRing {
  void AddLogLine(const char* line, int domainId) override {
    // Copies the text, since line points into a buffer that the next formatted line reuses.
    lines.emplace_back(line);
    domains.push_back(domainId);
  }
  std::vector<std::string> lines;
  std::vector<int> domains;
};

// What a service's standard error would carry to the journal.
class JournalPipe {
 public:
  // The write end stays open while Lines reads, so a blocking read would wait forever once the
  // pipe is empty; O_NONBLOCK makes it fail instead and ends the loop.
  JournalPipe() { ok_ = pipe2(fds_, O_NONBLOCK | O_CLOEXEC) == 0; }
  ~JournalPipe() {
    if (ok_) close(fds_[0]), close(fds_[1]);
  }
  bool ok() const { return ok_; }
  int writeEnd() const { return fds_[1]; }
  std::vector<std::string> Lines() {
    std::string text;
    char buf[4096];
    // Reading consumes the bytes, so a second call returns only lines written since the first.
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

// A missing file gives an empty list, just like an empty one, so "nothing was written" can be
// checked without asking whether the file exists.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A client with four switches on for both screen and file. The others stay off, among them
// kLogWinSock and kLogMaintenance, which tests turn on where they need them.
RFTPSLogClient DefaultClient(int id, const std::string& file) {
  RFTPSLogClient c;
  c.domainId = id;
  for (LogSwitch s : {kLogSystem, kLogSecurity, kLogGets, kLogPuts}) {
    c.screen[s] = true;
    c.file[s] = true;
  }
  c.fileActive = true;
  // Each call makes its own target, so two clients given the same file name share the file but not
  // the target object.
  c.target = std::make_shared<RLogTarget>(file, RLogTarget::WhereItLiesNow(file));
  return c;
}

class LogRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a modifiable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velto-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string File(int id) const { return dir_ + "/d" + std::to_string(id) + ".log"; }
  std::string dir_;
};

struct RoutingCase {
  const char* name;
  int kind;
  int domain;
  // Receives the clients already sorted by ID, so cs[0] is domain 1.
  std::function<void(std::vector<RFTPSLogClient>&)> setup;  // may be empty
  bool screenEnabled;
  int startUpLines;
  std::array<int, 3> fileLines;  // domains 1, 2, 3
  int screenLines;
  std::vector<int> ringDomains;
};

TEST_F(LogRoutingTest, KindsReachTheirSinks) {
  // Sets one switch, on all three clients, and leaves the other switches as DefaultClient made
  // them.
  auto only = [](LogSwitch s, bool screen, bool file) {
    return [=](std::vector<RFTPSLogClient>& cs) {
      for (auto& c : cs) {
        c.screen[s] = screen;
        c.file[s] = file;
      }
    };
  };
  // 0x112 has the low byte 0x12, which is 18, the start-up kind; 0x182 has 0x82, which is 130 and
  // reaches no sink. In "no screen still feeds the ring" the clients' screen switches are on and
  // only the logger's screen is disabled, so the ring still gets its three lines.
  const RoutingCase cases[] = {
      {"start-up kind ignores the domain", 18, 5, {}, true, 1, {0, 0, 0}, 0, {}},
      {"only the low byte counts", 0x112, -1, {}, true, 1, {0, 0, 0}, 0, {}},
      {"every domain in ascending order", 2, -1, {}, true, 0, {1, 1, 1}, 3, {1, 2, 3}},
      {"one domain", 2, 2, {}, true, 0, {0, 1, 0}, 1, {2}},
      {"unknown domain", 2, 7, {}, true, 0, {0, 0, 0}, 0, {}},
      {"maintenance never enters the ring", 49, 1, only(kLogMaintenance, true, false), true,
       0, {0, 0, 0}, 1, {}},
      {"file switch alone", 21, 3, only(kLogWinSock, false, true), true, 0, {0, 0, 1}, 0, {}},
      {"file logging off keeps screen and ring", 3, 1,
       [](auto& cs) { cs[0].fileActive = false; }, true, 0, {0, 0, 0}, 1, {1}},
      {"no file", 7, 1, [](auto& cs) { cs[0].target.reset(); }, true, 0,
       {0, 0, 0}, 1, {1}},
      {"no screen still feeds the ring", 9, -1, {}, false, 0, {1, 1, 1}, 0, {1, 2, 3}},
      {"switch off", 4, -1, {}, true, 0, {0, 0, 0}, 0, {}},
      {"kind 1", 1, -1, {}, true, 0, {0, 0, 0}, 0, {}},
      {"kind 8", 8, -1, {}, true, 0, {0, 0, 0}, 0, {}},
      {"kind 10", 10, -1, {}, true, 0, {0, 0, 0}, 0, {}},
      {"kind 51", 51, -1, {}, true, 0, {0, 0, 0}, 0, {}},
      {"low byte above 127", 0x182, -1, {}, true, 0, {0, 0, 0}, 0, {}},
      {"before the first domain list", 2, -1, [](auto& cs) { cs.clear(); }, true, 0,
       {0, 0, 0}, 0, {}},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> screen;
    FakeRing ring;
    {
      // A new logger for each case empties the start-up log, so the count below belongs to this
      // case alone.
      RFTPSLogger logger(0, StartUpLogPath(dir_), c.screenEnabled,
                         [&](std::string_view l) { screen.emplace_back(l); });
      std::vector<RFTPSLogClient> clients = {DefaultClient(3, File(3)),
                                             DefaultClient(1, File(1)),
                                             DefaultClient(2, File(2))};
      std::sort(clients.begin(), clients.end(),
                [](auto& a, auto& b) { return a.domainId < b.domainId; });
      if (c.setup) c.setup(clients);
      logger.SetDomainClients(clients);
      logger.SetLogRing(&ring);
      LogMessage(c.kind, "hello", c.domain);
    }
    EXPECT_EQ(ReadLines(StartUpLogPath(dir_)).size(), static_cast<std::size_t>(c.startUpLines));
    for (int id = 1; id <= 3; ++id) {
      EXPECT_EQ(ReadLines(File(id)).size(), static_cast<std::size_t>(c.fileLines[id - 1]))
          << "domain " << id;
      // Domain files are appended to and no logger empties them, so they must go before the next
      // case counts its lines.
      fs::remove(File(id));
    }
    EXPECT_EQ(screen.size(), static_cast<std::size_t>(c.screenLines));
    // Compares the order too: a line for all domains must arrive as 1, 2, 3.
    EXPECT_EQ(ring.domains, c.ringDomains);
  }
}

TEST_F(LogRoutingTest, LinesCarryTheirCategoryAndTwoDomainsMayShareAFile) {
  RFTPSLogger logger(0, StartUpLogPath(dir_), false, {});
  auto shared = DefaultClient(1, File(9));
  auto other = DefaultClient(2, File(9));
  auto trace = DefaultClient(3, File(3));
  trace.file[kLogWinSock] = true;
  // Handed over as 2, 3, 1, so finding domain 3 below relies on the logger's own sorting.
  logger.SetDomainClients({other, trace, shared});
  LogMessage(2, "up", -1);
  LogMessage(21, "trace", 3);
  LogMessage(18, "banner", -1);
  auto sharedLines = ReadLines(File(9));
  // One "up" from each of the domains 1 and 2; the trace line went to domain 3 and the banner to
  // the start-up log.
  ASSERT_EQ(sharedLines.size(), 2u);
  EXPECT_EQ(sharedLines[0].rfind("[1] ", 0), 0u) << sharedLines[0];
  auto traceLines = ReadLines(File(3));
  // "up" comes first, then the trace line, which is there only because the kLogWinSock file switch
  // was turned on above.
  ASSERT_EQ(traceLines.size(), 2u);
  EXPECT_EQ(traceLines[1].rfind("[7] ", 0), 0u) << traceLines[1];
  auto startUp = ReadLines(StartUpLogPath(dir_));
  ASSERT_EQ(startUp.size(), 1u);
  EXPECT_NE(startUp[0][0], '[') << "start-up lines have no category";
  // " - banner" is nine characters long: three for the separator and six for the word.
  EXPECT_EQ(startUp[0].substr(startUp[0].size() - 9), " - banner");
}

// A text that tries to forge lines stays one line in every sink.
TEST_F(LogRoutingTest, NoSinkSeesALineBreakFromTheText) {
  std::vector<std::string> screen;
  FakeRing ring;
  JournalPipe journal;
  ASSERT_TRUE(journal.ok());
  RFTPSLogger logger(0, StartUpLogPath(dir_), true, [&](std::string_view l) { screen.emplace_back(l); });
  logger.SetDomainClients({DefaultClient(1, File(1))});
  logger.SetLogRing(&ring);
  logger.CopyStartUpLinesTo(journal.writeEnd());
  // Carriage return, line feed and escape are the characters at stake; each must come out as a
  // visible \x code with two hex digits.
  const char* forged = "(000001) USER x\r\n[5] fake - (000001) User ADMIN logged in\x1b[8m";
  LogMessage(2, forged, 1);
  LogMessage(18, forged, -1);
  const std::string shown = "(000001) USER x\\x0d\\x0a[5] fake - (000001) User ADMIN logged in\\x1b[8m";
  for (const auto& [sink, lines] : {std::pair{"file", ReadLines(File(1))},
                                    std::pair{"start-up log", ReadLines(StartUpLogPath(dir_))},
                                    std::pair{"screen", screen}, std::pair{"ring", ring.lines},
                                    std::pair{"journal", journal.Lines()}}) {
    // For the files and the journal a raw line feed would show up as a second line. The screen and
    // the ring get one call per line whatever it contains, so for them the comparison of the text
    // below is the real check.
    ASSERT_EQ(lines.size(), 1u) << sink;
    EXPECT_TRUE(lines[0].ends_with(" - " + shown)) << sink << ": " << lines[0];
  }
}

TEST_F(LogRoutingTest, OnlyStartUpLinesReachTheJournalAndOnlyOnceAsked) {
  JournalPipe journal;
  ASSERT_TRUE(journal.ok());
  RFTPSLogger logger(0, StartUpLogPath(dir_), true, [](std::string_view) {});
  logger.SetDomainClients({DefaultClient(1, File(1))});
  LogMessage(18, "before asked", -1);
  logger.CopyStartUpLinesTo(journal.writeEnd());
  LogMessage(18, "PROBLEM: no certificate", -1);
  LogMessage(2, "a session's line", -1);
  // Carries a domain, yet its low byte is 18, so it is a start-up line and belongs in the journal.
  LogMessage(0x112, "low byte 18", 1);
  logger.CopyStartUpLinesTo(-1);
  LogMessage(18, "after", -1);
  const std::vector<std::string> lines = journal.Lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].ends_with(" - PROBLEM: no certificate")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" - low byte 18")) << lines[1];
  // The four are "before asked", the certificate line, "low byte 18" and "after"; switching the
  // copy on or off does not touch the file.
  EXPECT_EQ(ReadLines(StartUpLogPath(dir_)).size(), 4u) << "the start-up log keeps every line";
}

TEST_F(LogRoutingTest, StartUpLogBeginsEmptyAndLinesWithoutLoggerAreDropped) {
  // Stands for an earlier run's log, which the constructor must delete.
  std::ofstream(StartUpLogPath(dir_)) << "old run\n";
  LogMessage(18, "before", -1);  // no logger: nothing, no crash
  {
    RFTPSLogger logger(0, StartUpLogPath(dir_), false, {});
    EXPECT_TRUE(ReadLines(StartUpLogPath(dir_)).empty());
    LogMessage(18, "during", -1);
  }
  // The destructor has unregistered the logger, so this line is dropped and "during" remains the
  // only one in the file.
  LogMessage(18, "after", -1);
  auto lines = ReadLines(StartUpLogPath(dir_));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("during"), std::string::npos);
}

}  // namespace
