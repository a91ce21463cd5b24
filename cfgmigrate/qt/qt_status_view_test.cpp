/*
 * Runs the real Qt window under rlStatusWindow, with message boxes answered by the test instead of
 * a person. The fixture's box runner notes what each box would show and returns the next queued
 * answer, so nothing waits for input. The tests check the drawn layout, the cancel question,
 * errors after the window closed and a whole conversion. The application is made by the view
 * itself, which lets the tests also check that it is removed again.
 */
#include "cfgmigrate/qt/qt_status_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <fstream>

#include "cfgmigrate/convert_class.h"
#include "platform/test_folder.h"

namespace {

// What a box showed, and the answer given.
struct Box {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool defaultIsNo = false;
};

// The platform variable has to be set before Open, since Qt reads it when the application is made.
class QtStatusViewTest : public ::testing::Test {
 protected:
  QtStatusViewTest() {
    // Headless unless a display is asked for (the snapshot run uses xcb).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto view = std::make_unique<QtStatusView>([this](QMessageBox& box) {
      boxes_.push_back({box.windowTitle(), box.text(), box.icon(),
                        box.defaultButton() != nullptr &&
                            static_cast<QAbstractButton*>(box.defaultButton()) == box.button(QMessageBox::No)});
      // With no answer queued the runner returns Ok, which AskCancel takes as a no because it
      // accepts only Yes.
      QMessageBox::StandardButton answer = answers_.empty() ? QMessageBox::Ok : answers_.front();
      if (!answers_.empty()) answers_.erase(answers_.begin());
      return answer;
    });
    // status_ owns the view from here on; view_ is only a way to look at it and is valid as long
    // as status_ lives.
    view_ = view.get();
    // Every change is drawn at once: the clock jumps a second per reading.
    status_ = std::make_unique<rlStatusWindow>(std::move(view), [this] { return now_ += std::chrono::seconds(1); });
  }

  // Needs an open window, as window() is null otherwise. The texts are those on the labels, so
  // long lines come back shortened.
  std::vector<QString> LabelTexts() const {
    std::vector<QString> texts;
    for (QLabel* label : view_->window()->findChildren<QLabel*>()) texts.push_back(label->text());
    return texts;
  }
  // sendEvent goes through the application's event filters before it returns, so the flag is set
  // at once and the window needs no focus.
  void PressEscape() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view_->window(), &press);
  }

  std::chrono::steady_clock::time_point now_{};
  std::vector<Box> boxes_;
  std::vector<QMessageBox::StandardButton> answers_;
  QtStatusView* view_ = nullptr;
  // Declared last so that it is destroyed first: the clock and the box runner inside it use the
  // members above through this.
  std::unique_ptr<rlStatusWindow> status_;
};

TEST_F(QtStatusViewTest, TheWindowShowsTheStateWithNothingCutOffOrOverlapping) {
  ASSERT_TRUE(status_->Open());
  QWidget* window = view_->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->windowFlags() & Qt::Tool);

  status_->SetText(0, "Reading v2 INI File Users/Groups");
  status_->SetText(1, "reading users data (12/40) of a domain whose name is far too long to be shown whole");
  // Two steps of 4 must show as 50% and, below, three steps of 9 as 33%, rounded down from 33.3.
  status_->SetRange(0, 4);
  status_->Step(0);
  status_->Step(0);
  status_->SetRange(1, 9);
  for (int i = 0; i < 3; ++i) status_->Step(1);

  const std::vector<QString> texts = LabelTexts();
  auto has = [&](const QString& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  for (const char* want : {"Reading v2 INI File Users/Groups", "task", "overall", "50%", "33%", "Press ESCAPE to cancel"}) {
    EXPECT_TRUE(has(want)) << want;
  }

  // The long item is shortened with an ellipsis, not cut at the edge.
  auto elided = std::find_if(texts.begin(), texts.end(), [](const QString& t) { return t.contains(QChar(0x2026)); });
  ASSERT_NE(elided, texts.end());
  // The shortening is done in the middle, so the start of the text must survive.
  EXPECT_TRUE(elided->startsWith("reading users data"));
  const auto bars = window->findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 2);
  // The bars come in the order they were created, so 0 is the task bar and 1 the overall bar.
  EXPECT_EQ(bars[0]->value(), 2);
  EXPECT_EQ(bars[0]->maximum(), 4);
  EXPECT_EQ(bars[1]->value(), 3);

  // Every part inside the window, each text wholly inside its label, and no
  // two parts on top of each other.
  const QRect inside = window->contentsRect();
  // Every label and bar has the window as its direct parent, the layouts being no widgets, so this
  // list holds all the parts to compare.
  const auto parts = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* part : parts) {
    SCOPED_TRACE(part->metaObject()->className());
    EXPECT_TRUE(part->isVisible());
    EXPECT_TRUE(inside.contains(part->geometry())) << part->geometry().x() << "," << part->geometry().y();
    if (auto* label = qobject_cast<QLabel*>(part); label != nullptr) {
      // A label cuts off text that is wider than its contents without any notice, so the text is
      // measured with the label's own font.
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()) << label->text().toStdString();
      EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height());
    }
    for (QWidget* other : parts) {
      if (other != part) {
        EXPECT_FALSE(part->geometry().intersects(other->geometry()));
      }
    }
  }
  if (QScreen* screen = window->screen(); screen != nullptr) {
    // A distance of up to 2 is allowed, since the centres are whole pixels and halving an even
    // size rounds.
    EXPECT_LE((window->geometry().center() - screen->geometry().center()).manhattanLength(), 2);
  }

  // Looked at by a person: the snapshot goes where VELTO_SNAPSHOT_DIR says.
  const QString folder = qEnvironmentVariable("VELTO_SNAPSHOT_DIR");
  if (!folder.isEmpty()) {
    EXPECT_TRUE(window->grab().save(folder + "/cfgmigrate-status.png"));
  }
  status_->Close();
  EXPECT_EQ(view_->window(), nullptr);
}

// Follows the question through both answers: no Escape asks nothing, No lets the conversion go on,
// and Yes cancels it for good.
TEST_F(QtStatusViewTest, EscapeAsksWithNoAsTheDefault) {
  ASSERT_TRUE(status_->Open());
  EXPECT_FALSE(status_->IsCancelled());
  EXPECT_TRUE(boxes_.empty());
  answers_ = {QMessageBox::No};
  PressEscape();
  EXPECT_FALSE(status_->IsCancelled());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "Cancel?");
  EXPECT_EQ(boxes_[0].text, "Are you sure you want to cancel?");
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Question);
  EXPECT_TRUE(boxes_[0].defaultIsNo);
  EXPECT_FALSE(status_->IsCancelled());  // no new Escape, no new question
  answers_ = {QMessageBox::Yes};
  PressEscape();
  EXPECT_TRUE(status_->IsCancelled());
  // Once cancelled, the answer is remembered: this call must not ask again, which the count of 2
  // boxes below confirms.
  EXPECT_TRUE(status_->IsCancelled());
  EXPECT_EQ(boxes_.size(), 2u);
  status_->Close();
}

// After Close there is no application, so ShowError has to make one for its box and remove it
// afterwards.
TEST_F(QtStatusViewTest, ErrorsShowAlsoAfterTheWindowClosed) {
  ASSERT_TRUE(status_->Open());
  status_->Close();
  EXPECT_EQ(QApplication::instance(), nullptr);  // the view's own application went with it
  status_->ShowError("Error converting v2 INI data");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "Conversion Error");
  EXPECT_EQ(boxes_[0].text, "Error converting v2 INI data");
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(QApplication::instance(), nullptr);
}

// Uses a small old file with one switch and one user. The conversion opens and closes the window
// itself, so the test never calls Open, and a clean run must show no box at all.
TEST_F(QtStatusViewTest, AConversionRunsThroughTheWindow) {
  plat::TestFolder folder;
  std::ofstream(folder.File("old.ini")) << "[GLOBAL]\nSecurity=on\n[USER=anna]\nPassword=x\n";
  rlConvertClass conversion(*status_, folder.File("old.ini"), folder.File("VeltoDaemon.ini"));
  EXPECT_EQ(conversion.Convert(), 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(view_->window(), nullptr);
}

}  // namespace
