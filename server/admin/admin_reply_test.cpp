/*
 * Checks the text that leaves the reply writer and the error type, comparing whole lines so that
 * code, separator and value are covered together. Writers are filled and then emptied with Take,
 * while OneLine and ReplyLine are compared as they return.
 */
#include "server/admin/admin_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/admin_error.h"

namespace {

using Lines = std::vector<std::string>;

// Covers three ways a last line arises: the final Add, an End line with its own code, and a
// notification whose Type line is the only one.
TEST(AdminReply, LastLineCarriesTheBlank) {
  RAdminReply reply;
  reply.Add("Security", true).Add("AntiHammer", false).Add("MaxNrUsers", -1).Add("DirListMask", "rw-rw-rw-");
  EXPECT_EQ(reply.Take(), (Lines{"200-Security=1", "200-AntiHammer=0", "200-MaxNrUsers=-1", "200 DirListMask=rw-rw-rw-"}));
  EXPECT_TRUE(reply.empty());

  RAdminReply ended;
  ended.Add("Count", 2).End(220, "Server settings saved");
  EXPECT_EQ(ended.Take(), (Lines{"200-Count=2", "220 Server settings saved"}));

  RAdminReply n = RAdminReply::Notification("Status");
  EXPECT_EQ(n.Add("Server", "Online").Take(), (Lines{"900-Type=Status", "900 Server=Online"}));
  EXPECT_EQ(RAdminReply::Notification("DomainStat").Take(), (Lines{"900 Type=DomainStat"}));
}

TEST(AdminReply, NoLineBreakOrNulLeavesInAValue) {
  // The length is given because the literal holds a NUL, where a conversion from a plain C string
  // would stop. The ten bytes contain a CR LF pair and each of the three characters alone.
  const std::string hostile = std::string("a\r\nb\0c\rd\ne", 10);
  struct Case {
    const char* what;
    Lines lines;
    Lines expected;
  };
  RAdminReply value;
  RAdminReply fields;
  RAdminReply key;
  // The CR LF pair shows as two blanks in the expected text, and each case still yields one line,
  // so the forged "200" stays inside the 550 line.
  const Case cases[] = {
      {"plain value", value.Add("Line", hostile).Take(), {"200 Line=a  b c d e"}},
      {"compound value",
       fields.AddFields("File", {Field(1), Field(hostile), FreeText("C:\\up|load\r\n.txt")}).Take(),
       {"200 File=1|a  b c d e|C:\\up!load  .txt"}},
      {"key", key.Add("K\ney", "v").Take(), {"200 K ey=v"}},
      {"one-line reply", RAdminReply::OneLine("550 no\r\n200 forged"), {"550 no  200 forged"}},
      {"one-line reply with a dash", RAdminReply::OneLine("550-x"), {"550 x"}},
      {"short one-line reply", RAdminReply::OneLine("50"), {"50  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.lines, c.expected);
  }
}

TEST(AdminReply, OnlyFreeTextFieldsLoseTheirBars) {
  RAdminReply reply;
  reply.AddFields("Domain", {Field("10.0.0.1"), Field(2121), FreeText("Sales | Support")});
  // The bar inside this Field survives, unlike the one in the free text above.
  reply.AddFields("IPAccess", {Field("A|10.*")});
  reply.AddFields("Empty", std::vector<RAdminField>{});
  EXPECT_EQ(reply.Take(), (Lines{"200-Domain=10.0.0.1|2121|Sales ! Support", "200-IPAccess=A|10.*", "200 Empty="}));
}

TEST(AdminError, EveryCodeHasItsLine) {
  struct Case {
    int code;
    const char* line;
  };
  // Codes 0 to 13 have texts of their own; 14, one past the table, and the negative codes share
  // the unknown error. The lowest int is written as a subtraction because 2147483648 does not fit
  // an int before the minus applies.
  const Case cases[] = {
      {0, "500 Unknown command"},
      {1, "501 Syntax error in command or parameters"},
      {2, "505 Domain not found"},
      {3, "550 Access denied"},
      {4, "500 Domain IP/port is already in use"},
      {5, "505 Domain ID not found"},
      {6, "505 User not found"},
      {7, "500 New user name already in use"},
      {8, "500 Cannot change local loopback domain"},
      {9, "505 Group not found"},
      {10, "500 Insufficient privilege to create new group"},
      {11, "500 Insufficient privilege to change group name"},
      {12, "500 Insufficient privilege to delete group"},
      {13, "501 Server session log file not found."},
      {14, "500 Unknown error"},
      {-1, "500 Unknown error"},
      {-2147483647 - 1, "500 Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(RFTPException(c.code).ReplyLine(), c.line);
  }
  // A message given with the code replaces the table's line entirely.
  EXPECT_EQ(RFTPException(3, "550 Own text").ReplyLine(), "550 Own text");
}

}  // namespace
