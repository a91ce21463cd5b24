#include "server/odbc/sql_identifier.h"

#include <gtest/gtest.h>

namespace {

TEST(SqlIdentifierTest, NamesThatCannotLeaveTheirQuotesAreRefused) {
  const struct {
    std::string_view name;
    std::string_view quote;
    bool ok;
  } cases[] = {
      {"ftp_users", "\"", true},
      {"Account Name", "\"", true},  // a blank is fine inside quotes
      {"o'brien", "\"", true},
      {"acc.users", "\"", true},
      {"users\"; DROP TABLE ftp_users; --", "\"", false},
      {"\"", "\"", false},
      {"users`x", "`", false},
      {"users\"x", "`", true},  // only the data source's own quote ends a name
      {"line\nbreak", "\"", false},
      {"tab\tname", "\"", false},
      {"del\x7f", "\"", false},
      // A data source that quotes nothing takes plain names only.
      {"ftp_users", "", true},
      {"schema.users$1", "", true},
      {"two words", "", false},
      {"users;drop", "", false},
      {"users\"", "", false},
      {"users(", "", false},
      {"caf\xe9", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsQuotableIdentifier(c.name, c.quote), c.ok) << c.name << " with quote [" << c.quote << "]";
  }
}

}  // namespace
