// RFTPSSecurity: construction, the request dispatcher, the rebuild of the
// domain rules, the tick and the account cache front.
#include "server/manager/ftps_security.h"

#include <ctime>

#include "server/manager/ip_rights.h"
#include "server/runtime/ftps_logger.h"

namespace {

// Answers security questions in the request itself. A pending rebuild first copies the domain
// rules and the switches out of the store, then the request's type picks a handler, and an answer
// that is not final goes on to the client-event libraries. The handlers share the domain records,
// the account cache and the anonymous flag, which is set anew before each dispatch. The timer runs
// the same rebuild and ages the cache, so changed settings take hold on an idle server too.
RFTPSSecurity::Options WithLog(RFTPSSecurity::Options options) {
  if (!options.log) {
    options.log = [](int kind, const std::string& text, int domainId) { LogMessage(kind, text.c_str(), domainId); };
  }
  return options;
}

}  // namespace

// libraries_ is built from options_.log, which works because options_ is declared before it in the
// class; keep that order.
RFTPSSecurity::RFTPSSecurity(Options options)
    : options_(WithLog(std::move(options))), libraries_(options_.log) {
  Start(kPeriodMs);
}

RFTPSSecurity::~RFTPSSecurity() {
  libraries_.Unload();
}

RFTPSSecurity* RFTPSSecurity::Instance() { return dynamic_cast<RFTPSSecurity*>(RSecurityService::Instance()); }

std::int64_t RFTPSSecurity::Now() const {
  return options_.now ? options_.now() : static_cast<std::int64_t>(std::time(nullptr));
}

const RDomSecInfo* RFTPSSecurity::FindDomain(int domainId) const {
  auto found = domains_.find(domainId);
  return found == domains_.end() ? nullptr : &found->second;
}

// Without a store the pending flag stays as it is, so a raised one makes the next request or tick
// try again.
void RFTPSSecurity::RebuildDomainSecurity() {
  SecurityStore* store = Store();
  if (store == nullptr) return;
  const RServerSettings& server = store->serverSettings();
  libraries_.Load(server.ClientCheckDLLs);
  BuildDomainRules(*store, domains_);
  // The store's settings may have been replaced by the calls above.
  security_ = store->serverSettings().Security;
  checkAnonPass_ = store->serverSettings().CheckAnonPass;
  // Accounts cached under the earlier settings must go too, or they would go on answering.
  FlushCache();
  rebuildPending_ = false;
}

void RFTPSSecurity::HandleRequest(RSecRequestStr& request) { HandlePathRequest(request, RPathTaken::kAsHostHas); }

void RFTPSSecurity::HandlePathRequest(RSecRequestStr& request, RPathTaken taken) {
  SecurityStore* store = Store();
  // The pending rebuild comes before the switch, so that switching
  // security on takes effect with the next request.
  if (rebuildPending_) RebuildDomainSecurity();
  // Leaves before Result is cleared, so the caller's preset is the answer while security is off.
  if (!security_) return;
  request.Result = 0;
  if (store == nullptr) return;
  anonymous_ = EqualsNoCase(FieldText(request.UserName, kSecUserNameSize), "anonymous");
  Dispatch(request, taken);
  if (libraries_.empty()) return;
  const bool defaultAnswer = (request.Type == kSecIPAccess || request.Type == kSecPassword ||
                              request.Type == kSecLogClientIP) &&
                             request.Data[kSecDefaultMark] != 0;
  // A 1 is final unless the type is one of the three above and its mark says it came by default.
  // An account without IP rules gets 1 with mark 1 and goes on to the libraries; one admitted by a
  // rule gets 1 with mark 0 and stops here. A 0 goes on whatever the type.
  if (request.Result == 1 && !defaultAnswer) return;
  PassToLibraries(request);
}

void RFTPSSecurity::Dispatch(RSecRequestStr& request, RPathTaken taken) {
  if (IsPathRight(request.Type)) {
    CheckPathAccess(request, taken);
    return;
  }
  switch (request.Type) {
    case kSecIPAccess: CheckIPAccess(request); break;
    case kSecPassword: CheckPassword(request); break;
    case kSecLoginMesFile: GetLoginMesFile(request); break;
    case kSecHomeDir: GetHomeDir(request); break;
    case kSecHideHidden: case kSecRelPaths: case kSecSecureOnly: case kSecQuotaEnable:
    case kSecAlwaysLogin: case kSecOneLoginPerIP:
      GetUserOption(request);
      break;
    case kSecRatioType: case kSecRatioDown: case kSecRatioUp: case kSecRatioCredit:
      HandleRatio(request);
      break;
    case kSecRatioFree: IsRatioFree(request); break;
    case kSecQuotaChange: case kSecQuotaMax: HandleQuota(request); break;
    case kSecMaxLoginPerIP: GetMaxLoginPerIP(request); break;
    case kSecLogClientIP: CheckLogClientIP(request); break;
    case kSecSpeedLimit: GetSpeedLimit(request); break;
    case kSecVerifyPassword: VerifyPassword(request); break;
    case kSecPassChange: ChangePassword(request); break;
    case kSecTimeOut: GetTimeOut(request); break;
    case kSecSessionTimeOut: GetSessionTimeOut(request); break;
    case kSecMaxUsers: GetMaxUsers(request); break;
    case kSecPassChallenge: PassChallenge(request); break;
    case kSecSignOnMes: case kSecSignOffMes: GetSignOnOffMes(request); break;
    case kSecMaintenanceLevel: GetMaintenanceLevel(request); break;
    default: break;  // connect, close and unassigned types: no answer
  }
}

void RFTPSSecurity::PassToLibraries(RSecRequestStr& request) {
  const int event = ClientEventOfType(request.Type);
  if (event == 0) return;  // unassigned types raise no event
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  // An unknown domain has no record to offer, so the answer so far stands.
  if (domain == nullptr) return;
  libraries_.Offer(request, event, *domain);
}

void RFTPSSecurity::OnTimer() {
  if (rebuildPending_) RebuildDomainSecurity();
  cache_.Tick(Now());
}

bool RFTPSSecurity::GetUser(std::string_view name, int domainId, RUserSettings*& out) {
  SecurityStore* store = Store();
  if (store == nullptr) {
    // Callers get a pointer they may write through, so the blank account is reset each time.
    noAccount_ = RUserSettings{};
    out = &noAccount_;
    return false;
  }
  return cache_.Get(name, domainId, Now(), *store, out);
}

void RFTPSSecurity::RemoveCachedUser(std::string_view name, int domainId) { cache_.Remove(name, domainId); }

void RFTPSSecurity::FlushCache() { cache_.Flush(); }
