/*
 * Turns raw bytes into one call of ExpandSqlTemplate with fixed names, then judges the output by
 * rules that hold for any template, not by an expected text.
 */
#include "server/odbc/sql_template_fuzz.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "server/odbc/sql_template.h"

bool FuzzSqlTemplate(const std::uint8_t* data, std::size_t size) {
  // Input too short for both choice bytes counts as passed, which also keeps size - 2 from
  // wrapping.
  if (size < 2) return true;
  static constexpr std::string_view kQuotes[] = {"", "\"", "`"};
  static const std::vector<std::string> kColumns = {"c1", "column_two", "c3", "c4"};
  const std::string_view quote = kQuotes[data[0] % 3];
  const unsigned pick = data[1];
  const std::string_view sqlTemplate(reinterpret_cast<const char*>(data + 2), size - 2);

  RSqlTemplateNames names;
  names.quote = quote;
  if (pick & 1) names.table = "ftp_users";
  if (pick & 2) names.name = "name";
  if (pick & 4) names.index = "rule_index";
  // The bits above the three name flags set the list length: pick 15 gives 1 column, 39 gives 4,
  // and 40 wraps to none.
  const std::size_t listed = (pick >> 3) % 5;
  const std::vector<std::string> columns(kColumns.begin(), kColumns.begin() + static_cast<long>(listed));
  if (listed > 0) names.columns = &columns;

  std::string out;
  ExpandSqlTemplate(out, sqlTemplate, names);
  if (out.find_first_of("[]'") != std::string::npos) return false;
  // Each template character is taken at most once per listed column and
  // writes at most the longest name.
  const std::size_t longest = std::string("column_two").size();
  return out.size() <= sqlTemplate.size() * std::max<std::size_t>(listed, 1) * longest;
}
