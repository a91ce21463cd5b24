/*
 * Drives the login record on its own through USER, a granted login, wrong passwords and REIN.
 * Lines go through UserNamesFromLine, so the rule that maps ftp to the anonymous account is
 * covered too. The last test also pins down what must outlive a reset.
 */
#include "server/session/login_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LoginStateTest, TakeUserMarksTheAnonymousAccountInAnyCase) {
  struct Case {
    const char* line;
    const char* user;
    bool anonymous;
  };
  const Case cases[] = {
      {"USER anonymous", "ANONYMOUS", true},
      {"USER AnOnYmOuS", "ANONYMOUS", true},
      {"USER ftp", "ANONYMOUS", true},
      {"USER anonymous2", "ANONYMOUS2", false},
      {"USER bob", "BOB", false},
      {"USER", "", false},
  };
  for (const Case& c : cases) {
    RLoginState login;
    // Set by hand, so that the check below would notice TakeUser clearing it.
    login.loggedIn = true;
    login.TakeUser(UserNamesFromLine(c.line));
    EXPECT_EQ(login.userName, c.user) << c.line;
    EXPECT_EQ(login.anonymous, c.anonymous) << c.line;
    EXPECT_TRUE(login.loggedIn) << c.line << ": USER alone does not log out";
  }
}

// Before a login the count runs 1, 2, 3 and the third ends the session. In the second case LogIn
// lifts the count from 1 to 100, so the next wrong password makes 101 and ends it at once.
TEST(LoginStateTest, WrongPasswordsEndTheSessionAtTheThirdBeforeALoginAndAtTheFirstAfter) {
  RLoginState before;
  EXPECT_FALSE(before.CountWrongPassword());
  EXPECT_FALSE(before.CountWrongPassword());
  EXPECT_TRUE(before.CountWrongPassword());

  RLoginState after;
  EXPECT_FALSE(after.CountWrongPassword());
  after.LogIn("C:\\home");
  EXPECT_EQ(after.failedPasswords, RLoginState::kFailedPasswordsLoggedIn);
  EXPECT_TRUE(after.CountWrongPassword());
}

TEST(LoginStateTest, ReinitializeForgetsTheUserButKeepsTheBrakes) {
  RLoginState login;
  login.TakeUser(UserNamesFromLine("USER anonymous"));
  login.LogIn("C:\\pub");
  // Each field gets a value other than its default, so both clearing and keeping can be seen.
  login.hideHidden = login.relativePaths = true;
  login.uploadLimit = 1000;
  login.downloadLimit = 2000;
  login.clientSoftware = "client 1.0";
  login.Reinitialize();
  EXPECT_EQ(login.userName, "");
  EXPECT_EQ(login.typedName, "");
  EXPECT_EQ(login.homeFolder, "");
  EXPECT_FALSE(login.anonymous);
  EXPECT_FALSE(login.loggedIn);
  EXPECT_FALSE(login.hideHidden);
  EXPECT_FALSE(login.relativePaths);
  EXPECT_EQ(login.failedPasswords, RLoginState::kFailedPasswordsLoggedIn);
  EXPECT_EQ(login.uploadLimit, 1000);
  EXPECT_EQ(login.downloadLimit, 2000);
  EXPECT_EQ(login.clientSoftware, "client 1.0");
}

}  // namespace
