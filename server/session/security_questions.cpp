// The session's questions to the security layer: the request every
// question starts from, the right asked for a path, and where the files
// that the settings name may lead.
#include <utility>

#include "platform/file_reach.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/path_manager.h"
#include "server/runtime/confinement.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/text_utils.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_globals.h"
#include "server/settings/path_components.h"
#include "server/settings/setup_manager.h"

void RFTPSComInterp::PrepareRequest(RSecRequestStr& request, std::uint8_t type, bool presetGranted) const {
  request = RSecRequestStr{};
  request.Type = type;
  request.Result = presetGranted ? 1 : 0;
  CopyField(request.UserName, sizeof request.UserName, login_.userName);
  CopyField(request.ServerIP, sizeof request.ServerIP, localAddress_);
  request.DomainID = domain_.domainID;
  request.SessionNr = sessionNumber_;
}

bool RFTPSComInterp::Ask(RSecRequestStr& request) const {
  RSetupManager* hub = RSetupManager::Instance();
  const std::uint64_t before = hub != nullptr ? hub->SettingsChangeMark() : 0;
  const bool asked = AskSecurity(request);
  if (hub != nullptr && hub->SettingsChangeMark() != before) ownChangeMark_ = hub->SettingsChangeMark();
  return asked;
}

void RFTPSComInterp::AfterOwnChangesWritten(std::function<void(bool written)> then) {
  RSetupManager* hub = RSetupManager::Instance();
  // Waited for once: a later reply does not hear again of a write that
  // failed before it.
  const std::uint64_t mark = std::exchange(ownChangeMark_, 0);
  if (hub == nullptr || mark == 0) {
    then(true);
    return;
  }
  ++diskWaits_;
  // The replies of this wait go out after those of the waits before it,
  // and before what comes up after it.
  const int wait = ++lastWait_;
  keptReplies_.push_back({wait, {}});
  auto inCall = std::make_shared<bool>(true);
  hub->WhenSettingsWritten(mark, [this, alive = std::weak_ptr<bool>(alive_), inCall, wait,
                                            then = std::move(then)](bool written) {
    if (alive.expired()) return;
    --diskWaits_;
    {
      // As a command's own turn has it (DispatchCommand).
      const ReachScope home(*this, {HomeReach()}, HomeJudge());
      const int outer = std::exchange(fillingWait_, wait);
      then(written);
      fillingWait_ = outer;
    }
    for (KeptReplies& slot : keptReplies_) {
      if (slot.wait == wait) slot.wait = 0;
    }
    ReleaseKeptReplies();
    if (diskWaits_ > 0) return;
    // Lines that arrived meanwhile were left unread.
    if (!*inCall) PostSelf(kSockEventReceive, kSockOk);
  });
  *inCall = false;
}

bool RFTPSComInterp::AskWithText(std::uint8_t type, std::string_view text, std::string& answer,
                                 bool presetGranted) {
  RSecRequestStr request;
  PrepareRequest(request, type, presetGranted);
  SetRequestText(request, text);
  Ask(request);
  answer = RequestText(request);
  return request.Result != 0;
}

bool RFTPSComInterp::Allowed(std::uint8_t type, const std::string& realPath, RReach* reach,
                             std::uint32_t judged) const {
  RSecRequestStr request;
  PrepareRequest(request, type, options_.securityOff);
  SetRequestText(request, realPath);
  Ask(request);
  if (request.Result == 0) return false;
  if (reach != nullptr) {
    // Both folders are prefixes of the path: the longer one is the deeper.
    std::string& folder = reach->folder;
    folder = HomeReach();
    if (!folder.empty() && !IsInsideHome(realPath, folder)) folder.clear();
    const std::string_view ruleFolder = RequestSecondText(request);
    if (!ruleFolder.empty() && ruleFolder.size() > folder.size() && IsInsideHome(realPath, ruleFolder)) {
      folder.assign(ruleFolder);
    }
    reach->judge = JudgeFor(judged != 0 ? judged : RightBit(type));
    // A rule on everything names no folder: links are judged below the
    // path's drive.
    if (folder.empty() && reach->judge) {
      const std::optional<std::vector<std::string>> components = AbsolutePathComponents(realPath);
      if (components && !components->empty()) {
        folder = components->front();
        if (folder.size() == 2) folder += '\\';  // "c:" names no folder
      }
    }
  }
  return true;
}

std::shared_ptr<RLinkJudge> RFTPSComInterp::HomeJudge() const {
  if (!login_.loggedIn || !paths_.lockInHome) return nullptr;
  return JudgeFor(kAllPathRights, true);
}

std::shared_ptr<RLinkJudge> RFTPSComInterp::JudgeFor(std::uint32_t rights, bool anyOne) const {
  if (options_.securityOff) return nullptr;
  return RLinkJudge::Make(RSecurityService::Instance(), login_.userName, domain_.domainID, rights, anyOne);
}

RFTPSComInterp::ReachScope::ReachScope(const RFTPSComInterp& session, std::initializer_list<std::string_view> folders,
                                       std::shared_ptr<RLinkJudge> judge)
    : session_(session), judge_(std::move(judge)), reach_(folders, judge_) {}

RFTPSComInterp::ReachScope::~ReachScope() {
  session_.TellLinkRefusal(judge_.get());
  session_.TellRefusedLink(reach_);
  if (const std::optional<std::string> folder = reach_.TakeHostRefusedFolder()) session_.TellHostRefusedFolder(*folder);
}

void RFTPSComInterp::TellHostRefusedFolder(const std::string& folder) const {
  Log(kLogKindSecurity, logPrefix_ + "The host refuses the server's account the folder " + folder +
                            " (the host's rights, not a rule): what lies in it cannot be reached for " +
                            login_.userName);
}

void RFTPSComInterp::TellLinkRefusal(RLinkJudge* judge) const {
  if (judge == nullptr) return;
  const std::string place = judge->TakeRefused();
  if (place.empty()) return;
  Log(kLogKindSecurity, logPrefix_ + "A host link leads to " + place + ", where " + login_.userName +
                            " may not " + judge->RightWords() + ": the name does not exist for the command");
}

void RFTPSComInterp::TellRefusedLink(const plat::FileReach& reach) const {
  const std::optional<plat::RefusedLink> link = reach.TakeRefusedLink();
  if (!link) return;
  Log(kLogKindSecurity, logPrefix_ + "The host link " + link->hostPath + " was made by account " +
                            std::to_string(link->owner) +
                            ", not by root or the server's own: the names it leads to do not exist for " +
                            login_.userName);
}

RConfinement RFTPSComInterp::SessionConfinement(const std::string& path) const {
  RConfinement where;
  where.whose = "the user's folders";
  const std::optional<std::vector<std::string>> components = AbsolutePathComponents(path);
  if (!components || components->empty()) return where;  // placed nowhere: opens nothing
  if (options_.securityOff) {
    where.folder = paths_.lockInHome ? HomeReach() : components->front();
    if (paths_.lockInHome && !IsInsideHome(path, where.folder)) where.folder.clear();
    if (where.folder.size() == 2) where.folder += '\\';  // "c:" names no folder
    return where;
  }
  // Kept as her download of the file would be: in the folder of the rule
  // that grants it, and judged by her own walk where a link below leads.
  RReach reach;
  if (!Allowed(kSecReadFile, path, &reach)) return where;
  where.folder = std::move(reach.folder);
  if (reach.judge) {
    where.holds = [judge = std::move(reach.judge), folder = where.folder](std::string_view location) {
      std::string place;
      if (!SpeltBelow(folder, location, place)) return false;
      // The judge's own file calls see the host as it is.
      const plat::FileReach none({});
      return judge->Allows(place);
    };
  }
  return where;
}

RConfinement RFTPSComInterp::DomainConfinement(std::string_view path) const {
  RSetupManager* hub = RSetupManager::Instance();
  if (hub == nullptr) return RConfinement::NotKnownYet("the domain's folders");
  // Judged when it was set; it opens only where it lay then.
  return RConfinement::Marked(hub->LoadedMark(domain_.domainID, path));
}
