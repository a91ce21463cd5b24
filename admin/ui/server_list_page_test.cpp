/*
 * Drives the server list page and its new-server wizard against the fixture's model and recording
 * dialogs. The wizard tests load their answers into a script, call the page's own method and then
 * check what was shown, what was stored and what was asked of the model. Events are drained after
 * a wizard or a confirmed delete, before the model is looked at.
 */
#include "admin/ui/server_list_page.h"

#include <gtest/gtest.h>

#include <QListWidget>

#include "admin/ui/test_fixture.h"
#include "admin/ui/wizard_script.h"

namespace adminui {
namespace {

class ServerListPageTest : public WindowTest {
 protected:
  // Selecting another node first makes the step to the root a real change of selection, even when
  // the root was current already. The result is null when the window shows a page of another type.
  RServerListPage* Open() {
    Select(Find(Root(), "office"));
    Select(Root());
    return dynamic_cast<RServerListPage*>(window->page());
  }
};

TEST_F(ServerListPageTest, ListsTheServersWithTheLocalOneAmongThem) {
  RServerListPage* page = Open();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->list()->count(), 2);
  EXPECT_EQ(page->list()->item(0)->text().toStdString(), "<< Local Server >>");
  EXPECT_EQ(page->list()->item(1)->text().toStdString(), "office");
}

TEST_F(ServerListPageTest, NewServerWizardStepByStep) {
  RServerListPage* page = Open();
  // Each row is the expected title, the answer to type and the button to press. A null answer
  // keeps the text the step opened with, so the host typed at first is still there after the way
  // back.
  WizardScript script(dialogs, {
      {"Add new FTP server - step 1", "ftp.example.com", kYes},
      {"Add new FTP server - step 2", "0", kYes},
      {"Add new FTP server - step 2", "65536", kYes},
      {"Add new FTP server - step 2", "-1", kYes},
      {"Add new FTP server - step 2", "21a", kYes},
      {"Add new FTP server - step 2", "2121", kNo},  // back: not stored
      {"Add new FTP server - step 1", QString(), kYes},
      {"Add new FTP server - step 2", "65535", kYes},
      {"Add new FTP server - step 3", "OFFICE", kYes},  // taken, any case
      {"Add new FTP server - step 3", "<< local server >>", kYes},
      {"Add new FTP server - step 3", "Backup", kYes},
      {"Add new FTP server - step 4", "admin", kYes},
      {"Add new FTP server - step 5", "s3cret", kYes},
  });
  page->NewServer();
  EXPECT_TRUE(script.done());
  ASSERT_EQ(script.shown.size(), 13u);
  EXPECT_EQ(script.shown[1].answer, "21") << "a fresh server's port";
  EXPECT_EQ(script.shown[2].answer, "0") << "the refused answer again";
  EXPECT_EQ(script.shown[6].answer, "ftp.example.com") << "Previous shows the host typed before";
  EXPECT_EQ(script.shown[7].answer, "21") << "Previous stored nothing";
  EXPECT_TRUE(script.shown[12].secret) << "the password is typed without echo";
  // Four refused ports (0, 65536, -1 and 21a) and two taken names make six; the accepted 2121 and
  // 65535 add none.
  ASSERT_EQ(dialogs.messages.size(), 6u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(dialogs.messages[static_cast<std::size_t>(i)].text.toStdString(),
              "Please specify a port number between 1 and 65535.");
  EXPECT_EQ(dialogs.messages[4].text.toStdString(), "Please specify a unique name for the FTP server.");
  desktop::DrainEvents();
  const std::int32_t backup = Find(Root(), "Backup");
  ASSERT_NE(backup, 0);
  const RServerPayload* p = model->GetServerPayload(backup);
  EXPECT_EQ(p->entry.host, "ftp.example.com");
  EXPECT_EQ(p->entry.port, 65535);
  EXPECT_EQ(p->entry.user, "admin");
  EXPECT_EQ(p->entry.password, "s3cret");
  EXPECT_NE(std::find(model->requests.begin(), model->requests.end(), "save " + std::to_string(backup) + " 0"),
            model->requests.end());
  EXPECT_EQ(window->tree().SelectedNode(), backup) << "the new server's page opens";
}

TEST_F(ServerListPageTest, CancelLeavesNoServerAndDeleteSparesTheLocalOne) {
  RServerListPage* page = Open();
  WizardScript script(dialogs, {{"Add new FTP server - step 1", "h", kYes},
                                {"Add new FTP server - step 2", "21", kYes},
                                {"Add new FTP server - step 3", "x", kCancel}});
  // Cancelled at step 3, after a valid host and port, the wizard must leave just the two servers
  // that were there.
  page->NewServer();
  desktop::DrainEvents();
  EXPECT_EQ(model->GetChildren(Root()).size(), 2u);

  page = dynamic_cast<RServerListPage*>(window->page());
  ASSERT_TRUE(page);
  page->list()->setCurrentRow(0);  // the local server
  page->Delete();
  EXPECT_TRUE(dialogs.messages.empty());
  page->list()->setCurrentRow(1);
  dialogs.answers = {kNo};
  page->Delete();
  // 42 characters reach two letters into the name, enough to tell that the question is about the
  // selected server.
  EXPECT_EQ(dialogs.messages.back().text.left(42).toStdString(), "Are you sure you want to delete server \"of");
  EXPECT_EQ(page->list()->count(), 2);
  dialogs.answers = {kYes};
  page->Delete();
  desktop::DrainEvents();
  EXPECT_EQ(Find(Root(), "office"), 0);
}

}  // namespace
}  // namespace adminui
