/*
 * Holds the numbered texts in one constant table and finds them by a linear search. The views
 * point at string literals, so a caller may keep them for the whole run.
 */
#include "admin/client/admin_texts.h"

#include <array>

namespace {

struct TextRow {
  int number;
  std::string_view text;
};

// The row order is free, because the search compares each number and expects no sorting. The array
// takes its size from the rows, so a new text needs only its constant and a row here.
constexpr auto kTexts = std::to_array<TextRow>({
    {kTextServersRoot, "Velto Servers"},
    {kTextLocalServer, "<< Local Server >>"},
    {kTextUsers, "Users"},
    {kTextGroups, "Groups"},
    {kTextDomains, "Domains"},
    {kTextSettings, "Settings"},
    {kTextActivity, "Activity"},
    {kTextWizardDomain, "Wizard Generated Domain"},
    {kTextWizardAccount, "New Account"},
    {kTextPasswordPrompt, "Server %s$Password for user \"%s\""},
    {kTextAnyAddress, "Use any available IP address"},
    {kTextKBps, "kBps"},
    {kTextNumberOrBlank, "Please specify a number or leave entry blank."},
    {kTextNumber, "Please specify a number."},
    {kTextPositiveOrZero, "Please specify a positive number or zero."},
    {kTextPositive, "Please specify a positive number."},
    {kTextBadAddress, "Please specify a valid IP address."},
    {kTextBadHomeFolder,
     "Please specify a valid, existing, full, physical path\nfor the home directory. This must be a full\n"
     "Windows path on the server, starting at a drive. Example:\n\n   C:\\ftp\\user"},
    {kTextBadRuleFolder,
     "Please specify a valid, existing, full, physical path\nfor the folder of the access rule. This must be a\n"
     "full Windows path on the server, starting at a drive. Example:\n\n   C:\\ftp\\pub"},
    {kTextBadFilePath,
     "Please specify a valid, existing, full, physical path\nfor the file. This must be a full\n"
     "path starting at the root. Example:\n\n   /srv/ftp/SubDir/File.txt"},
});

}  // namespace

// The first row with the number wins. Placeholders such as the two %s of the password prompt come
// back unfilled, for the caller to replace.
std::string_view AdminText(int number) {
  for (const TextRow& row : kTexts)
    if (row.number == number) return row.text;
  return {};
}
