/*
 * Finds the sent rules that came back missing or with fewer letters by walking both lists forward
 * once, and words the result for a message box. A rule is split at its bar into folder and
 * letters; a stored rule answers a sent one when the folders match and it holds no letter beyond
 * those asked. A stored rule that has answered is not used again, which keeps several rules on one
 * folder apart.
 */
#include "admin/ui/rules_read_back.h"

#include <QStringList>

#include <cctype>

#include "admin/client/admin_codecs.h"
#include "admin/ui/ui_texts.h"
#include "server/runtime/path_utils.h"

namespace adminui {
namespace {

struct Rule {
  std::string folder;  // as the server spells it
  std::string letters;
};

// A rule without a bar is all folder and has no letters: "C:\x" gives empty letters, which count
// as kept by whatever is stored.
Rule Split(const std::string& rule) {
  const std::size_t bar = rule.find('|');
  if (bar == std::string::npos) return {StoredPathSpelling(rule), {}};
  return {StoredPathSpelling(rule.substr(0, bar)), rule.substr(bar + 1)};
}

// Only the letters are raised to upper case, so right must already be upper case.
bool HasRight(const std::string& letters, char right) {
  for (char c : letters)
    if (std::toupper(static_cast<unsigned char>(c)) == right) return true;
  return false;
}

// Whether kept holds every right letter that asked holds.
bool KeepsEveryRight(const std::string& asked, const std::string& kept) {
  for (char c : asked) {
    const char right = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Characters that are not letters ask for no right and cannot make a rule count as cut.
    if (std::isalpha(static_cast<unsigned char>(right)) && !HasRight(kept, right)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RulesNotStoredAsSent(const std::vector<std::string>& sent,
                                                                     const std::vector<std::string>& stored) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t next = 0;  // the first stored rule not matched yet
  for (const std::string& rule : sent) {
    const Rule asked = Split(rule);
    std::size_t at = next;
    // The server only takes letters away: a stored rule with a letter not
    // asked for is another rule on the same folder.
    while (at < stored.size()) {
      const Rule held = Split(stored[at]);
      if (SameNoCase(held.folder, asked.folder) && KeepsEveryRight(held.letters, asked.letters)) break;
      ++at;
    }
    if (at == stored.size()) {
      // next stays where it was, so the stored rules passed over in this search remain open to the
      // later sent rules.
      out.emplace_back(rule, std::string());
      continue;
    }
    // The same test with its arguments the other way round: above it refused extra letters, here
    // it finds lost ones. Sent "RWLP" against stored "RL" lacks W, so the pair is reported.
    if (!KeepsEveryRight(asked.letters, Split(stored[at]).letters)) out.emplace_back(rule, stored[at]);
    next = at + 1;
  }
  return out;
}

QString RulesTrimmedText(const RRulesTrimmed& trimmed) {
  const auto q = [](const std::string& text) { return QString::fromStdString(text); };
  const QString kind = trimmed.group ? QStringLiteral("group") : QStringLiteral("user");
  QString text = UiTextArgs(2056, QStringList{kind, q(trimmed.account)}) + "\n";
  for (const auto& [sent, kept] : trimmed.rules)
    text += "\n" + (kept.empty() ? UiTextArgs(2057, QStringList{q(sent)})
                                  : UiTextArgs(2058, QStringList{q(sent), q(kept)}));
  return text;
}

}  // namespace adminui
