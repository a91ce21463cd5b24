#include "server/session/command_in_flight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Wait = RCommandInFlight::Wait;

// Plays the session's reply path: a line goes out unless the record keeps
// it; kept lines go out when released.
struct Wire {
  RCommandInFlight record;
  std::vector<std::string> sent;

  void Reply(const std::string& line) {
    if (!record.Keep(line)) sent.push_back(line);
  }
  void ReplyAs(int ticket, const std::string& line) {
    const RCommandInFlight::Filling own(record, ticket);
    Reply(line);
  }
  void End(int ticket) {
    record.End(ticket);
    for (std::string& line : record.TakeReleased()) sent.push_back(std::move(line));
  }
};

TEST(CommandInFlightTest, RepliesMadeDuringADiskWaitFollowTheWaitsOwn) {
  Wire wire;
  const int disk = wire.record.Begin(Wait::kDisk);
  EXPECT_TRUE(wire.record.busy());
  wire.Reply("211 status");  // a STAT read meanwhile
  wire.Reply("214 sysop");   // the administrator's message
  EXPECT_TRUE(wire.sent.empty());
  wire.ReplyAs(disk, "226 booked");
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"226 booked"}));
  wire.End(disk);
  EXPECT_FALSE(wire.record.busy());
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"226 booked", "211 status", "214 sysop"}));
  wire.Reply("200 later");
  EXPECT_EQ(wire.sent.back(), "200 later");
}

TEST(CommandInFlightTest, ASecondWaitAnswersAfterTheFirstWhicheverEndsFirst) {
  for (const bool secondEndsFirst : {false, true}) {
    SCOPED_TRACE(secondEndsFirst ? "second ends first" : "first ends first");
    Wire wire;
    const int first = wire.record.Begin(Wait::kDisk);
    wire.Reply("426 aborted");  // the first wait's callback has not run
    const int second = wire.record.Begin(Wait::kDisk);
    wire.Reply("226 ABOR");
    if (secondEndsFirst) {
      wire.ReplyAs(second, "230 second");
      wire.End(second);
      EXPECT_TRUE(wire.sent.empty());
      wire.ReplyAs(first, "226 first");
      wire.End(first);
    } else {
      wire.ReplyAs(first, "226 first");
      wire.End(first);
      wire.ReplyAs(second, "230 second");
      wire.End(second);
    }
    EXPECT_EQ(wire.sent, (std::vector<std::string>{"226 first", "426 aborted", "230 second", "226 ABOR"}));
  }
}

TEST(CommandInFlightTest, AWaitMadeFirstInOrderSendsWhatItKeptBeforeItsNewLines) {
  // A checksum answers in slices; while a disk wait before it runs, its
  // lines wait, and once that ends they go before the lines that follow.
  Wire wire;
  const int disk = wire.record.Begin(Wait::kDisk);
  const int walk = wire.record.Begin(Wait::kIndex);
  wire.ReplyAs(walk, "200-a");
  wire.End(disk);
  wire.ReplyAs(walk, "200-b");
  wire.ReplyAs(walk, "200 end");
  wire.End(walk);
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"200-a", "200-b", "200 end"}));
}

TEST(CommandInFlightTest, ATransferKeepsNoReplyButHoldsTheNextLine) {
  Wire wire;
  const int transfer = wire.record.Begin(Wait::kTransfer);
  EXPECT_EQ(wire.record.TicketOf(Wait::kTransfer), transfer);
  EXPECT_EQ(wire.record.TicketOf(Wait::kDisk), 0);
  wire.Reply("211 status of the transfer");
  EXPECT_EQ(wire.sent.size(), 1u);
  EXPECT_TRUE(wire.record.busy());
  wire.End(transfer);
  EXPECT_FALSE(wire.record.busy());
  EXPECT_EQ(wire.record.TicketOf(Wait::kTransfer), 0);
}

TEST(CommandInFlightTest, TheCloseTakesEveryKeptLineAndLaterRepliesGoAtOnce) {
  Wire wire;
  const int disk = wire.record.Begin(Wait::kDisk);
  wire.Reply("221 Goodbye");
  EXPECT_EQ(wire.record.TakeAllKept(), (std::vector<std::string>{"221 Goodbye"}));
  EXPECT_TRUE(wire.record.busy());
  wire.ReplyAs(disk, "226 late");
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"226 late"}));
  wire.End(disk);
  EXPECT_FALSE(wire.record.busy());
}

TEST(CommandInFlightTest, WaitingLinesAndKeptRepliesAreBounded) {
  // Past the queue's lines, reading goes on into the hold until its bytes
  // reach the bound; one line taken makes room again.
  RCommandInFlight record;
  std::size_t read = 0;
  while (!record.full()) {
    record.QueueLine("NOOP " + std::to_string(read++));
    ASSERT_LT(read, 10000u) << "the hold never fills";
  }
  EXPECT_GT(read, RCommandInFlight::kMaxWaitingLines);
  EXPECT_GE(record.heldBytes(), RCommandInFlight::kMaxHeldBytes);
  EXPECT_LT(record.heldBytes(), RCommandInFlight::kMaxHeldBytes + 64) << "a line past the bound was held";
  EXPECT_EQ(record.waitingLines(), read);
  EXPECT_EQ(record.TakeLine(), "NOOP 0");
  EXPECT_FALSE(record.full());
  EXPECT_EQ(record.TakeLine(), "NOOP 1");

  Wire wire;
  wire.record.Begin(Wait::kDisk);
  for (std::size_t n = 0; n < RCommandInFlight::kMaxKeptReplies + 10; ++n) {
    EXPECT_EQ(wire.record.full(), n >= RCommandInFlight::kKeptBeforePause);
    wire.Reply("214 " + std::to_string(n));
  }
  EXPECT_TRUE(wire.sent.empty());
  EXPECT_EQ(wire.record.keptLines(), RCommandInFlight::kMaxKeptReplies);
}

// Lines of every shape (empty, with NULs, cut to the longest line,
// pipelined by the hundred) queued past the bound come back whole and in
// read order, held ones behind queued ones, however reads and takes
// interleave; the hold keeps no line twice and frees its room when empty.
TEST(CommandInFlightTest, HeldLinesComeBackWholeAndInOrder) {
  const std::string longest(1365, 'x');
  const std::vector<std::string> shapes = {"NOOP", "", std::string("RETR a\0b", 8), longest, "STOR \xff\xfe"};
  struct Case {
    const char* what;
    std::size_t lines;      // read in all
    std::size_t takeEvery;  // one line taken after this many read; 0: none until the end
  };
  const Case cases[] = {
      {"200 lines, none taken meanwhile", 200, 0},
      {"hold filled to its bound", 2000, 0},
      {"taken while reading", 3000, 3},
      {"every other line taken", 5000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RCommandInFlight record;
    std::vector<std::string> read;
    std::vector<std::string> taken;
    for (std::size_t n = 0; n < c.lines && !record.full(); ++n) {
      read.push_back(shapes[n % shapes.size()] + "#" + std::to_string(n));
      if (read.back().size() > longest.size()) read.back().resize(longest.size());
      record.QueueLine(read.back());
      if (c.takeEvery != 0 && n % c.takeEvery == 0) taken.push_back(record.TakeLine());
    }
    EXPECT_EQ(record.waitingLines(), read.size() - taken.size());
    while (record.linesWait()) taken.push_back(record.TakeLine());
    EXPECT_EQ(record.waitingLines(), 0u);
    EXPECT_EQ(record.heldBytes(), 0u);
    ASSERT_EQ(taken.size(), read.size());
    for (std::size_t n = 0; n < read.size(); ++n) ASSERT_EQ(taken[n], read[n]) << "line " << n;
  }
}

TEST(CommandInFlightTest, DroppedLinesTakeTheHeldOnesWith) {
  RCommandInFlight record;
  for (std::size_t n = 0; n < RCommandInFlight::kMaxWaitingLines + 50; ++n) record.QueueLine("MKD d" + std::to_string(n));
  EXPECT_GT(record.heldBytes(), 0u);
  record.DropLines();
  EXPECT_FALSE(record.linesWait());
  EXPECT_EQ(record.waitingLines(), 0u);
  EXPECT_EQ(record.heldBytes(), 0u);
  record.QueueLine("NOOP");
  EXPECT_EQ(record.TakeLine(), "NOOP");
  EXPECT_FALSE(record.linesWait());
}

}  // namespace
