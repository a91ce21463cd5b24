// Fuzzes the SQL template expander with a domain's template and the names
// a statement puts in (the template and the mapped names come from the
// domain's settings). Expansion must end, and its text is bounded: each
// template character, written once per listed column at most, gives at
// most the longest name. The same bytes then go through FuzzSqlTemplate
// (server/odbc/sql_template_fuzz.h), which checks the escaping with names
// of its own.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/odbc/sql_template.h"
#include "server/odbc/sql_template_fuzz.h"

namespace {

std::optional<std::string> MaybeName(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return in.ConsumeRandomLengthString(64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Check(FuzzSqlTemplate(data, size));
  FuzzedDataProvider in(data, size);
  const std::string quote = in.ConsumeRandomLengthString(2);
  const std::optional<std::string> table = MaybeName(in);
  const std::optional<std::string> name = MaybeName(in);
  const std::optional<std::string> index = MaybeName(in);
  const bool withColumns = in.ConsumeBool();
  std::vector<std::string> columns(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::string& column : columns) column = in.ConsumeRandomLengthString(64);
  const std::string sqlTemplate = in.ConsumeRemainingBytesAsString();

  RSqlTemplateNames names;
  names.quote = quote;
  if (table) names.table = *table;
  if (name) names.name = *name;
  if (index) names.index = *index;
  names.columns = withColumns ? &columns : nullptr;

  std::string out;
  ExpandSqlTemplate(out, sqlTemplate, names);

  std::size_t longest = std::max({quote.size(), table ? table->size() : 0, name ? name->size() : 0,
                                  index ? index->size() : 0, std::size_t{1}});
  for (const std::string& column : columns) longest = std::max(longest, column.size());
  const std::size_t passes = withColumns ? std::max<std::size_t>(columns.size(), 1) : 1;
  fuzz::Check(out.size() <= sqlTemplate.size() * passes * longest);
  return 0;
}
