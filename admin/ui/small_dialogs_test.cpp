/*
 * Checks that the About box shows the name of the system it runs on and that none of its labels
 * has the fixed text "MS Windows".
 */
#include "admin/ui/small_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSysInfo>

#include "common/desktop/test_application.h"

namespace adminui {
namespace {

TEST(SmallDialogsTest, AboutBoxNamesTheSystemItRunsOn) {
  // Qt needs the application object before the first widget is made.
  desktop::TestApplication();
  RAboutBox about(nullptr);
  auto* system = about.findChild<QLabel*>(QStringLiteral("SystemLbl"));
  ASSERT_TRUE(system);
  EXPECT_EQ(system->text(), "FTP Server Daemon for " + QSysInfo::prettyProductName());
  for (const QLabel* label : about.findChildren<QLabel*>())
    EXPECT_FALSE(label->text().contains(QStringLiteral("MS Windows"))) << label->text().toStdString();
}

}  // namespace
}  // namespace adminui
