/*
 * Pins the exact text ExpandSqlTemplate writes, then lets random input look for broken rules that
 * no listed case covers. The table tests fill an RSqlTemplateNames from each row, expand once and
 * compare whole strings, so a stray space or comma fails as surely as a wrong name. The column
 * list is handed over as a pointer into the row, so the row has to outlive the call. The last test
 * goes through FuzzSqlTemplate instead, which has no expected text and applies its general checks.
 */
#include "server/odbc/sql_template.h"

#include <gtest/gtest.h>

#include <random>

#include "server/odbc/sql_template_fuzz.h"
#include "server/settings/odbc_domain_val.h"

namespace {

// One row: the inputs in the order the initialisers give them, then the whole expected text. An
// empty optional is a name not given, and its token then writes nothing, not even quotes.
struct Case {
  const char* what;
  std::string_view sqlTemplate;
  std::string_view quote;
  std::optional<std::string_view> table;
  std::optional<std::string_view> name;
  std::optional<std::string_view> index;
  std::vector<std::string> columns;  // empty: no list given
  const char* expected;
};

// Malformed templates have a fixed result too: an unclosed token is copied as text, an unclosed
// section is written once, and a stray close bracket vanishes. A section is written once per
// column, and one comma at the very end of the last pass is dropped: "[$Column$,,]" over a and b
// makes "a,,b,,", which becomes "a,,b,".
TEST(SqlTemplateTest, ExpandsTemplates) {
  const std::vector<std::string> two = {"UNAME", "UPASS"};
  const Case cases[] = {
      {"default insert", kDefaultSQLInsert, "", "USERS", {}, {}, two,
       "INSERT INTO USERS ( UNAME,UPASS ) VALUES ( ?,? )"},
      {"default update", kDefaultSQLUpdate, "", "USERS", "UNAME", {}, two,
       "UPDATE USERS SET UNAME = ?,UPASS = ? WHERE UNAME = ?"},
      {"default sorted list", kDefaultSQLListSort, "", "UDIR", "UNAME", "IDX", {},
       "SELECT * FROM UDIR WHERE UNAME = ? ORDER BY IDX"},
      {"quoted update", kDefaultSQLUpdate, "\"", "ACCOUNTS", "NAME", {}, {"PASS", "SKEY"},
       "UPDATE \"ACCOUNTS\" SET \"PASS\" = ?,\"SKEY\" = ? WHERE \"NAME\" = ?"},
      {"quoted insert", kDefaultSQLInsert, "\"", "ACCOUNTS", {}, {}, {"NAME", "PASS", "SKEY", "HOME"},
       "INSERT INTO \"ACCOUNTS\" ( \"NAME\",\"PASS\",\"SKEY\",\"HOME\" ) VALUES ( ?,?,?,? )"},
      {"one column, no comma", kDefaultSQLInsert, "`", "t", {}, {}, {"a"}, "INSERT INTO `t` ( `a` ) VALUES ( ? )"},
      {"list all", kDefaultSQLListAll, "\"", "t", {}, {}, {}, "SELECT * FROM \"t\""},
      {"list by name", kDefaultSQLListName, "\"", "t", "n", {}, {}, "SELECT * FROM \"t\" WHERE \"n\" = ?"},
      {"delete", kDefaultSQLDelete, "", "t", "n", {}, {}, "DELETE FROM t WHERE n = ?"},
      {"tokens in any case", "$TABLE$ $table$ $Table$ $nAmE$ $INDEX$", "", "T", "N", "I", {}, "T T T N I"},
      {"unclosed token copied", "$Table $Tabl$ $", "", "T", {}, {}, {}, "$Table $Tabl$ $"},
      {"absent names leave nothing", "A '$Name$' B '$Index$' C", "", "T", {}, {}, {}, "A  B  C"},
      {"names are not read as template", "SELECT * FROM '$Table$'", "\"", "x'$Name$'[y]", "N", {}, {},
       "SELECT * FROM \"x'$Name$'[y]\""},
      {"section without a list once", "( ['$Column$',] )", "", "T", {}, {}, {}, "( , )"},
      {"unclosed section once", "( ['$Column$',", "", "T", {}, {}, {"a", "b"}, "( a,"},
      {"stray close bracket dropped", "x ] y", "", "T", {}, {}, {"a"}, "x  y"},
      {"stray bracket moves past the list", "] $Column$ [$Column$]", "", "T", {}, {}, {"a"}, "  a"},
      {"only a final comma goes", "[$Column$, ]", "", "T", {}, {}, {"a", "b"}, "a, b, "},
      {"only one comma goes", "[$Column$,,]", "", "T", {}, {}, {"a", "b"}, "a,,b,"},
      {"second open bracket restarts", "[x[$Column$,]", "", "T", {}, {}, {"a", "b"}, "xa,b"},
  };
  for (const Case& c : cases) {
    RSqlTemplateNames names;
    names.quote = c.quote;
    names.table = c.table;
    names.name = c.name;
    names.index = c.index;
    // The pointer stays unset for a row without columns, so these rows cover a missing list; a
    // list that is given but empty has its own test below.
    if (!c.columns.empty()) names.columns = &c.columns;
    // Old text in out proves that the expansion replaces it; appending would leave "left over" in
    // front of the result.
    std::string out = "left over";
    EXPECT_EQ(ExpandSqlTemplate(out, c.sqlTemplate, names), c.expected) << c.what;
  }
}

// A value form stands for each "?" of a bracketed part, expanded for that
// part's column; a "?" outside the parts (the name's) stays as it is.
TEST(SqlTemplateTest, AValueFormStandsForEachColumnsParameter) {
  // Here the form varies and the other names stay fixed. For column q the form
  // "COALESCE('$Column$', 0) + ?" takes the place of the "?" after "q" =, while the one after "n"
  // = is kept.
  const struct {
    const char* what;
    std::string_view sqlTemplate;
    std::string_view form;
    std::vector<std::string> columns;
    const char* expected;
  } cases[] = {
      {"adds to the column", kDefaultSQLUpdate, "COALESCE('$Column$', 0) + ?", {"q"},
       "UPDATE \"t\" SET \"q\" = COALESCE(\"q\", 0) + ? WHERE \"n\" = ?"},
      {"each part its own column", kDefaultSQLUpdate, "'$Column$' + ?", {"a", "b"},
       "UPDATE \"t\" SET \"a\" = \"a\" + ?,\"b\" = \"b\" + ? WHERE \"n\" = ?"},
      {"two parameters in the form", kDefaultSQLUpdate, "CASE WHEN '$Column$' + ? < 0 THEN 0 ELSE '$Column$' + ? END",
       {"q"}, "UPDATE \"t\" SET \"q\" = CASE WHEN \"q\" + ? < 0 THEN 0 ELSE \"q\" + ? END WHERE \"n\" = ?"},
      {"the form's other tokens write nothing", kDefaultSQLUpdate, "$Table$$Name$?", {"q"},
       "UPDATE \"t\" SET \"q\" = ? WHERE \"n\" = ?"},
      {"no part, no form", "UPDATE '$Table$' SET '$Column$' = ? WHERE '$Name$' = ?", "'$Column$' + ?", {"q"},
       "UPDATE \"t\" SET \"q\" = ? WHERE \"n\" = ?"},
  };
  for (const auto& c : cases) {
    RSqlTemplateNames names;
    names.quote = "\"";
    names.table = "t";
    names.name = "n";
    names.columns = &c.columns;
    names.valueForm = c.form;
    std::string out;
    EXPECT_EQ(ExpandSqlTemplate(out, c.sqlTemplate, names), c.expected) << c.what;
  }
}

TEST(SqlTemplateTest, AnEmptyListActsAsNoList) {
  const std::vector<std::string> none;
  RSqlTemplateNames names;
  names.table = "t";
  // A list that is set but has no entries must not drop the section: it is written once with an
  // empty column name, and its comma stays, hence "( , )".
  names.columns = &none;
  std::string out;
  EXPECT_EQ(ExpandSqlTemplate(out, kDefaultSQLInsert, names), "INSERT INTO t ( , ) VALUES ( ?, )");
}

// The fuzz target's checks over its seeds and a fixed stream of random
// bytes, half of them mutations of the seeds.
TEST(SqlTemplateTest, FuzzEntryHoldsOnSeedsAndRandomBytes) {
  std::vector<std::string> seeds;
  for (const char* t : {kDefaultSQLListAll, kDefaultSQLListName, kDefaultSQLListSort, kDefaultSQLDelete,
                        kDefaultSQLInsert, kDefaultSQLUpdate, "[[[]]]", "]]]$Column$[", "['$Column$',", "$"}) {
    // The braces build the two choice bytes as characters, so a pick of 0 stays in the string as a
    // real byte. Byte 1 selects the double quote; picks 0, 7, 15 and 39 give no names, all names,
    // all names with one column, and all names with four.
    for (unsigned pick : {0u, 7u, 15u, 39u}) seeds.push_back(std::string{'\x01', static_cast<char>(pick)} + t);
  }
  for (const std::string& seed : seeds) {
    EXPECT_TRUE(FuzzSqlTemplate(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size())) << seed;
  }
  // The generator's sequence is set by the C++ standard and reduced with plain %, so a failing run
  // number leads back to the same input.
  std::mt19937 random(20240601);
  const std::string alphabet = "[]'$,? TableNamIdxColu\0";
  for (int run = 0; run < 20000; ++run) {
    std::string input = seeds[random() % seeds.size()];
    if (run % 2 == 0) {
      // Lengths 0 to 39 include inputs too short to hold the two choice bytes.
      input.resize(random() % 40);
      for (char& c : input) c = static_cast<char>(random());
    }
    const int edits = static_cast<int>(random() % 6);
    for (int e = 0; e < edits && input.size() > 2; ++e) {
      // Edits start at offset 2, so they change the template and leave the quote and name choices
      // as they were.
      const std::size_t at = 2 + random() % (input.size() - 2);
      const char c = alphabet[random() % alphabet.size()];
      if (random() % 2) input.insert(at, 1, c);
      else input[at] = c;
    }
    ASSERT_TRUE(FuzzSqlTemplate(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()))
        << "run " << run;
  }
}

}  // namespace
