/*
 * Checks the queue at its limits: the two caps, the trim and the room calculation. Queues are
 * filled with administration lines, whose cap is high enough for every size needed here.
 */
#include "server/session/reply_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Numbers the lines from 0 so that a test can tell which ones remain. A failed ASSERT_TRUE leaves
// only this helper, not the calling test.
void Fill(RReplyQueue& queue, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(queue.PushAdminLine("line " + std::to_string(i)));
}

TEST(ReplyQueueTest, RepliesStopAtTheCapWhileAdministrationLinesGoOn) {
  RReplyQueue queue;
  // PushReply still accepts a line at exactly kMaxReplies, hence the one extra.
  Fill(queue, RReplyQueue::kMaxReplies + 1);
  EXPECT_FALSE(queue.PushReply("dropped"));
  EXPECT_EQ(queue.size(), RReplyQueue::kMaxReplies + 1);
  EXPECT_TRUE(queue.PushAdminLine("admin"));

  RReplyQueue admin;
  Fill(admin, RReplyQueue::kMaxAdminLines);
  EXPECT_FALSE(admin.PushAdminLine("one too many"));
  EXPECT_EQ(admin.size(), RReplyQueue::kMaxAdminLines);
}

TEST(ReplyQueueTest, CutBackKeepsTheOldestLinesInOrder) {
  RReplyQueue queue;
  // Of 5007 lines the newest seven must go.
  Fill(queue, RReplyQueue::kCutBack + 7);
  queue.CutBack();
  ASSERT_EQ(queue.size(), RReplyQueue::kCutBack);
  EXPECT_EQ(queue.front(), "line 0");
  queue.PopFront();
  EXPECT_EQ(queue.front(), "line 1");

  RReplyQueue small;
  Fill(small, 3);
  small.CutBack();
  EXPECT_EQ(small.size(), 3u);
}

TEST(ReplyQueueTest, RoomBeforeCutBackLeavesSpaceForTheReservedLines) {
  struct Case {
    std::size_t queued;
    std::size_t reserved;
    std::size_t room;
  };
  // With 4997 queued and 2 reserved one place is left, with 4998 none; beyond the limit the result
  // stays 0.
  const Case cases[] = {
      {0, 2, RReplyQueue::kCutBack - 2},
      {10, 2, RReplyQueue::kCutBack - 12},
      {RReplyQueue::kCutBack - 3, 2, 1},
      {RReplyQueue::kCutBack - 2, 2, 0},
      {RReplyQueue::kCutBack + 5, 2, 0},
  };
  for (const Case& c : cases) {
    RReplyQueue queue;
    Fill(queue, c.queued);
    EXPECT_EQ(queue.RoomBeforeCutBack(c.reserved), c.room) << "queued " << c.queued << ", reserved " << c.reserved;
  }
}

}  // namespace
