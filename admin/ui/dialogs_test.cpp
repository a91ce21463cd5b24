/*
 * Checks the list dialog's contents without showing it: the test builds the dialog, finds its text
 * browser by object name and compares the parsed document with the expected entries and depths.
 * Reading the document rather than the HTML proves how Qt understood the markup.
 */
#include "admin/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextList>

#include <utility>
#include <vector>

#include "common/desktop/test_application.h"

namespace adminui {
namespace {

// A report of many paths and names reads as a list: one entry per line,
// its continuation lines nested under it, every character shown as text.
TEST(ListDialogTest, EachLineIsAnEntryAndItsTextStaysText) {
  // Widgets need a running application object, so this comes before the dialog is made.
  desktop::TestApplication();
  const QString text = QStringLiteral(
      "Moved /opt/velto/a<b>&amp;.ini to /var/lib/velto/a.ini, velto's, owner-only.\n"
      "Merged root's /opt/velto/VeltoDaemon.ini into the service's /var/lib/velto/VeltoDaemon.ini:\n"
      "  root's, changed there alone: [USER=bob|1] HomeDir\n"
      "  the service's, changed there alone: [USER=alice|1] HomeDir\n"
      "Enabled Velto.service.");
  const auto dialog = MakeListDialog(nullptr, QStringLiteral("What the install did"), text);
  auto* browser = dialog->findChild<QTextBrowser*>(QStringLiteral("ListText"));
  ASSERT_NE(browser, nullptr);
  std::vector<std::pair<QString, int>> entries;  // text, depth
  // Blocks outside a list are skipped. The list's indent is the depth: 1 for an entry, 2 for a
  // continuation line.
  for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
    if (block.textList() != nullptr) entries.emplace_back(block.text(), block.textList()->format().indent());
  }
  const std::vector<std::pair<QString, int>> expected = {
      {QStringLiteral("Moved /opt/velto/a<b>&amp;.ini to /var/lib/velto/a.ini, velto's, owner-only."), 1},
      {QStringLiteral("Merged root's /opt/velto/VeltoDaemon.ini into the service's /var/lib/velto/VeltoDaemon.ini:"),
       1},
      {QStringLiteral("root's, changed there alone: [USER=bob|1] HomeDir"), 2},
      {QStringLiteral("the service's, changed there alone: [USER=alice|1] HomeDir"), 2},
      {QStringLiteral("Enabled Velto.service."), 1},
  };
  // The comparison covers order and count too, so a lost or extra entry fails.
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace adminui
