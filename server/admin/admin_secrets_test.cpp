/*
 * Runs MaskAdminLine over a table of request and reply lines and compares whole results, so a
 * leaked value and a needlessly masked line both fail.
 */
#include "server/admin/admin_secrets.h"

#include <gtest/gtest.h>

namespace {

TEST(AdminSecrets, PasswordValuesNeverReachTheLog) {
  struct Case {
    const char* line;
    const char* logged;
  };
  // In "-ODBCSource=dsn|velto|pg=secret" the key ends at the first '=' and the cut falls after the
  // second '|', so the '=' inside the password changes nothing.
  const Case cases[] = {
      {"-Password=hunter2", "-Password=xxxxx"},
      {" password=hunter2", " password=xxxxx"},
      {"-Password=", "-Password=xxxxx"},
      {"-Password=1|hunter2", "-Password=xxxxx"},
      {"-ODBCPassword=pg", "-ODBCPassword=xxxxx"},
      {"-LocalSetupPassword=x", "-LocalSetupPassword=xxxxx"},
      {"-ODBCSource=dsn|velto|pg=secret", "-ODBCSource=dsn|velto|xxxxx"},
      {"200-ODBCSource=dsn|velto|pg", "200-ODBCSource=dsn|velto|xxxxx"},
      {"200 Password=<<Encrypted>>", "200 Password=xxxxx"},
      {"200-Password=plain", "200-Password=xxxxx"},
      // No password in these.
      {"-ODBCSource=dsn|velto", "-ODBCSource=dsn|velto"},
      {"-ODBCSource=dsn|velto|", "-ODBCSource=dsn|velto|"},
      {"-EncryptPasswords=1", "-EncryptPasswords=1"},
      {"-ChangePassword=1", "-ChangePassword=1"},
      {"200-PasswordType=Regular", "200-PasswordType=Regular"},
      {"-User=Password", "-User=Password"},
      {"-SETUSERSETUP", "-SETUSERSETUP"},
      {"-Password", "-Password"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT_EQ, so the trace is what names the failing input.
    SCOPED_TRACE(c.line);
    // Compares text, not pointers, since the result is a std::string; a mismatch lets later cases
    // run.
    EXPECT_EQ(MaskAdminLine(c.line), c.logged);
  }
}

}  // namespace
