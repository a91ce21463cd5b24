/*
 * Drives the box without waiting: Tick is called by hand in place of the timer, and sizes are read
 * straight after construction because LayOut has already placed the children. The cases cover a
 * count-down to its end, counts that start none, and short and very long texts.
 */
#include "admin/ui/timed_message_box.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "common/desktop/test_application.h"

namespace adminui {
namespace {

class TimedMessageBoxTest : public ::testing::Test {
 protected:
  // Qt needs its application object before the first widget is built.
  void SetUp() override { desktop::TestApplication(); }
};

TEST_F(TimedMessageBoxTest, CountsDownAndClosesAtZero) {
  RTimedMessageBox box(QStringLiteral("Unable to find server\nnowhere."), MessageKind::kError, 4);
  box.show();
  EXPECT_EQ(box.windowTitle().toStdString(), "Error");
  ASSERT_TRUE(box.secondsLabel()->isVisible());
  std::vector<std::string> shown{box.secondsLabel()->text().toStdString()};
  // Three steps take 4 down to 1 with the box still open; the fourth, after the loop, reaches 0
  // and accepts.
  for (int i = 0; i < 3; ++i) {
    box.Tick();
    shown.push_back(box.secondsLabel()->text().toStdString());
    EXPECT_TRUE(box.isVisible());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"4", "3", "2", "1"}));
  box.Tick();
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST_F(TimedMessageBoxTest, ZeroSecondsStaysWithoutCountDown) {
  // Both values fail the test for at least one second, so neither the label nor the timer starts.
  for (int seconds : {0, -3}) {
    RTimedMessageBox box(QStringLiteral("Lost connection"), MessageKind::kInformation, seconds);
    box.show();
    EXPECT_FALSE(box.secondsLabel()->isVisible()) << seconds;
    EXPECT_EQ(box.windowTitle().toStdString(), "Information");
    desktop::DrainEvents();
    EXPECT_TRUE(box.isVisible()) << seconds;
    box.close();
  }
}

TEST_F(TimedMessageBoxTest, SizesItselfToTheText) {
  RTimedMessageBox small(QStringLiteral("Hi"), MessageKind::kWarning, 0);
  EXPECT_EQ(small.windowTitle().toStdString(), "Warning");
  EXPECT_GE(small.width(), 140);
  EXPECT_GE(small.height(), 55);

  // 2000 characters, enough to force many wrapped lines.
  const QString longText = QString(QStringLiteral("word ")).repeated(400);
  RTimedMessageBox large(longText, MessageKind::kWarning, 4);
  // The allowance of 4 below covers the 2 pixels LayOut adds to the measured width.
  const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
  // Wraps at half the screen: never much wider, and taller than one line.
  EXPECT_LE(large.messageLabel()->width(), half + 4);
  EXPECT_GT(large.messageLabel()->height(), 3 * QFontMetrics(large.messageLabel()->font()).height());
  EXPECT_GT(large.height(), large.messageLabel()->geometry().bottom());
  // The count-down sits inside the box, below the text.
  EXPECT_TRUE(large.rect().contains(large.secondsLabel()->geometry()));
  EXPECT_GT(large.secondsLabel()->y(), large.messageLabel()->geometry().bottom());
}

}  // namespace
}  // namespace adminui
