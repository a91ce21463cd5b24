// RLoginState: who the session's client is: the names USER gave, whether
// the login was granted, the wrong passwords so far, and what the account
// set at login (home, listing and path switches, speed limits).
//
// Owned by the session (one per session), which asks the security layer
// and fills it; the connection manager reads it through the session's
// getters. Server thread only.
#pragma once

#include <cstdint>
#include <string>

#include "server/session/login_rules.h"

struct RLoginState {
  // A granted login raises the wrong-password count to this, so that
  // TooManyWrongPasswords treats later ones as a logged-in client's.
  static constexpr std::uint32_t kFailedPasswordsLoggedIn = 100;

  std::string userName;   // upper case, at most 39 characters
  std::string typedName;  // as typed, at most 149 characters
  bool anonymous = false;
  bool loggedIn = false;
  std::string homeFolder;
  std::uint32_t failedPasswords = 0;
  bool hideHidden = false;
  bool relativePaths = false;
  std::int32_t uploadLimit = 0;    // bytes per second, 0 or less: none
  std::int32_t downloadLimit = 0;  // bytes per second, 0 or less: none
  std::string clientSoftware;      // CLNT's text, or the administrator's name

  // USER: takes the line's names; anonymous for the anonymous account's
  // name in any letter case. The login itself is left as it was.
  void TakeUser(const RUserNames& names);
  // A granted login with its home folder.
  void LogIn(std::string home);
  // Counts a wrong password; true when it was one too many and the
  // session must end.
  [[nodiscard]] bool CountWrongPassword();
  // REIN: back to before USER. The wrong-password count, the speed limits
  // and the client software stay, so that REIN resets no brake.
  void Reinitialize();
};
