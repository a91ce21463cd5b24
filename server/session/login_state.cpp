/*
 * Carries the login record from the names taken, through the granted login, to the reset.
 */
#include "server/session/login_state.h"

#include <utility>

#include "server/boundary/security_request.h"

void RLoginState::TakeUser(const RUserNames& names) {
  typedName = names.typed;
  userName = names.user;
  anonymous = EqualsNoCase(userName, "anonymous");
}

void RLoginState::LogIn(std::string home) {
  homeFolder = std::move(home);
  loggedIn = true;
  // Only ever raises the count: 1 becomes 100, while 102 stays, so logging in again wins back no
  // tries.
  if (failedPasswords < kFailedPasswordsLoggedIn) failedPasswords = kFailedPasswordsLoggedIn;
}

bool RLoginState::CountWrongPassword() { return TooManyWrongPasswords(++failedPasswords); }

void RLoginState::Reinitialize() {
  userName.clear();
  typedName.clear();
  homeFolder.clear();
  anonymous = false;
  loggedIn = false;
  hideHidden = false;
  relativePaths = false;
}
