/*
 * Drives rlStatusWindow with a recording view and a clock set by hand, so that percentages, redraw
 * pacing and the cancel question are checked without a display or real waiting. The window owns
 * the view; the fixture keeps a plain pointer to script its answers and read its counts. Time
 * stands still until a test moves now_, so a draw in between is one the window forced.
 */
#include "cfgmigrate/status_window.h"

#include <gtest/gtest.h>

#include "cfgmigrate/recording_view.h"

namespace {

class StatusWindowTest : public ::testing::Test {
 protected:
  StatusWindowTest() {
    auto view = std::make_unique<RecordingView>();
    // Taken before the move below, which leaves view empty; the pointer holds as long as status_
    // keeps its window.
    view_ = view.get();
    status_ = std::make_unique<rlStatusWindow>(std::move(view), [this] { return now_; });
  }
  std::chrono::steady_clock::time_point now_{};
  RecordingView* view_ = nullptr;
  std::unique_ptr<rlStatusWindow> status_;
};

TEST_F(StatusWindowTest, PercentagesFollowTheSteps) {
  ASSERT_TRUE(status_->Open());
  struct Case {
    std::int64_t range;
    int steps;
    const char* want;
  } cases[] = {
      {4, 1, "25%"}, {4, 2, "50%"}, {4, 3, "75%"}, {4, 4, "100%"},
      {4, 6, "100%"},                       // the bar stops at its end
      {3, 1, "33%"}, {9, 9, "100%"},
      {100000, 99999, "99%"},               // beyond 16 bits the text stays right
      {0, 1, "100%"},
  };
  // The division rounds down: 1 of 3 gives 100 / 3 = 33, and 99999 of 100000 gives 9999900 /
  // 100000 = 99. With range 0 the first step gives 100% while the position stays 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range) + " after " + std::to_string(c.steps));
    status_->SetRange(0, c.range);
    EXPECT_EQ(status_->state().percent[0], "0%");
    for (int i = 0; i < c.steps; ++i) status_->Step(0);
    EXPECT_EQ(status_->state().percent[0], c.want);
    EXPECT_LE(status_->state().position[0], std::max<std::int64_t>(c.range, 0));
  }
  EXPECT_EQ(status_->state().percent[1], "0%");  // the other bar untouched
}

TEST_F(StatusWindowTest, EscapeAsksAndAYesHoldsUntilTheNextOpen) {
  ASSERT_TRUE(status_->Open());
  view_->escapeAtPoll = 3;  // the poll of Open was the first
  view_->answerYes = false;
  // This is poll 2, still without an Escape; the next call is poll 3 and brings the question.
  EXPECT_FALSE(status_->IsCancelled());
  EXPECT_EQ(view_->questions, 0);
  EXPECT_FALSE(status_->IsCancelled());  // Escape seen, the user says No
  EXPECT_EQ(view_->questions, 1);
  EXPECT_FALSE(status_->IsCancelled());  // no new Escape: no new question
  EXPECT_EQ(view_->questions, 1);

  view_->escapeEveryPoll = true;
  view_->answerYes = true;
  EXPECT_TRUE(status_->IsCancelled());
  EXPECT_TRUE(status_->IsCancelled());
  // One No and one Yes: the second IsCancelled above returned before reaching the view, as the
  // flag was already set.
  EXPECT_EQ(view_->questions, 2);  // a Yes is never asked again

  // Switched off first, because Open clears the flag and then polls: another Escape would be asked
  // about and answered Yes again.
  view_->escapeEveryPoll = false;
  ASSERT_TRUE(status_->Open());
  EXPECT_FALSE(status_->IsCancelled());
}

TEST_F(StatusWindowTest, AnEscapeBeforeTheWindowOpensIsAskedAtOnce) {
  view_->escapeAtPoll = 1;
  ASSERT_TRUE(status_->Open());
  EXPECT_EQ(view_->questions, 1);
  EXPECT_TRUE(status_->IsCancelled());
}

TEST_F(StatusWindowTest, RedrawsArePacedButPhasesAndEndsShowAtOnce) {
  ASSERT_TRUE(status_->Open());
  const int opened = view_->shows;
  status_->SetRange(0, 1000);
  for (int i = 0; i < 500; ++i) {
    status_->SetText(1, "item " + std::to_string(i));
    status_->Step(0);
  }
  EXPECT_EQ(view_->shows, opened);  // no time passed: nothing redrawn
  // Exactly one interval is enough, as the window compares with >=.
  now_ += rlStatusWindow::kRedrawInterval;
  status_->Step(0);
  EXPECT_EQ(view_->shows, opened + 1);
  EXPECT_EQ(view_->last.line[1], "item 499");
  status_->SetText(0, "Next phase");
  EXPECT_EQ(view_->shows, opened + 2);
  // 501 steps are done, so these 499 reach 1000 of 1000; the clock has not moved, and only the
  // last step forces a draw.
  for (int i = 0; i < 499; ++i) status_->Step(0);
  EXPECT_EQ(view_->last.percent[0], "100%");  // the bar's end shows at once
  // A question brings the window up to date first.
  status_->SetText(1, "latest");
  view_->escapeAtPoll = view_->polls + 1;
  view_->answerYes = false;
  status_->PollEscape();
  EXPECT_EQ(view_->last.line[1], "latest");
}

TEST_F(StatusWindowTest, AClosedWindowShowsNothingAndAFailedOpenIsNotOpen) {
  status_->SetText(0, "closed");
  status_->SetRange(0, 4);
  status_->Step(0);
  EXPECT_EQ(view_->shows, 0);
  ASSERT_TRUE(status_->Open());
  EXPECT_EQ(status_->state().line[0], "");  // a fresh window
  status_->Close();
  status_->Close();
  // The second Close returned early, so the view was closed once.
  EXPECT_EQ(view_->closes, 1);
  view_->openFails = true;
  EXPECT_FALSE(status_->Open());
  EXPECT_FALSE(status_->IsOpen());
  EXPECT_FALSE(status_->IsCancelled());
  status_->ShowError("still shown");  // errors need no window
  EXPECT_EQ(view_->errors.back(), "still shown");
}

}  // namespace
