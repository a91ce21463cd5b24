/*
 * Drives the two lists and their wizards without a user. Script queues one answer per expected
 * dialog; the recording dialogs hand each wizard step to a function that notes what the step
 * showed, types the queued text and returns the queued button. The tests then compare the stored
 * entries, the steps shown, the error messages and the number of modified callbacks. Since one
 * widget serves a whole test, entries and the change count carry on from one part to the next.
 */
#include "admin/ui/path_link_lists.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <deque>

#include "admin/ui/recording_dialogs.h"
#include "admin/ui/wizard_form.h"
#include "admin/ui/wizard_script.h"
#include "common/desktop/test_application.h"
#include "platform/drive_table.h"
#include "admin/ui/setup_page_kit.h"

namespace adminui {
namespace {

using Entries = std::vector<std::string>;

// One answered wizard step: what the administrator types (nullptr: leaves
// the shown answer) and the button.
struct Answer {
  const char* typed;
  int result;
};

class PathLinkListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop::TestApplication();
    lists.SetOnModified([this] { ++changes; });
    dialogs.script = [this](QDialog& d) {
      // The cast holds while wizard steps are the only dialogs opened; the test that also opens
      // folder pickers installs its own function.
      auto& form = static_cast<RWizardForm&>(d);
      // Recorded before anything is typed, so the answer noted is the one the step offered.
      shown.push_back({form.windowTitle().toStdString(), form.editArea()->text().toStdString(),
                       !form.browseButton()->isHidden(), !form.previousButton()->isHidden()});
      // Running out of answers cancels, which ends a wizard that keeps asking after a refusal
      // instead of looping for good.
      if (answers.empty()) return static_cast<int>(kCancel);
      const Answer a = answers.front();
      answers.pop_front();
      if (a.typed) TypeAnswer(form, QString::fromUtf8(a.typed));
      return a.result;
    };
  }
  void Script(std::initializer_list<Answer> steps) {
    answers.assign(steps.begin(), steps.end());
    // Clearing the records here lets each check count steps and messages from its own run only.
    shown.clear();
    dialogs.messages.clear();
  }
  std::vector<std::string> ErrorTexts() const {
    std::vector<std::string> texts;
    // Only the first 40 characters are kept, so the expected texts in the tests are beginnings cut
    // at that length.
    for (const auto& m : dialogs.messages) texts.push_back(m.text.left(40).toStdString());
    return texts;
  }

  struct Shown {
    std::string title, answer;
    bool browse, previous;
  };
  QApplication& app_ = desktop::TestApplication();  // before the widget
  // Declared before lists, which holds a reference to it, so it is built earlier and destroyed
  // later.
  RRecordingDialogs dialogs;
  RPathLinkLists lists{nullptr, dialogs};
  std::deque<Answer> answers;
  std::vector<Shown> shown;
  // Number of modified callbacks since the test began; Script does not reset it.
  int changes = 0;
};

TEST_F(PathLinkListsTest, MappingWizardChecksAndNormalisesEachStep) {
  const std::string bad = "Please specify a valid, existing, full, ";
  const std::string badTarget = "Please specify a path to map to. This ca";
  // A null target marks a case refused at the first step, and a null name one refused at the
  // second. In the third case the spaces go by trimming, the last slash by the path check, and
  // "sub\name" is cut to "sub".
  struct Case {
    const char* physical;
    const char* target;
    const char* name;
    std::string stored;    // empty: refused at the step of the error
    std::string error;
  } cases[] = {
      {"C:", "%HOME%", "pub", "C:\\|%HOME%|pub", ""},
      {"C:\\Data\\", "D:\\Users\\%USER%", "docs", "C:\\Data|D:\\Users\\%USER%|docs", ""},
      {" /srv/ftp/pub/ ", "%home%\\x", "sub\\name", "/srv/ftp/pub|%home%\\x|sub", ""},
      {"\\\\host\\share", "/home/ftp", "a/b\\c", "\\\\host\\share|/home/ftp|a", ""},
      {"Data", nullptr, nullptr, "", bad},
      {"%HOME%\\x", nullptr, nullptr, "", bad},  // the physical path is no home path
      {"C:\\x", "relative", nullptr, "", badTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.physical);
    RPathLinkLists::Entry entry;
    if (c.stored.empty()) {
      // The refused answer is shown again; Cancel then leaves everything.
      if (c.target) Script({{c.physical, kYes}, {c.target, kYes}});
      else Script({{c.physical, kYes}});
      EXPECT_FALSE(lists.RunMappingWizard(entry));
      ASSERT_EQ(ErrorTexts(), std::vector<std::string>{c.error});
      // The last step shown is the repeat after the refusal, where the empty script cancelled, so
      // it must offer the refused text.
      EXPECT_EQ(shown.back().answer, c.target ? c.target : c.physical);
      // In the last case the first step had already accepted "C:\x", and even so nothing reaches
      // the caller's entry.
      EXPECT_TRUE(entry[0].isEmpty());
      continue;
    }
    Script({{c.physical, kYes}, {c.target, kYes}, {c.name, kYes}});
    ASSERT_TRUE(lists.RunMappingWizard(entry));
    EXPECT_EQ((entry[0] + '|' + entry[1] + '|' + entry[2]).toStdString(), c.stored);
    EXPECT_TRUE(dialogs.messages.empty());
  }
}

TEST_F(PathLinkListsTest, WizardStepsShowTheirButtonsAndPreviousDropsOrKeepsAnswers) {
  lists.SetBrowse(true);
  RPathLinkLists::Entry entry{"C:\\old", "%HOME%\\old", "old"};
  // Step 2's typed answer is dropped by Previous; step 3's is kept (cut).
  Script({{"C:\\new", kYes}, {"%HOME%\\typed", kNo}, {nullptr, kYes}, {nullptr, kYes}, {"x/y", kNo},
          {nullptr, kYes}, {nullptr, kYes}});
  // Seven answers cover three steps because Previous is pressed twice. The first time leads from
  // step 2 to step 1, the second from step 3 to step 2.
  ASSERT_TRUE(lists.RunMappingWizard(entry));
  std::vector<std::string> titles, answersShown;
  for (const Shown& s : shown) titles.push_back(s.title), answersShown.push_back(s.answer);
  EXPECT_EQ(titles, (std::vector<std::string>{"Virtual path mapping - step 1", "Virtual path mapping - step 2",
                                              "Virtual path mapping - step 1", "Virtual path mapping - step 2",
                                              "Virtual path mapping - step 3", "Virtual path mapping - step 2",
                                              "Virtual path mapping - step 3"}));
  // The fourth entry is the old target, not "%HOME%\typed", since step 2 drops its answer on
  // Previous. The last one is "x", as step 3 keeps "x/y" after cutting it.
  EXPECT_EQ(answersShown, (std::vector<std::string>{"C:\\old", "%HOME%\\old", "C:\\new", "%HOME%\\old", "old",
                                                    "%HOME%\\old", "x"}));
  EXPECT_EQ((entry[0] + '|' + entry[1] + '|' + entry[2]).toStdString(), "C:\\new|%HOME%\\old|x");
  EXPECT_TRUE(shown[0].browse && !shown[0].previous);
  EXPECT_TRUE(shown[1].browse && shown[1].previous);
  EXPECT_TRUE(!shown[4].browse && shown[4].previous);

  // The link wizard: an empty folder means every folder; no browse away
  // from the local server.
  lists.SetBrowse(false);
  RPathLinkLists::Entry link;
  // The name "a/b" is cut to "a", while the relative destination is stored as typed because that
  // step uses Check::kNone.
  Script({{"", kYes}, {"a/b", kYes}, {"..\\target", kYes}});
  ASSERT_TRUE(lists.RunLinkWizard(link));
  EXPECT_EQ((link[0] + '|' + link[1] + '|' + link[2]).toStdString(), "|a|..\\target");
  EXPECT_FALSE(shown[0].browse || shown[2].browse);
  // A relative folder is refused at the first step, and the wizard is then cancelled by the empty
  // script. The link keeps its earlier values, which the last check of this test relies on.
  Script({{"Data", kYes}});
  EXPECT_FALSE(lists.RunLinkWizard(link));
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Please specify a valid, existing, full, "});
  // Cancel on the last step changes nothing.
  Script({{"%HOME%", kYes}, {"n", kYes}, {"d", kCancel}});
  EXPECT_FALSE(lists.RunLinkWizard(link));
  EXPECT_EQ((link[0] + '|' + link[1] + '|' + link[2]).toStdString(), "|a|..\\target");
}

// Host folders typed or picked in both wizards are stored in the server's
// drive form; where the drive table is not known they are refused with
// the form to give and asked again. Each picker says what it picks.
TEST_F(PathLinkListsTest, HostFoldersInBothWizardsTakeTheDriveFormOrAreAskedAgain) {
  const plat::DriveTable drives = plat::DriveTable::Parse("C=/;D=/srv/ftp");
  const plat::DriveTable* known = &drives;
  // The function refers to the variable known, not to its present value, so the test can take the
  // drive table away later without setting the forms again.
  lists.SetFolderForms([&](ServedFolderKind kind) {
    return FolderForm{[&known, kind](const QString& typed) {
                        const RServedFolder j = ServedFolder(typed.toStdString(), known, kind);
                        return RFolderForm{j.ok, QString::fromStdString(j.path), QString::fromStdString(j.problem)};
                      },
                      FolderPickerTitle(kind)};
  });
  RPathLinkLists::Entry link;
  // By this table "/srv/ftp/pub/" lies under both C and D, and the closer root gives "D:\pub".
  Script({{"/srv/ftp/pub/", kYes}, {"tolink", kYes}, {"/srv/ftp/data", kYes}});
  ASSERT_TRUE(lists.RunLinkWizard(link));
  EXPECT_EQ((link[0] + '|' + link[1] + '|' + link[2]).toStdString(), "D:\\pub|tolink|D:\\data");
  RPathLinkLists::Entry mapping;
  Script({{"/srv/ftp/pub", kYes}, {"/home/bob", kYes}, {"pub", kYes}});
  ASSERT_TRUE(lists.RunMappingWizard(mapping));
  // "/home/bob" lies under C alone, whose root is "/", hence "C:\home\bob".
  EXPECT_EQ((mapping[0] + '|' + mapping[1] + '|' + mapping[2]).toStdString(), "D:\\pub|C:\\home\\bob|pub");
  EXPECT_TRUE(dialogs.messages.empty());

  // A remote server: the host folder is refused, shown again, and a drive
  // path then taken; a relative destination stays as typed.
  known = nullptr;
  // Four answers for three steps, as the first step is asked twice.
  Script({{"/srv/ftp/pub", kYes}, {"D:\\pub", kYes}, {"tolink", kYes}, {"..\\up", kYes}});
  ASSERT_TRUE(lists.RunLinkWizard(link));
  EXPECT_EQ((link[0] + '|' + link[1] + '|' + link[2]).toStdString(), "D:\\pub|tolink|..\\up");
  // The single message comes from the folder form; the path check before it accepts
  // "/srv/ftp/pub".
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].text.indexOf("folder a link shows in"), -1) << dialogs.messages[0].text.toStdString();
  EXPECT_EQ(shown[1].answer, "/srv/ftp/pub") << "the refused answer is shown again";
  // This time the destination is refused, and the fourth answer cancels the repeated step.
  Script({{"C:\\x", kYes}, {"n", kYes}, {"/srv/x", kYes}, {nullptr, kCancel}});
  EXPECT_FALSE(lists.RunLinkWizard(link));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].text.indexOf("destination of a link"), -1) << dialogs.messages[0].text.toStdString();

  // The pickers' titles.
  lists.SetBrowse(true);
  known = &drives;
  std::vector<QString> titles;
  // Browse opens a picker through the same dialogs, so this function is entered again while the
  // wizard step is still open. The picker's title is noted and the picker rejected.
  dialogs.script = [&](QDialog& d) {
    if (auto* form = dynamic_cast<RWizardForm*>(&d)) {
      if (titles.size() < 2 && !form->browseButton()->isHidden()) form->Browse();
      // The first step records one title and goes on, and the name step has no Browse button. The
      // third step records the second title and cancels, so the wizard returns false.
      return static_cast<int>(titles.size() < 2 ? kYes : kCancel);
    }
    titles.push_back(d.windowTitle());
    return static_cast<int>(QDialog::Rejected);
  };
  RPathLinkLists::Entry unused{"C:\\a", "b", "C:\\c"};
  EXPECT_FALSE(lists.RunLinkWizard(unused));
  EXPECT_EQ(titles, (std::vector<QString>{"Select the folder the link shows in", "Select the folder the link leads to"}));
}

TEST_F(PathLinkListsTest, ListsStaySortedAndAddEditDeleteMarkChanges) {
  // The first two texts arrive out of order and one has a fourth field, which is ignored. Filling
  // the lists must not count as a change.
  lists.SetEntries({"C:\\b|%HOME%|b", "C:\\a|/x|a|extra", "C:\\two|fields"}, {"|L|dest"});
  EXPECT_EQ(lists.Mappings(), (Entries{"C:\\a|/x|a", "C:\\b|%HOME%|b"})) << "sorted; two fields dropped";
  EXPECT_EQ(lists.Links(), (Entries{"|L|dest"}));
  EXPECT_EQ(changes, 0);

  Script({{"C:\\aa", kYes}, {"%HOME%", kYes}, {"aa", kYes}});
  lists.AddEntry(0);
  // "C:\aa" sorts between "C:\a" and "C:\b", and the new row becomes the current one.
  EXPECT_EQ(lists.Mappings(), (Entries{"C:\\a|/x|a", "C:\\aa|%HOME%|aa", "C:\\b|%HOME%|b"}));
  EXPECT_EQ(lists.list(0)->currentItem()->text(0), "C:\\aa");
  EXPECT_EQ(changes, 1);
  // Cancelling at the second step adds no row and reports no change.
  Script({{"C:\\zz", kYes}, {"%HOME%", kCancel}});
  lists.AddEntry(0);
  EXPECT_EQ(lists.Mappings().size(), 3u);
  EXPECT_EQ(changes, 1);

  // Edit without a change is no change; with one the row moves to its place.
  lists.list(0)->setCurrentItem(lists.list(0)->topLevelItem(0));
  // Null texts accept the shown answers, so the wizard finishes with the entry it started from.
  Script({{nullptr, kYes}, {nullptr, kYes}, {nullptr, kYes}});
  lists.EditEntry(0);
  EXPECT_EQ(changes, 1);
  Script({{"C:\\c", kYes}, {nullptr, kYes}, {nullptr, kYes}});
  lists.EditEntry(0);
  // The entry "C:\a" became "C:\c" and moved from first to last, keeping its other two fields.
  EXPECT_EQ(lists.Mappings(), (Entries{"C:\\aa|%HOME%|aa", "C:\\b|%HOME%|b", "C:\\c|/x|a"}));
  EXPECT_EQ(changes, 2);

  // Delete selects the row before, or the new first row.
  lists.list(0)->setCurrentItem(lists.list(0)->topLevelItem(1));
  // Row 1, "C:\b", goes and row 0 is selected. Deleting that one leaves "C:\c" as the new row 0.
  lists.DeleteEntry(0);
  EXPECT_EQ(lists.list(0)->currentItem()->text(0), "C:\\aa");
  lists.DeleteEntry(0);
  EXPECT_EQ(lists.list(0)->currentItem()->text(0), "C:\\c");
  EXPECT_EQ(lists.Mappings(), (Entries{"C:\\c|/x|a"}));
  EXPECT_EQ(changes, 4);

  lists.list(1)->setCurrentItem(lists.list(1)->topLevelItem(0));
  // This is the fifth change, the count that must still stand at the end of the test.
  lists.DeleteEntry(1);
  EXPECT_TRUE(lists.Links().empty());
  lists.UpdateActions();
  // An empty list has no current item, so Delete and Edit are off even though the widget is not
  // read-only.
  EXPECT_FALSE(lists.deleteButton(1)->isEnabled());
  EXPECT_FALSE(lists.editButton(1)->isEnabled());

  lists.SetReadOnly(true);
  lists.list(0)->setCurrentItem(lists.list(0)->topLevelItem(0));
  lists.UpdateActions();
  EXPECT_FALSE(lists.deleteButton(0)->isEnabled());
  EXPECT_FALSE(lists.addButton(0)->isEnabled());
  // Called directly, past the disabled buttons: the commands themselves must refuse while
  // read-only. The selected mapping stays, and no wizard opens for the link.
  lists.DeleteEntry(0);
  lists.AddEntry(1);
  EXPECT_EQ(lists.Mappings().size(), 1u);
  EXPECT_EQ(changes, 5);
}

TEST_F(PathLinkListsTest, LayoutNumbersHaveFloors) {
  lists.SetLayout({10, 160, 70, 150, 150, 100});
  // The width of 10 is raised to 20, and 140 is the panel height the widget starts with.
  EXPECT_EQ(lists.Layout(), (std::vector<int>{20, 160, 70, 150, 150, 100, 140})) << "six numbers keep the height";
  lists.SetLayout({30, 30, 30, 30, 30, 30, 50});
  // A seventh number of 50 is raised to the floor of 100.
  EXPECT_EQ(lists.Layout().back(), 100);
  lists.SetLayout({1, 2});
  // The 30 comes from the call before; with fewer than six numbers not even the first width is
  // taken.
  EXPECT_EQ(lists.Layout().front(), 30) << "too few numbers set nothing";
}

}  // namespace
}  // namespace adminui
