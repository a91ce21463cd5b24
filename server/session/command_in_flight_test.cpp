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
  RCommandInFlight record;
  for (std::size_t n = 0; n < RCommandInFlight::kMaxWaitingLines; ++n) {
    EXPECT_FALSE(record.full());
    record.QueueLine("NOOP " + std::to_string(n));
  }
  EXPECT_TRUE(record.full());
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

}  // namespace
