/*
 * Checks what RSpyRecords pushes and keeps: each test fills a fresh one, calls Flush by hand and
 * compares the lists copied out or the batches its sink received. Lines and transfers carry
 * running numbers, so a trim that is off by one shows at the ends.
 */
#include "server/session/spy_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Pushed {
  std::vector<std::vector<std::string>> batches;
  // The sink holds a pointer to this object, so it must not be called after the object is gone.
  RSpyRecords::LineSink Sink() {
    return [this](const std::vector<std::string>& lines) { batches.push_back(lines); };
  }
};

// Both ends count: Numbered(61, 62) gives two lines.
std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST(SpyRecordsTest, SpyingLateSeesTheKeptLinesThenOnlyNewOnes) {
  RSpyRecords records;
  Pushed pushed;
  for (const std::string& line : Numbered(1, 60)) records.AddLine(line);
  // Nobody spies: 10 of the 60 lines are dropped and the other 50 count as pushed.
  records.Flush(false, false, pushed.Sink());
  EXPECT_TRUE(pushed.batches.empty());
  EXPECT_EQ(records.GetSpyLog(), Numbered(11, 60));

  // Spying starts: the kept lines are copied out, nothing old is pushed.
  records.Flush(true, false, pushed.Sink());
  EXPECT_TRUE(pushed.batches.empty());
  records.AddLine("line 61");
  records.AddLine("line 62");
  records.Flush(true, false, pushed.Sink());
  ASSERT_EQ(pushed.batches.size(), 1u);
  EXPECT_EQ(pushed.batches[0], Numbered(61, 62));
  EXPECT_EQ(records.GetSpyLog(), Numbered(13, 62));
}

TEST(SpyRecordsTest, TheLastFlushOfADeletedSessionPushesAndKeepsEverything) {
  RSpyRecords records;
  Pushed pushed;
  for (const std::string& line : Numbered(1, 70)) records.AddLine(line);
  records.Flush(true, true, pushed.Sink());
  ASSERT_EQ(pushed.batches.size(), 1u);
  EXPECT_EQ(pushed.batches[0], Numbered(1, 70));
  EXPECT_EQ(records.GetSpyLog().size(), 70u);
}

TEST(SpyRecordsTest, AFloodBetweenTwoFlushesKeepsOnlyItsNewestLines) {
  RSpyRecords records;
  Pushed pushed;
  records.Flush(true, false, pushed.Sink());
  records.AddLine("line 0");
  records.Flush(true, false, pushed.Sink());
  const int flood = 100000;
  for (const std::string& line : Numbered(1, flood)) records.AddLine(line);
  const int kept = static_cast<int>(RSpyRecords::kKeptLines + RSpyRecords::kMaxFreshLines);
  EXPECT_EQ(records.GetSpyLog(), Numbered(flood - kept + 1, flood));
  // The spy gets the newest of the flood, none twice, nothing before it.
  records.Flush(true, false, pushed.Sink());
  ASSERT_EQ(pushed.batches.size(), 2u);
  EXPECT_EQ(pushed.batches[1], Numbered(flood - kept + 1, flood));
}

TEST(SpyRecordsTest, TransferRecordsAreTrimmedToTheNewest500AtTheNextFlush) {
  RSpyRecords records;
  // The byte count doubles as the record's number: once the first of 501 is trimmed, 2 stands at
  // the front.
  for (std::uint64_t i = 1; i <= 501; ++i) records.AddTransfer({"c:\\f", i, 5, static_cast<std::uint8_t>(i % 2)});
  EXPECT_EQ(records.GetTransferList().size(), 501u);
  records.Flush(false, false, nullptr);
  const std::vector<XferStruc> kept = records.GetTransferList();
  ASSERT_EQ(kept.size(), RSpyRecords::kKeptTransfers);
  EXPECT_EQ(kept.front().bytes, 2u);
  EXPECT_EQ(kept.back().bytes, 501u);
}

}  // namespace
