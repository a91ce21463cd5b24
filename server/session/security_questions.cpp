// The session's questions to the security layer: the request every
// question starts from, the right asked for a path, and where the files
// that the settings name may lead.
#include <utility>
#include <vector>

#include "platform/drive_table.h"
#include "platform/file_reach.h"
#include "platform/timer.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/path_manager.h"
#include "server/filesystem/platform_files.h"
#include "server/runtime/confinement.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/text_utils.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_globals.h"
#include "server/session/session_listing_context.h"
#include "server/settings/path_components.h"
#include "server/settings/setup_manager.h"

// The preset Result is the answer that stands when no security service exists, because AskSecurity
// then leaves the request as it is.
void RFTPSComInterp::PrepareRequest(RSecRequestStr& request, std::uint8_t type, bool presetGranted) const {
  PrepareSessionRequest(request, type, login_.userName, localAddress_, domain_.domainID, sessionNumber_);
  request.Result = presetGranted ? 1 : 0;
}

// Notes whether the question itself changed the settings, by comparing the hub's change mark
// before and after it. With 7 before and 8 after, ownChangeMark_ becomes 8, the mark that
// AfterOwnChangesWritten waits for. With no change an earlier mark stays, so a later question does
// not lose a write still to be waited for.
bool RFTPSComInterp::Ask(RSecRequestStr& request, RPathTaken taken) const {
  RSetupManager* hub = RSetupManager::Instance();
  const std::uint64_t before = hub != nullptr ? hub->SettingsChangeMark() : 0;
  const bool asked = AskSecurity(request, taken);
  if (hub != nullptr && hub->SettingsChangeMark() != before) ownChangeMark_ = hub->SettingsChangeMark();
  return asked;
}

// Runs then once the settings changes this session caused are written, with whether that
// succeeded. With no hub or no change of its own, then runs before this call returns, so callers
// must be ready for both orders.
void RFTPSComInterp::AfterOwnChangesWritten(std::function<void(bool written)> then) {
  RSetupManager* hub = RSetupManager::Instance();
  // Waited for once: a later reply does not hear again of a write that
  // failed before it.
  const std::uint64_t mark = std::exchange(ownChangeMark_, 0);
  if (hub == nullptr || mark == 0) {
    then(true);
    return;
  }
  // The replies of this wait go out after those before it, and before
  // what comes up after it.
  const int wait = inFlight_.Begin(RCommandInFlight::Wait::kDisk);
  // The session may end before the write does. The weak pointer to alive_ tells the callback so,
  // and it then returns without touching any member through this.
  hub->WhenSettingsWritten(mark, [this, alive = std::weak_ptr<bool>(alive_), wait,
                                  then = std::move(then)](bool written) {
    if (alive.expired()) return;
    {
      // As a command's own turn has it (DispatchCommand).
      const plat::CommandFolders folders;
      const ReachScope home(*this, HomeScope());
      const RCommandInFlight::Filling own(inFlight_, wait);
      then(written);
    }
    // Outside the block on purpose: the folders, the reach and the filling of this wait have ended
    // before the wait itself does.
    EndWait(wait);
  });
}

// answer is filled from the request after a refusal too, so the return value alone tells whether
// the right was granted. The result of Ask can be ignored because the preset decides when nobody
// answers.
bool RFTPSComInterp::AskWithText(std::uint8_t type, std::string_view text, std::string& answer,
                                 bool presetGranted) {
  RSecRequestStr request;
  PrepareRequest(request, type, presetGranted);
  SetRequestText(request, text);
  Ask(request);
  answer = RequestText(request);
  return request.Result != 0;
}

bool RFTPSComInterp::Allowed(std::uint8_t type, const std::string& realPath, RReach* reach, std::uint32_t judged,
                             std::uint32_t folderJudged) const {
  return AllowedTaken(RPathTaken::kAsHostHas, type, realPath, reach, judged, folderJudged);
}

bool RFTPSComInterp::AllowedAsFolder(std::uint8_t type, const std::string& realPath, RReach* reach,
                                     std::uint32_t judged) const {
  return AllowedTaken(RPathTaken::kAsFolder, type, realPath, reach, judged, 0);
}

// Asks for one right on realPath and, when it is granted and reach is given, works out how far
// links may lead. A refusal leaves reach untouched. With security off the request starts as
// granted and JudgeFor gives no judge, so the folder bound further down applies. A judged of 0
// means the bit of the right asked.
bool RFTPSComInterp::AllowedTaken(RPathTaken taken, std::uint8_t type, const std::string& realPath, RReach* reach,
                                  std::uint32_t judged, std::uint32_t folderJudged) const {
  RSecRequestStr request;
  PrepareRequest(request, type, options_.securityOff);
  SetRequestText(request, realPath);
  Ask(request, taken);
  if (request.Result == 0) return false;
  if (reach != nullptr) {
    reach->judge = JudgeFor(judged != 0 ? judged : RightBit(type), false, folderJudged);
    if (reach->judge) {
      // Every host link below the drive's own folder is judged where it
      // leads: none is the administrator's set-up.
      reach->folder = RootOfWindowsPath(realPath);
      return true;
    }
    // Rules decide nothing: links stay in the home, or in the folder of
    // the rule that grants; both are prefixes of the path, the longer one
    // is the deeper.
    std::string& folder = reach->folder;
    folder = HomeReach();
    // A path outside the home gets no bound from it; if no rule folder holds the path either, the
    // folder stays empty.
    if (!folder.empty() && !IsInsideHome(realPath, folder)) folder.clear();
    const std::string_view ruleFolder = RequestSecondText(request);
    if (!ruleFolder.empty() && ruleFolder.size() > folder.size() && IsInsideHome(realPath, ruleFolder)) {
      folder.assign(ruleFolder);
    }
  }
  return true;
}

// The first type granted wins and fills reach, so the order of types matters. With judged 0 each
// type is judged by its own right; an empty list grants nothing.
bool RFTPSComInterp::AllowedAny(std::initializer_list<std::uint8_t> types, const std::string& realPath,
                                RReach* reach, std::uint32_t judged) const {
  for (const std::uint8_t type : types) {
    if (Allowed(type, realPath, reach, judged)) return true;
  }
  return false;
}

// Grants by what the name turns out to be. Both rights are asked before the disk is looked at, so
// a name with neither right is not looked up at all. On false, reach keeps its old value, though
// isFolder may have been set.
bool RFTPSComInterp::AllowedAsFolderOrFile(RightAsked folder, RightAsked file, const std::string& realPath,
                                           RReach& reach, bool& isFolder, HeldLook& held) const {
  RReach asFolder, asFile;
  const bool folderRight = AllowedAsFolder(folder.type, realPath, &asFolder, folder.judged);
  const bool fileRight = Allowed(file.type, realPath, &asFile, file.judged);
  isFolder = false;
  held.Drop();
  if (!folderRight && !fileRight) return false;
  const bool lookAsFolder = folderRight;
  // The scope opens before the look, so that links met by DirectoryExists are held to the reach of
  // a right the user has.
  held.scope.emplace(*this, lookAsFolder ? asFolder : asFile);
  isFolder = DirectoryExists(held.place.emplace(realPath));
  const bool granted = isFolder ? folderRight : fileRight;
  // The command acts within the reach of what the name is: what the look
  // held serves it only where it looked within that reach.
  if (!granted || isFolder != lookAsFolder) held.Drop();
  if (!granted) return false;
  reach = std::move(isFolder ? asFolder : asFile);
  return true;
}

// Keeps the earlier look only if its path is the same. The reach is not compared, so whoever fills
// a HeldLook must drop it when the reach changes, as AllowedAsFolderOrFile does. Otherwise the
// scope is opened before the place, which is then looked up within it.
const plat::HeldPlace& RFTPSComInterp::HeldLook::Hold(const RFTPSComInterp& session, const RReach& reach,
                                                      const std::string& path) {
  if (scope && place && place->path() == path) return *place;
  Drop();
  scope.emplace(session, reach);
  return place.emplace(path);
}

// Passes all path rights with anyOne set, where the judge of a single question gets just the
// rights of that question. Before login there is no judge.
std::shared_ptr<RLinkJudge> RFTPSComInterp::HomeJudge() const {
  if (!login_.loggedIn) return nullptr;
  return JudgeFor(kAllPathRights, true);
}

// Null with security off. Callers take a null judge to mean that folders alone bound the links.
std::shared_ptr<RLinkJudge> RFTPSComInterp::JudgeFor(std::uint32_t rights, bool anyOne,
                                                     std::uint32_t folderRights) const {
  if (options_.securityOff) return nullptr;
  return RLinkJudge::Make(RSecurityService::Instance(), login_.userName, domain_.domainID, rights, anyOne,
                          HomeReach(), folderRights);
}

// The reach a command's turn runs in. Without a judge it is the home folder. With one, a locked
// home widens to the root of its drive, since the judge decides about links, and an unlocked home
// covers every drive.
RReach RFTPSComInterp::HomeScope() const {
  RReach reach{HomeReach(), HomeJudge()};
  if (!reach.judge) return reach;
  // Without a locked home every look, wherever it goes, is judged as well.
  reach.everyDrive = !paths_.lockInHome;
  reach.folder = reach.everyDrive ? std::string() : RootOfWindowsPath(reach.folder);
  return reach;
}

namespace {

// For every drive, the folders are the roots in the drive table at the moment the scope is built;
// reach.folder is not used then.
std::vector<std::string> FoldersOf(const RReach& reach) {
  if (!reach.everyDrive) return {reach.folder};
  std::vector<std::string> roots;
  for (auto& [root, host] : plat::CurrentDriveTable()->Roots()) roots.push_back(std::move(root));
  return roots;
}

}  // namespace

// reach_ is built from the member judge_, so judge_ must be declared before it in the class. The
// constructor below also depends on this, as its parameter has been moved from by then.
RFTPSComInterp::ReachScope::ReachScope(const RFTPSComInterp& session, const RReach& reach)
    : session_(session), judge_(reach.judge), reach_(FoldersOf(reach), judge_) {}

RFTPSComInterp::ReachScope::ReachScope(const RFTPSComInterp& session, std::initializer_list<std::string_view> folders,
                                       std::shared_ptr<RLinkJudge> judge)
    : session_(session), judge_(std::move(judge)), reach_(folders, judge_) {}

// Refusals met during the scope are logged here, at its end, while reach_ still exists. The
// session must therefore outlive its scopes.
RFTPSComInterp::ReachScope::~ReachScope() {
  session_.TellLinkRefusal(judge_.get());
  session_.TellRefusedLink(reach_);
  if (const std::optional<std::string> folder = reach_.TakeHostRefusedFolder()) session_.TellHostRefusedFolder(*folder);
}

// Does not go through FirstTold as the link refusals do: only the line bound in LogRefusal limits
// repeats.
void RFTPSComInterp::TellHostRefusedFolder(const std::string& folder) const {
  LogRefusal("The host refuses the server's account the folder " + folder +
             " (the host's rights, not a rule): what lies in it cannot be reached for " + login_.userName);
}

void RFTPSComInterp::TellLinkRefusal(RLinkJudge* judge) const {
  if (judge == nullptr) return;
  const std::optional<RLinkJudge::Refusal> refused = judge->TakeRefused();
  if (!refused || !FirstTold("leads " + refused->link)) return;
  // An empty place means that the target lies on no drive, so there is no right to name and the
  // host path is shown.
  const std::string where = refused->place.empty() ? refused->hostPlace + ", which no drive holds"
                                                   : refused->place + ", where " + login_.userName + " may not " +
                                                         judge->RightWords(*refused) + ": " + refused->why;
  LogRefusal("The host link " + refused->link + " leads to " + where +
             "; the link is not followed and the name does not exist for the command");
}

void RFTPSComInterp::TellRefusedLink(const plat::FileReach& reach) const {
  const std::optional<plat::RefusedLink> link = reach.TakeRefusedLink();
  if (!link || !FirstTold("owner " + link->hostPath)) return;
  LogRefusal("The host link " + link->hostPath + " was made by account " + std::to_string(link->owner) +
             ", not by root or the server's own: the names it leads to do not exist for " + login_.userName);
}

// The last key is checked first, so a run of one key stops here and does not reach toldLinks_. For
// links A, A, B, A the second A stops here, while the last one is put to toldLinks_ again. The
// kind in front of the link keeps the two reasons for a refusal apart.
bool RFTPSComInterp::FirstTold(const std::string& key) const {
  if (key == linkTold_) return false;
  linkTold_ = key;
  return toldLinks_.First(key, [this](const std::string& k, std::uint64_t times) { TellLinkRepeat(k, times); });
}

void RFTPSComInterp::LogRefusal(const std::string& text) const {
  if (refusalLines_.Take(plat::NowMs())) Log(kLogKindSecurity, logPrefix_ + text);
}

// Written with Log directly, because LogRefusal could hold back this very line.
void RFTPSComInterp::TellHeldRefusals() const {
  const std::uint64_t held = refusalLines_.held();
  if (held == 0) return;
  Log(kLogKindSecurity, logPrefix_ + std::to_string(held) + (held == 1 ? " more line" : " more lines") +
                            " of refused links and folders " + (held == 1 ? "was" : "were") +
                            " not written for this session: at most " +
                            std::to_string(RLineBound::kLinesPerMinute) + " are written a minute");
}

// These lines pass through LogRefusal and may be held back themselves, so TellHeldRefusals counts
// them only if it runs afterwards.
void RFTPSComInterp::TellLinkRepeats() const {
  toldLinks_.Forget([this](const std::string& k, std::uint64_t times) { TellLinkRepeat(k, times); });
}

// Only the first space splits the key, so a link with spaces in its name stays whole: "leads /a b"
// gives "/a b".
void RFTPSComInterp::TellLinkRepeat(const std::string& key, std::uint64_t times) const {
  // The key is "<kind> <link>".
  const std::string link = key.substr(key.find(' ') + 1);
  LogRefusal("The host link " + link + " was not followed " + std::to_string(times) + " more time" +
             (times == 1 ? "" : "s") + " for " + login_.userName + " after the line that told why");
}

// Tells where a file the user named may be opened. Each early return with an empty folder opens
// nothing, which is also the outcome when the path is not absolute or reading it is refused.
RConfinement RFTPSComInterp::SessionConfinement(const std::string& path) const {
  RConfinement where;
  where.whose = "the user's folders";
  const std::optional<std::vector<std::string>> components = AbsolutePathComponents(path);
  if (!components || components->empty()) return where;  // placed nowhere: opens nothing
  if (options_.securityOff) {
    where.folder = paths_.lockInHome ? HomeReach() : components->front();
    // With security off, a locked user's path outside the home gets an empty folder. An unlocked
    // one is bound by its first component, such as "c:", which needs its backslash.
    if (paths_.lockInHome && !IsInsideHome(path, where.folder)) where.folder.clear();
    if (where.folder.size() == 2) where.folder += '\\';  // "c:" names no folder
    return where;
  }
  // Kept as her download of the file would be: in the folder of the rule
  // that grants it, and judged by her own walk where a link below leads.
  RReach reach;
  if (!Allowed(kSecReadFile, path, &reach)) return where;
  where.folder = std::move(reach.folder);
  // The closure owns the judge and a copy of the path, so the confinement can be used after this
  // call has returned.
  if (reach.judge) {
    where.holds = [judge = std::move(reach.judge), path](std::string_view location) {
      return plat::JudgeAllows(*judge, path, location);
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
