// ExpandSqlTemplate: a domain's SQL template made into statement text for
// one table.
//
// The language: an apostrophe stands for the data source's identifier quote
// (which may be empty); "$Table$", "$Name$", "$Index$" and "$Column$", in any
// letter case, for the table, the name column, the rule-index column and the
// current column of the list; a bracketed part is written once per listed
// column, and a comma that ends the output after its last pass is dropped.
// Everything else is copied. So with the quote '"', the template
//   "INSERT INTO '$Table$' ( ['$Column$',] ) VALUES ( [?,] )"
// for table ftp_users and the columns name and password gives
//   INSERT INTO "ftp_users" ( "name","password" ) VALUES ( ?,? )
// Names put in are copied as they are and never read as template text; the
// coupling refuses names that would not stay one quoted identifier.
//
// A statement that adds to its columns instead of replacing them gives a
// value form: each "?" inside a bracketed part is then written as that form,
// expanded for the part's column. With the form
//   "COALESCE('$Column$', 0) + ?"
// the update template above gives
//   UPDATE "ftp_users" SET "quota_used" = COALESCE("quota_used", 0) + ? WHERE "name" = ?
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a statement puts in; an absent name writes nothing where its token
// stands. A bracketed part under an absent or empty list is written once,
// with nothing for "$Column$".
struct RSqlTemplateNames {
  std::string_view quote;
  std::optional<std::string_view> table;
  std::optional<std::string_view> name;
  std::optional<std::string_view> index;
  const std::vector<std::string>* columns = nullptr;
  // In the template's own language, without brackets; absent: "?" stays.
  std::optional<std::string_view> valueForm;
};

// Empties out, fills it and returns it.
const std::string& ExpandSqlTemplate(std::string& out, std::string_view sqlTemplate, const RSqlTemplateNames& names);
// A value form on its own, its "$Column$" the column given.
std::string ExpandValueForm(std::string_view form, std::string_view quote, const std::string& column);
