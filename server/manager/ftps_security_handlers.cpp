// RFTPSSecurity: the handlers that answer from an account's options,
// limits, quotas and ratios and from a domain's messages.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "server/manager/ftps_security.h"
#include "server/runtime/text_utils.h"
#include "server/runtime/wildcard_match.h"
#include "server/settings/account_values.h"

namespace {

void Answer(RSecRequestStr& request, std::string_view text) {
  SetRequestText(request, text);
  request.Result = 1;
}

// The ratio word as the account store writes it ("BytesOverall").
std::string RatioWord(const RUserSettings& user) {
  const std::string text = account_values::RatiosText(user);
  return text.substr(0, text.find('|'));
}

std::string Int64Text(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

}  // namespace

void RFTPSSecurity::GetUserOption(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  request.Data[0] = 0;
  bool on = false;
  switch (request.Type) {
    case kSecHideHidden: on = user->HideHidden; break;
    case kSecRelPaths: on = user->RelPaths; break;
    case kSecSecureOnly: on = user->NeedSecure; break;
    case kSecQuotaEnable: on = user->QuotaOn; break;
    case kSecAlwaysLogin: on = user->AlwaysAllowLogin; break;
    case kSecOneLoginPerIP: on = user->MaxUsersLoginPerIP == 1; break;
    default: break;
  }
  if (!on) return;
  request.Data[0] = 1;
  request.Result = 1;
}

void RFTPSSecurity::GetLoginMesFile(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  if (!user->LoginMesFile.empty()) Answer(request, user->LoginMesFile);
}

void RFTPSSecurity::GetHomeDir(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  if (anonymous_ && user->Disabled) return;
  if (!user->HomeDir.empty()) Answer(request, user->HomeDir);
}

void RFTPSSecurity::GetSignOnOffMes(RSecRequestStr& request) {
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  if (domain == nullptr) return;
  const std::string& text = request.Type == kSecSignOnMes ? domain->SignOn : domain->SignOff;
  if (!text.empty()) Answer(request, text);
  request.Data[kSecDefaultMark] = 0;
}

void RFTPSSecurity::HandleRatio(RSecRequestStr& request) {
  const std::string_view name = FieldText(request.UserName, kSecUserNameSize);
  RUserSettings* user = nullptr;
  if (!GetUser(name, request.DomainID, user)) return;
  if (user->Ratio == RatioType::None) return;
  switch (request.Type) {
    case kSecRatioType: Answer(request, RatioWord(*user)); break;
    case kSecRatioDown: Answer(request, std::to_string(user->RatioDown)); break;
    case kSecRatioUp: Answer(request, std::to_string(user->RatioUp)); break;
    case kSecRatioCredit: {
      const double amount = std::strtod(std::string(RequestText(request)).c_str(), nullptr);
      user->RatiosCredit += static_cast<float>(amount);
      float credit = user->RatiosCredit;
      // An amount of 0 only reads the credit. Otherwise the store books the
      // amount and the cache takes the credit as stored, which other
      // servers may have booked onto too.
      if (amount != 0) {
        if (SecurityStore* store = Store()) {
          const std::optional<float> stored =
              store->SetUserRatioCredit(static_cast<float>(amount), credit, name, request.DomainID);
          if (!stored) {
            // Not booked: refused, and the account is read from the store
            // again rather than kept with a credit the store does not hold.
            RemoveCachedUser(name, request.DomainID);
            return;
          }
          credit = *stored;
          // The store's call may have dropped cached accounts.
          if (GetUser(name, request.DomainID, user)) user->RatiosCredit = credit;
        }
      }
      char text[64];
      std::snprintf(text, sizeof text, "%lf", static_cast<double>(credit));
      Answer(request, text);
      break;
    }
    default: break;
  }
}

void RFTPSSecurity::IsRatioFree(RSecRequestStr& request) {
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  if (domain == nullptr) return;
  const std::string_view path = RequestText(request);
  const std::size_t slash = path.rfind('\\');
  for (const std::string& entry : domain->RatioFree) {
    bool match;
    if (entry.find('\\') == std::string::npos) {
      match = slash != std::string_view::npos && WildcardMatch(path.substr(slash + 1), entry);
    } else {
      match = WildcardMatch(path, entry);
    }
    if (match) {
      request.Result = 1;
      return;
    }
  }
}

void RFTPSSecurity::HandleQuota(RSecRequestStr& request) {
  const std::string_view name = FieldText(request.UserName, kSecUserNameSize);
  RUserSettings* user = nullptr;
  if (!GetUser(name, request.DomainID, user) || !user->QuotaOn) return;
  if (request.Type == kSecQuotaMax) {
    Answer(request, Int64Text(user->QuotaMaximum));
    return;
  }
  const std::int64_t change = std::strtoll(std::string(RequestText(request)).c_str(), nullptr, 10);
  if (change == 0) {
    Answer(request, Int64Text(user->QuotaCurrent));
    return;
  }
  if (change < 0) {
    // A negative change adds bytes; it must fit the room left.
    const std::int64_t room = user->QuotaMaximum - user->QuotaCurrent;
    if (change == INT64_MIN || room < -change) return;
    user->QuotaCurrent += -change;
  } else {
    user->QuotaCurrent -= std::min(change, user->QuotaCurrent);
  }
  std::int64_t used = user->QuotaCurrent;
  // The store books the change itself (a shared store holds the figure at
  // 0 or more, whatever this cache believed), and the cache takes the
  // figure as stored, which other servers may have booked onto too.
  if (SecurityStore* store = Store()) {
    const std::optional<std::int64_t> stored = store->SetUserQuotaUsed(-change, used, name, request.DomainID);
    if (!stored) {
      // Not booked: refused, as a change beyond the quota is.
      RemoveCachedUser(name, request.DomainID);
      return;
    }
    used = *stored;
    // The store's call may have dropped cached accounts.
    if (GetUser(name, request.DomainID, user)) user->QuotaCurrent = used;
  }
  Answer(request, Int64Text(used));
}

void RFTPSSecurity::GetMaxLoginPerIP(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  if (user->MaxUsersLoginPerIP > 0) Answer(request, std::to_string(user->MaxUsersLoginPerIP));
}

void RFTPSSecurity::GetSpeedLimit(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  if (user->SpeedLimitUp > 0 || user->SpeedLimitDown > 0) {
    Answer(request, std::to_string(user->SpeedLimitUp) + "|" + std::to_string(user->SpeedLimitDown));
  }
}

void RFTPSSecurity::GetTimeOut(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  if (user->TimeOut > 0) Answer(request, std::to_string(user->TimeOut / 60));
}

void RFTPSSecurity::GetSessionTimeOut(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  if (user->SessionTimeOut > 0) Answer(request, std::to_string(user->SessionTimeOut / 60));
}

void RFTPSSecurity::GetMaxUsers(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  if (user->MaxNrUsers >= 0) Answer(request, std::to_string(user->MaxNrUsers));
}

void RFTPSSecurity::GetMaintenanceLevel(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  std::string word = account_values::MaintenanceText(user->Maintenance);
  if (word.empty()) return;
  for (char& c : word) c = FoldUpper(c);
  Answer(request, word);
}
