/*
 * Expands a template in one scan that appends to the output as it reads; a bracketed part is
 * repeated by moving the read position back to its start. A value form goes through the same
 * expander in a nested call, which carries no value form itself, so the nesting stops at one
 * level.
 */
#include "server/odbc/sql_template.h"

#include "server/runtime/text_utils.h"

namespace {

// The token at the start of text, matched without regard to letter case.
bool StartsWithToken(std::string_view text, std::string_view token) {
  if (text.size() < token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Only the text is folded, so the token must be given in lower case.
    if (FoldLower(text[i]) != token[i]) return false;
  }
  return true;
}

}  // namespace

const std::string& ExpandSqlTemplate(std::string& out, std::string_view sqlTemplate, const RSqlTemplateNames& names) {
  // Emptied before anything is read, so neither the template nor the names may view into out.
  out.clear();
  // An empty list repeats nothing: its section is written once, as without one.
  const std::vector<std::string>* columns =
      names.columns != nullptr && !names.columns->empty() ? names.columns : nullptr;
  auto append = [&out](const std::optional<std::string_view>& value) {
    if (value) out += *value;
  };
  bool inSection = false;
  std::size_t sectionStart = 0;
  std::size_t column = 0;
  std::size_t at = 0;
  while (at < sqlTemplate.size()) {
    const std::string_view rest = sqlTemplate.substr(at);
    const char c = rest[0];
    if (c == '\'') {
      out += names.quote;
      ++at;
    } else if (c == '[') {
      inSection = true;
      sectionStart = at + 1;
      column = 0;
      ++at;
    } else if (c == ']') {
      ++column;
      if (inSection && columns != nullptr) {
        // With columns a and b, the first "]" makes column 1 and goes back for b; the second makes
        // it 2 and ends the section.
        if (column != columns->size()) {
          at = sectionStart;  // the part again, for the next column
          continue;
        }
        inSection = false;
        // Only a comma that is the very last character goes: "[?,]" over two columns gives "?,?",
        // while "[?, ]" keeps its last comma and blank.
        if (!out.empty() && out.back() == ',') out.pop_back();
        column = 0;
      }
      ++at;
    } else if (c == '?' && inSection && names.valueForm) {
      out += ExpandValueForm(*names.valueForm, names.quote,
                             columns != nullptr && column < columns->size() ? (*columns)[column] : std::string());
      ++at;
    } else if (StartsWithToken(rest, "$table$")) {
      append(names.table);
      at += 7;
    } else if (StartsWithToken(rest, "$name$")) {
      append(names.name);
      at += 6;
    } else if (StartsWithToken(rest, "$index$")) {
      append(names.index);
      at += 7;
    } else if (StartsWithToken(rest, "$column$")) {
      // A column past the end of the list (a stray "]" before it) writes nothing.
      if (columns != nullptr && column < columns->size()) out += (*columns)[column];
      at += 8;
    } else {
      out += c;
      ++at;
    }
  }
  return out;
}

std::string ExpandValueForm(std::string_view form, std::string_view quote, const std::string& column) {
  const std::vector<std::string> one = {column};
  RSqlTemplateNames names;
  // The value form stays unset, so a "?" in the form is copied as the statement's parameter mark.
  names.quote = quote;
  names.columns = &one;
  std::string out;
  ExpandSqlTemplate(out, form, names);
  return out;
}
