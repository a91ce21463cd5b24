/*
 * Checks the page base through a minimal page: how a caption list becomes two menus and a tool
 * bar, what an empty list gives, which controls the read-only switch locks, and the range of the
 * random helper. The page tests run on the fixture's window, which serves as the page host.
 */
#include "admin/ui/node_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "admin/ui/admin_icons.h"
#include "admin/ui/test_fixture.h"

namespace adminui {
namespace {

class ProbePage : public RNodeClientPanel {
 public:
  // Each caption becomes an action owned by the page, so the actions outlive the menus: the page's
  // members are destroyed before its child objects.
  ProbePage(QWidget* host, RPageHost& main, const QStringList& captions)
      : RNodeClientPanel(host, kNodeServer, 7, main) {
    QList<QAction*> list;
    for (const QString& c : captions) list << new QAction(AdminIcon(57), c, this);
    MergeActions(list, QStringLiteral("&Probe"), false);
  }
  bool Apply() override { return true; }
  void Restore() override { ++restores; }
  int restores = 0;
};

class NodePageTest : public WindowTest {};

TEST_F(NodePageTest, MergeActionsBuildsMenusAndToolBar) {
  ProbePage page(nullptr, *window, {"&Apply", "-", "&Connect"});
  ASSERT_TRUE(page.GetMainMenu() && page.GetPopupMenu() && page.GetToolBar());
  EXPECT_EQ(page.GetMainMenu()->title().toStdString(), "&Probe");
  EXPECT_EQ(page.GetMainMenu()->menuAction()->property("group").toInt(), 5);
  // Writes a list as one string, "|" for a separator and the text with ";" for any other action,
  // so that one comparison covers order, texts and separators.
  const auto kinds = [](const QList<QAction*>& actions) {
    std::string out;
    for (QAction* a : actions) out += a->isSeparator() ? "|" : a->text().toStdString() + ";";
    return out;
  };
  EXPECT_EQ(kinds(page.GetMainMenu()->actions()), "&Apply;|&Connect;");
  EXPECT_EQ(kinds(page.GetPopupMenu()->actions()), "&Apply;|&Connect;");
  // A separator first, then the actions without the "-" one.
  EXPECT_EQ(kinds(page.GetToolBar()->actions()), "|&Apply;&Connect;");
  EXPECT_EQ(page.GetToolBar()->windowTitle().toStdString(), "Probe");

  // Images off in the menus only: the tool bar keeps its icons.
  page.SetMenuImages(false);
  EXPECT_FALSE(page.GetMainMenu()->actions().first()->isIconVisibleInMenu());
  // Index 1, because index 0 is the bar's leading separator.
  EXPECT_FALSE(page.GetToolBar()->actions().at(1)->icon().isNull());
  page.SetMenuImages(true);
  EXPECT_TRUE(page.GetMainMenu()->actions().first()->isIconVisibleInMenu());
  page.PayloadReady(0);
  page.ChildrenChanged();
  // The base class sends both PayloadReady and ChildrenChanged to Restore, one call each.
  EXPECT_EQ(page.restores, 2);
}

// The leading separator of the tool bar is added only when there are actions, so all three stay
// empty.
TEST_F(NodePageTest, EmptyActionListGivesEmptyMenusAndNoSeparator) {
  ProbePage page(nullptr, *window, {});
  EXPECT_TRUE(page.GetMainMenu()->actions().isEmpty());
  EXPECT_TRUE(page.GetPopupMenu()->actions().isEmpty());
  EXPECT_TRUE(page.GetToolBar()->actions().isEmpty());
}

TEST_F(NodePageTest, ReadOnlyFormLocksEditsAndButtonsOnly) {
  QWidget form;
  auto* edit = new QLineEdit(&form);
  auto* button = new QPushButton(&form);
  auto* check = new QCheckBox(&form);
  auto* combo = new QComboBox(&form);
  combo->setEditable(true);
  SetFormReadOnly(form);
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(check->isEnabled());
  // The combo's inner edit is a QLineEdit too, and is left alone because its parent is the combo
  // box.
  EXPECT_FALSE(combo->lineEdit()->isReadOnly());
}

TEST(RandomTest, BelowZeroDrawsNothing) {
  SeedRandom();
  EXPECT_EQ(RandomBelow(0), 0);
  for (int i = 0; i < 100; ++i) {
    // Only the range is checked, as the seed differs from run to run.
    const int r = RandomBelow(64509);
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 64509);
  }
}

}  // namespace
}  // namespace adminui
