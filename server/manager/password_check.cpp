// RFTPSSecurity: the password check at login, the check of the old
// password and the store of a new one, and the one-time-password
// challenge and response.
#include <random>

#include "server/manager/otp_state.h"
#include "server/manager/password_digest.h"
#include "server/manager/ftps_security.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/scrambled_value.h"
#include "server/runtime/text_utils.h"

namespace {

bool IsOtpAccount(const RUserSettings& user) { return user.PasswordType == 1 || user.PasswordType == 2; }

OtpHash OtpHashOf(const RUserSettings& user) { return user.PasswordType == 1 ? OtpHash::kMd4 : OtpHash::kMd5; }

// The key of an account among the answered one-time-password locks.
std::string OtpAccountKey(std::string name, int domainId) {
  return StrToLower(name) + '|' + std::to_string(domainId);
}

// The clear pass phrase of a one-time-password account.
std::string PassPhrase(const RUserSettings& user, bool encrypted) {
  return encrypted ? UnscrambleValue(user.Password) : user.Password;
}

}  // namespace

// A salt of two letters a to z; it is stored with the hash, so it need only
// differ between accounts, but an unpredictable one costs nothing.
std::string NewSalt() {
  std::random_device random;
  std::uniform_int_distribution<int> letter(0, 25);
  return {static_cast<char>('a' + letter(random)), static_cast<char>('a' + letter(random))};
}

bool AnonymousPasswordAcceptable(std::string_view password) {
  const std::size_t at = password.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  return password.find('.', at + 1) != std::string_view::npos && password.size() >= 6;
}

void RFTPSSecurity::CheckPassword(RSecRequestStr& request) {
  request.Data[kSecDefaultMark] = 0;
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  if (user->Disabled) return;
  const std::string_view given = RequestText(request);
  if (anonymous_) {
    if (!checkAnonPass_ || AnonymousPasswordAcceptable(given)) request.Result = 1;
    return;
  }
  if (request.DomainID == 0) {
    // The local administrator without a stored password cannot log in.
    if (!user->Password.empty() && given == user->Password) request.Result = 1;
    return;
  }
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  if (domain == nullptr) return;
  if (IsOtpAccount(*user)) {
    CheckSKeyResponse(request, *user);
    return;
  }
  if (user->Password.empty()) {
    // An account without a password logs in with an empty one only (the
    // session's USER step sends that); libraries may still overrule it.
    if (given.empty()) {
      request.Result = 1;
      request.Data[kSecDefaultMark] = 1;
    }
    return;
  }
  const bool match = domain->EncryptPasswords ? MatchesEncryptedPassword(given, user->Password)
                                              : given == user->Password;
  if (match) {
    request.Result = 1;
  } else if (domain->EncryptPasswords && !given.empty() && !IsEncryptedPasswordForm(user->Password)) {
    // No password can ever match such a value: say why, or the refusal
    // looks like a mistyped password. The value itself stays out. USER
    // asks with an empty password whether one is needed at all: only a
    // real attempt is logged.
    options_.log(kLogKindSecurity,
                 "Login of " + std::string(FieldText(request.UserName, kSecUserNameSize)) +
                     " refused: its stored password is neither salted MD5 nor crypt, which EncryptPasswords "
                     "needs (plain passwords need EncryptPasswords=FALSE)",
                 request.DomainID);
  }
}

void RFTPSSecurity::VerifyPassword(RSecRequestStr& request) {
  if (anonymous_) return;
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  const std::string_view given = RequestText(request);
  if (user->Password.empty() && given.empty()) {
    request.Result = 1;
    return;
  }
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  if (domain == nullptr) return;
  bool match;
  if (IsOtpAccount(*user)) {
    match = given == PassPhrase(*user, domain->EncryptPasswords);
  } else if (domain->EncryptPasswords) {
    match = MatchesEncryptedPassword(given, user->Password);
  } else {
    match = given == user->Password;
  }
  if (match) request.Result = 1;
}

void RFTPSSecurity::ChangePassword(RSecRequestStr& request) {
  if (anonymous_) return;
  const std::string newPassword(RequestText(request));
  if (newPassword.empty()) return;
  const std::string name(FieldText(request.UserName, kSecUserNameSize));
  RUserSettings* user = nullptr;
  if (!GetUser(name, request.DomainID, user)) return;
  if (!user->ChangePassword) return;
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  if (domain == nullptr) return;
  std::string stored;
  if (!domain->EncryptPasswords) {
    stored = newPassword;
  } else if (IsOtpAccount(*user)) {
    stored = ScrambleValue(newPassword);
  } else {
    stored = HashPasswordMD5(newPassword, NewSalt());
  }
  SecurityStore* store = Store();
  if (store == nullptr || !store->SetUserPassword(stored, name, request.DomainID)) return;
  RemoveCachedUser(name, request.DomainID);
  request.Result = 1;
}

void RFTPSSecurity::PassChallenge(RSecRequestStr& request) {
  const std::string name(FieldText(request.UserName, kSecUserNameSize));
  RUserSettings* user = nullptr;
  if (!GetUser(name, request.DomainID, user)) return;
  if (!IsOtpAccount(*user)) return;
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  if (domain == nullptr) return;
  // The first try starts from the cached state. When another server moved
  // the stored state on meanwhile (a login, or its own challenge), the
  // second starts from the stored one; a third writer in between refuses.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const OtpChallenge challenge = OtpGiveChallenge(answeredLocks_.Free(OtpAccountKey(name, request.DomainID),
                                                                        user->SKEYValues),
                                                    OtpHashOf(*user),
                                                    PassPhrase(*user, domain->EncryptPasswords),
                                                    request.SessionNr, Now());
    if (challenge.newState) {
      std::string current;
      const SecurityStore::StateWrite written = StoreOtpState(*challenge.newState, user->SKEYValues, name,
                                                              request.DomainID, current);
      // The store's call may have dropped cached accounts.
      if (!GetUser(name, request.DomainID, user)) return;
      if (written == SecurityStore::StateWrite::kChanged) {
        user->SKEYValues = current;
        continue;
      }
      user->SKEYValues = *challenge.newState;
    }
    SetRequestText(request, challenge.reply);
    request.Result = 1;
    return;
  }
}

void RFTPSSecurity::CheckSKeyResponse(RSecRequestStr& request, const RUserSettings& user) {
  const std::string name(FieldText(request.UserName, kSecUserNameSize));
  const OtpAnswer answer = OtpTakeResponse(user.SKEYValues, OtpHashOf(user), RequestText(request), request.SessionNr);
  if (!answer.newState) return;
  // The challenge is answered, whatever the store makes of the new state.
  answeredLocks_.Answered(OtpAccountKey(name, request.DomainID), user.SKEYValues);
  std::string current;
  const SecurityStore::StateWrite written =
      StoreOtpState(*answer.newState, user.SKEYValues, name, request.DomainID, current);
  // A state the store did not take moves nothing: the next challenge names
  // the same sequence, as the file does. `user` may be gone with the
  // store's call.
  RUserSettings* cached = nullptr;
  if (written != SecurityStore::StateWrite::kFailed && GetUser(name, request.DomainID, cached)) {
    cached->SKEYValues = written == SecurityStore::StateWrite::kChanged ? current : *answer.newState;
  }
  // A one-time password counts once the store has it spent: until then
  // another server sharing the store could take it again.
  if (answer.granted && written == SecurityStore::StateWrite::kStored) request.Result = 1;
}

SecurityStore::StateWrite RFTPSSecurity::StoreOtpState(const std::string& state, std::string expected,
                                                       std::string_view name, int domainId, std::string& current) {
  SecurityStore* store = Store();
  if (store == nullptr) return SecurityStore::StateWrite::kFailed;
  return store->ReplaceUserSKEYState(state, expected, name, domainId, current);
}
