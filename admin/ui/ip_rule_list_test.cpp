/*
 * Drives the rule list through its commands and controls without a page or server behind it. The
 * tests fill the list with SetRules, act as the administrator would, and then compare Rules() with
 * the expected order and the number of change callbacks with the expected count. Several tests run
 * their cases in turn on one list, so a case starts from what the one before it left.
 */
#include "admin/ui/ip_rule_list.h"

#include <gtest/gtest.h>

#include <QItemDelegate>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "common/desktop/test_application.h"

namespace adminui {
namespace {

using Rules = std::vector<std::string>;

// Holds a rule list and a counter of its change callbacks; GoogleTest builds a new fixture for
// each test, so the counter starts at 0.
class IpRuleListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop::TestApplication();
    rules.SetOnModified([this] { ++changes; });
  }
  // Making a row current also selects it, which Remove and the moves require.
  void Select(int row) { rules.list()->setCurrentItem(rules.list()->topLevelItem(row)); }
  // Fills in the edit group without adding the rule; a test calls Add() itself.
  void Type(const char* rule, bool allow) {
    (allow ? rules.allowRadio() : rules.denyRadio())->setChecked(true);
    rules.ruleEdit()->setText(QString::fromUtf8(rule));
  }

  // Members are built in the order they are declared, and a QWidget cannot be created without an
  // application object.
  QApplication& app_ = desktop::TestApplication();  // before the widget
  RIpRuleList rules{nullptr};
  int changes = 0;
};

TEST_F(IpRuleListTest, FillingShowsOnlyWellFormedRulesAndCollectsThemInOrder) {
  struct Case {
    std::string text;
    const char* address;  // nullptr: not shown
    const char* access;
  } cases[] = {
      {"A|10.0.0.1", "10.0.0.1", "Allow"},
      {"D| 192.168.*.* ", "192.168.*.*", "Deny"},
      {"D|10.0.0.1|x", "10.0.0.1", "Deny"},  // further fields ignored
      {"a|10.0.0.2", nullptr, nullptr},     // the access letter is upper case only
      {"X|10.0.0.3", nullptr, nullptr},
      {"A", nullptr, nullptr},
      {"", nullptr, nullptr},
      {" A |host.example.com", "host.example.com", "Allow"},
  };
  Rules texts;
  for (const Case& c : cases) texts.push_back(c.text);
  rules.SetRules(texts);
  Rules expected;
  int row = 0;
  // row advances for the shown cases alone, so a malformed text that did get a row would shift the
  // later comparisons or break the final count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.address) continue;
    QTreeWidgetItem* item = rules.list()->topLevelItem(row++);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0).toStdString(), c.address);
    EXPECT_EQ(item->text(1).toStdString(), c.access);
    expected.push_back(std::string(c.access[0] == 'A' ? "A|" : "D|") + c.address);
  }
  EXPECT_EQ(rules.list()->topLevelItemCount(), row);
  EXPECT_EQ(rules.Rules(), expected) << "malformed rules are dropped by the next collection";
  EXPECT_EQ(changes, 0) << "filling is no change";
}

TEST_F(IpRuleListTest, AddPutsTheRuleOnTopAndMovesKeepTheAdministratorsOrder) {
  rules.SetRules({"A|10.0.0.1", "D|*"});
  // The text is blanks alone, so trimming leaves nothing and Add() must neither insert a row nor
  // report a change.
  Type("  ", true);
  rules.UpdateActions();
  EXPECT_FALSE(rules.addButton()->isEnabled()) << "nothing to add";
  rules.Add();
  EXPECT_EQ(changes, 0);

  Type(" 192.168.1.1-192.168.1.9 ", true);
  EXPECT_TRUE(rules.addButton()->isEnabled());
  rules.Add();
  EXPECT_EQ(rules.Rules(), (Rules{"A|192.168.1.1-192.168.1.9", "A|10.0.0.1", "D|*"}));
  EXPECT_TRUE(rules.ruleEdit()->text().isEmpty());
  EXPECT_EQ(rules.list()->currentItem(), rules.list()->topLevelItem(0));
  EXPECT_EQ(changes, 1);
  Type("10.0.0.1", false);
  rules.Add();  // duplicates are the administrator's choice
  EXPECT_EQ(rules.Rules().front(), "D|10.0.0.1");
  EXPECT_EQ(rules.Rules().size(), 4u);

  // Up and down buttons follow the selection; moves carry address and access.
  struct Move {
    int select;
    bool up;
    Rules after;
    bool upEnabled, downEnabled;  // before the move
  } moves[] = {
      {0, false, {"A|192.168.1.1-192.168.1.9", "D|10.0.0.1", "A|10.0.0.1", "D|*"}, false, true},
      {3, true, {"A|192.168.1.1-192.168.1.9", "D|10.0.0.1", "D|*", "A|10.0.0.1"}, true, false},
      {1, true, {"D|10.0.0.1", "A|192.168.1.1-192.168.1.9", "D|*", "A|10.0.0.1"}, true, true},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.select);
    Select(m.select);
    rules.UpdateActions();
    EXPECT_EQ(rules.upButton()->isEnabled(), m.upEnabled);
    EXPECT_EQ(rules.downButton()->isEnabled(), m.downEnabled);
    const int before = changes;
    m.up ? rules.MoveUp() : rules.MoveDown();
    EXPECT_EQ(rules.Rules(), m.after);
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(rules.list()->indexOfTopLevelItem(rules.list()->currentItem()), m.select + (m.up ? -1 : 1))
        << "the moved rule stays selected";
  }
  // At the ends nothing moves and nothing changes.
  Select(0);
  const int before = changes;
  rules.MoveUp();
  Select(3);
  rules.MoveDown();
  EXPECT_EQ(changes, before);
  // Clearing the selection leaves row 3 current, so this shows that the buttons follow the
  // selection and not the current row alone.
  rules.list()->clearSelection();
  rules.UpdateActions();
  EXPECT_FALSE(rules.upButton()->isEnabled());
  EXPECT_FALSE(rules.downButton()->isEnabled());
  EXPECT_FALSE(rules.removeButton()->isEnabled());
}

TEST_F(IpRuleListTest, RemoveTakesTheRuleBackIntoTheEditGroup) {
  rules.SetRules({"A|one", "D|two", "A|three"});
  // Row 2 is the last one, so no row follows it and the selection must fall back to "two".
  Select(2);
  rules.Remove();
  EXPECT_EQ(rules.ruleEdit()->text(), "three");
  EXPECT_TRUE(rules.allowRadio()->isChecked());
  EXPECT_EQ(rules.list()->currentItem()->text(0), "two") << "the new last rule is selected";
  EXPECT_EQ(changes, 1);
  Select(0);
  rules.Remove();
  EXPECT_EQ(rules.ruleEdit()->text(), "one");
  EXPECT_EQ(rules.list()->currentItem()->text(0), "two");
  // No Select() is needed: the removal before it left "two" selected.
  rules.Remove();
  EXPECT_EQ(rules.ruleEdit()->text(), "two");
  EXPECT_TRUE(rules.denyRadio()->isChecked());
  EXPECT_EQ(rules.list()->topLevelItemCount(), 0);
  rules.Remove();  // nothing selected
  // Three rules were removed; the fourth call found no row and must not be counted.
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(rules.Rules().empty());
  // Added again, the rule is back with its access.
  rules.Add();
  EXPECT_EQ(rules.Rules(), (Rules{"D|two"}));
}

TEST_F(IpRuleListTest, InPlaceEditIsTrimmedAndCountsAsAChange) {
  rules.SetRules({"D|10.0.0.1", "A|host"});
  struct Case {
    const char* typed;
    const char* shown;
    bool change;
  } cases[] = {
      {" 10.0.0.2 ", "10.0.0.2", true},
      {"10.0.0.2", "10.0.0.2", false},  // the same text again
      {"name\\", "name", true},         // a trailing backslash goes when longer than three
      {"ab\\", "ab\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const int before = changes;
    // Setting the text from outside raises the same signal as a finished in-place edit, so it goes
    // through Edited().
    rules.list()->topLevelItem(0)->setText(0, QString::fromUtf8(c.typed));
    EXPECT_EQ(rules.list()->topLevelItem(0)->text(0).toStdString(), c.shown);
    EXPECT_EQ(changes, before + (c.change ? 1 : 0));
  }
  EXPECT_EQ(rules.Rules(), (Rules{"D|ab\\", "A|host"}));
}

TEST_F(IpRuleListTest, ReadOnlyChangesNothing) {
  rules.SetRules({"D|a", "A|b"});
  rules.SetReadOnly(true);
  // Setting text from code works on a read-only box too, so Add() has a rule to add and is held
  // back by the read-only state alone.
  Type("c", true);
  // With row 1 of 2 selected, Remove() and MoveUp() would both have something to do if the list
  // were not read-only.
  Select(1);
  rules.UpdateActions();
  for (QPushButton* b : {rules.addButton(), rules.removeButton(), rules.upButton(), rules.downButton()})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  rules.Add();
  rules.Remove();
  rules.MoveUp();
  EXPECT_EQ(rules.Rules(), (Rules{"D|a", "A|b"}));
  EXPECT_EQ(changes, 0);
}

TEST_F(IpRuleListTest, ColumnWidthsHaveAFloor) {
  rules.SetColumnWidths({5, 300});
  EXPECT_EQ(rules.ColumnWidths(), (std::vector<int>{20, 300}));
  // One width for two columns: the first changes, and the 300 set before must remain.
  rules.SetColumnWidths({90});
  EXPECT_EQ(rules.ColumnWidths(), (std::vector<int>{90, 300}));
}

}  // namespace
}  // namespace adminui
