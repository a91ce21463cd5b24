/*
 * Drives the messages window through the main window of the fixture and the in-memory model. The
 * tests put messages straight into the model's store and call Tick themselves, so they need not
 * wait for the timer. They then compare the text blocks, the store, the clipboard, the recorded
 * requests or the saved setting.
 */
#include "admin/ui/messages_window.h"
#include "admin/ui/wizard_form.h"
#include "admin/ui/wizard_script.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "admin/ui/test_fixture.h"

namespace adminui {
namespace {

class MessagesWindowTest : public WindowTest {
 protected:
  RMessagesWindow& Window() { return *window->messagesWindow(); }
  std::vector<RSysopMes>& Messages() { return *model->GetMessages(); }
  // Message i has the text "m<i>" and session 40 + i, so an expected line shows which message it
  // came from. The office server's node makes it count as live, and time 0 gives the placeholder
  // time.
  RSysopMes Live(int i) {
    return RMemoryAdminModel::UserMessage("m" + std::to_string(i), "Anna", "main", "office", 40 + i,
                                          Find(Root(), "office"), 0);
  }
  std::string Line(int block) { return Window().view()->document()->findBlockByNumber(block).text().toStdString(); }
  // An empty document still has one block, so an empty view is reported as 0 here.
  int Lines() { return Window().shownCount() == 0 ? 0 : Window().view()->document()->blockCount(); }
};

TEST_F(MessagesWindowTest, ShowsThreeLinesPerMessage) {
  Messages().push_back(RMemoryAdminModel::UserMessage("from file", "Bob", "pub", "old", 3, 0, 0));
  Window().Tick();
  EXPECT_FALSE(Window().HasNewMessages());  // read back from the file
  Messages().push_back(Live(1));
  Window().Tick();
  EXPECT_TRUE(Window().HasNewMessages());
  EXPECT_EQ(Lines(), 6);
  EXPECT_EQ(Line(0), "??? ??????? ??:??:?? - pub - old");
  EXPECT_EQ(Line(1), "Bob (3): \"from file\"");
  EXPECT_EQ(Line(2), "");
  // Block 4 is the second line of message 1: 1 * 3 + 1.
  EXPECT_EQ(Line(4), "Anna (41): \"m1\"");
}

TEST_F(MessagesWindowTest, KeepsFewerThanAThousandLines) {
  for (int i = 0; i < 333; ++i) Messages().push_back(Live(i));
  Window().Tick();
  EXPECT_EQ(Window().shownCount(), 333);
  Messages().push_back(Live(333));
  Window().Tick();
  // 334 messages would need 1002 lines, so m0 is dropped from the view and the store, and m1 moves
  // up to block 1. The last message, number 332, then has its second line in block 332 * 3 + 1 =
  // 997.
  EXPECT_EQ(Window().shownCount(), 333);
  EXPECT_EQ(Messages().size(), 333u);
  EXPECT_EQ(Lines(), 999);
  EXPECT_EQ(Line(1), "Anna (41): \"m1\"");
  EXPECT_EQ(Line(997), "Anna (373): \"m333\"");
}

TEST_F(MessagesWindowTest, CutTakesWholeMessages) {
  for (int i = 0; i < 4; ++i) Messages().push_back(Live(i));
  Window().Tick();
  // From the middle of message 1 into the middle of message 2.
  QTextCursor c(Window().view()->document());
  c.setPosition(Window().view()->document()->findBlockByNumber(4).position() + 2);
  c.setPosition(Window().view()->document()->findBlockByNumber(6).position() + 3, QTextCursor::KeepAnchor);
  Window().view()->setTextCursor(c);
  Window().Cut();
  EXPECT_EQ(Window().shownCount(), 2);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1].line, "m3");
  // m0 and m3 remain; m3 has moved from blocks 9 to 11 up to blocks 3 to 5.
  EXPECT_EQ(Lines(), 6);
  EXPECT_EQ(Line(4), "Anna (43): \"m3\"");
  EXPECT_TRUE(QApplication::clipboard()->text().contains("Anna (41): \"m1\"\n"));
  // Cutting the last message keeps the layout for the next one.
  c.setPosition(Window().view()->document()->findBlockByNumber(4).position());
  Window().view()->setTextCursor(c);
  Window().Cut();
  Messages().push_back(Live(9));
  Window().Tick();
  // A line break too many or too few after the cut at the end would change this count or move m9
  // away from block 4.
  EXPECT_EQ(Lines(), 6);
  EXPECT_EQ(Line(4), "Anna (49): \"m9\"");
}

TEST_F(MessagesWindowTest, ReplySendsTheTrimmedAnswerAndBlanksSendNothing) {
  Messages().push_back(Live(1));
  Window().Tick();
  QTextCursor c(Window().view()->document());
  c.setPosition(Window().view()->document()->findBlockByNumber(1).position());
  Window().view()->setTextCursor(c);
  // The caret stays in message 0 after the first reply, so both rounds answer the same sender.
  for (const char* answer : {"  see you  ", "   "}) {
    dialogs.script = [&](QDialog& d) {
      TypeAnswer(static_cast<RWizardForm&>(d), answer);
      return static_cast<int>(kYes);
    };
    model->requests.clear();
    Window().Reply();
    const std::string trimmed = QString(answer).trimmed().toStdString();
    if (trimmed.empty())
      EXPECT_TRUE(model->requests.empty());
    else
      EXPECT_EQ(model->requests, std::vector<std::string>{"message " + std::to_string(Find(Root(), "office")) +
                                                          " 41 " + trimmed});
  }
  // The script set in the loop refers to the loop's variable, so it has to be replaced before
  // another dialog opens.
  dialogs.script = [](QDialog& d) {
    TypeAnswer(static_cast<RWizardForm&>(d), "maintenance at noon");
    return static_cast<int>(kYes);
  };
  model->requests.clear();
  Window().Broadcast();
  EXPECT_EQ(model->requests, std::vector<std::string>{"message 0 -1 maintenance at noon"});
  EXPECT_EQ(dialogs.execs.back().toStdString(), "TWizardForm");
}

TEST_F(MessagesWindowTest, PlaceIsKept) {
  Window().setGeometry(120, 130, 300, 320);
  // The place is written by the destructor, so the setting can be read only after the window is
  // gone.
  window.reset();
  EXPECT_EQ(settings.ReadString("MessageView"), "120|130|300|320");
}

}  // namespace
}  // namespace adminui
