#include "admin/ui/client_admin_model.h"

#include <QInputDialog>
#include <QtGlobal>

#include <utility>

#include "admin/client/activity_payload.h"
#include "admin/client/admin_codecs.h"
#include "admin/client/domain_payload.h"
#include "admin/client/user_setup_payload.h"
#include "admin/ui/rules_read_back.h"
#include "platform/service_layout.h"
#include "platform/window.h"

namespace adminui {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The requests that change what the server stores; a reply of 400 or more
// to one of them means nothing of it was stored.
bool ChangesSettings(std::uint8_t type) {
  switch (type) {
    case kReqSetServerSetup:
    case kReqSetDomainSetup:
    case kReqSetDomain:
    case kReqSetUserSetup:
    case kReqSetGroupSetup:
    case kReqDeleteDomain:
    case kReqCopyUser:
    case kReqDeleteUser:
    case kReqCopyGroup:
    case kReqDeleteGroup: return true;
    default: return false;
  }
}

// "550 Access is outside the domain's folders": the code and the lines,
// one per line.
std::string ReplyText(const FTPCommandBlock& reply) {
  std::string text = std::to_string(reply.Code);
  for (std::size_t i = 0; i < reply.Lines.size(); ++i) text += (i == 0 ? " " : "\n") + reply.Lines[i];
  return text;
}

std::vector<NodeRef> ToRefs(const NamedIds& named) {
  std::vector<NodeRef> out;
  out.reserve(named.size());
  for (const auto& [name, id] : named) out.push_back({name, id});
  return out;
}

}  // namespace

RClientAdminModel::RClientAdminModel(const std::string& adminIniPath, RServiceManager& services)
    : RClientAdminModel(adminIniPath, FolderOf(adminIniPath), services) {}

RClientAdminModel::RClientAdminModel(const std::string& adminIniPath, const std::string& programFolder,
                                     RServiceManager& services)
    : local_(programFolder, services) {
  window_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    return OnMessage(h, m, w, l);
  });
  cache_ = std::make_unique<RSetupCache>(window_, adminIniPath, local_);
  loop_ = std::make_unique<QSocketNotifier>(plat::LoopDescriptor(), QSocketNotifier::Read);
  QObject::connect(loop_.get(), &QSocketNotifier::activated, [] { plat::PumpMessages(); });
  // Whatever the constructors queued.
  plat::PumpMessages();
}

RClientAdminModel::~RClientAdminModel() {
  probe_.reset();
  loop_.reset();
  // The connections close before the window they post to goes.
  cache_.reset();
  plat::DestroyWindow(window_);
}

plat::LRESULT RClientAdminModel::OnMessage(plat::HWND hwnd, plat::UINT message, plat::WPARAM wParam,
                                           plat::LPARAM lParam) {
  switch (message) {
    case ::kMsgSocket: ClientFTP::OnSocketEvent(wParam, lParam); return 0;
    case ::kMsgReply: {
      std::unique_ptr<FTPCommandBlock> block(reinterpret_cast<FTPCommandBlock*>(lParam));
      // The cache keeps nothing of the wizard's reply; the window tells
      // the user what the server stored.
      if (block && block->Type == kReqMasterWizard) OnWizardStored(*block);
      if (block && ChangesSettings(block->Type)) {
        std::string before;
        if (const auto saved = namesBeforeSave_.find(block->NodeID); saved != namesBeforeSave_.end()) {
          before = saved->second;
          namesBeforeSave_.erase(saved);
        }
        if (block->Code >= 400 && block->Code < 900) OnChangeRefused(*block, before);
        listsOfDeleted_.erase(block->NodeID);
        if (const auto sent = rulesSent_.find(block->NodeID); sent != rulesSent_.end()) {
          // Stored: what the server kept of the rules shows only in its
          // settings read back, asked for before the window's refresh
          // may drop the node.
          if (block->Code < 400) {
            rulesStored_[block->NodeID] = std::move(sent->second);
            if (post_) post_(kMsgReadBack, 0, block->NodeID);
          }
          rulesSent_.erase(sent);
        }
      }
      if (block && (block->Type == kReqGetUserSetup || block->Type == kReqGetGroupSetup)) OnReadBack(*block);
      if (cache_) cache_->RouteReply(std::move(block));
      return 0;
    }
    default: break;
  }
  if (message == ::kMsgConnectState || (message >= ::kMsgPayloadReady && message <= ::kMsgRepaintTree)) {
    // The cache carries "expand as before" (-1) as its byte, 255.
    const std::int64_t w = message == ::kMsgChildrenReady ? static_cast<std::int8_t>(wParam)
                                                          : static_cast<std::int64_t>(wParam);
    if (post_) post_(message, w, lParam);
    return 0;
  }
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

void RClientAdminModel::SaveNode(std::int32_t node) {
  if (const auto* wizard = Tree().PayloadAs<RMWizPayload>(node, ::kNodeWizard)) {
    wizardLogin_.reset();
    probe_.reset();
    if (wizard->named) wizardLogin_ = WizardLogin{WizardLoginHost(*wizard), wizard->accountName, wizard->password};
  }
  const std::uint8_t type = Tree().GetNodeType(node);
  if (type == ::kNodeUser || type == ::kNodeGroup) namesBeforeSave_[node] = Tree().GetNodeName(node);
  if (const auto* user = Tree().PayloadAs<RUserSetupPayload>(node, ::kNodeUser))
    rulesSent_[node] = {user->name, false, user->Access};
  if (const auto* group = Tree().PayloadAs<RGroupSetupPayload>(node, ::kNodeGroup))
    rulesSent_[node] = {group->name, true, group->Access};
  cache_->SaveNode(node);
}

void RClientAdminModel::DeleteNode(std::int32_t node) {
  listsOfDeleted_[node] = Tree().GetParent(node);
  cache_->DeleteNodeItem(node);
}

void RClientAdminModel::OnChangeRefused(const FTPCommandBlock& reply, const std::string& nameBefore) {
  const std::int32_t node = reply.NodeID;
  const std::uint8_t type = Tree().GetNodeType(node);
  std::int32_t reload = 0;
  switch (reply.Type) {
    case kReqSetServerSetup:
    case kReqSetDomainSetup: reload = node; break;
    case kReqSetUserSetup:
    case kReqSetGroupSetup:
      // A new or renamed account is not on the server under the name the
      // tree now shows: its list is read again.
      reload = !nameBefore.empty() && nameBefore == Tree().GetNodeName(node) ? node : Tree().GetParent(node);
      break;
    case kReqSetDomain: reload = Tree().GetParent(node); break;
    case kReqDeleteDomain:
    case kReqDeleteUser:
    case kReqDeleteGroup:
      if (const auto list = listsOfDeleted_.find(node); list != listsOfDeleted_.end()) reload = list->second;
      break;
    default: break;  // a refused copy added nothing
  }
  if (type == 0 && reload == node) reload = 0;
  const std::int64_t id = told_.refusals.Keep(RSaveRefusal{ReplyText(reply), reload});
  if (post_) post_(kMsgSaveRefused, id, reload);
}

void RClientAdminModel::OnReadBack(const FTPCommandBlock& reply) {
  const auto sent = rulesStored_.find(reply.NodeID);
  if (sent == rulesStored_.end() || reply.Code != 200) return;
  RRulesTrimmed trimmed{sent->second.account, sent->second.group, {}};
  if (trimmed.group != (reply.Type == kReqGetGroupSetup)) return;
  if (trimmed.group) trimmed.rules = RulesNotStoredAsSent(sent->second.rules, ParseGroupSetup(reply)->Access);
  else trimmed.rules = RulesNotStoredAsSent(sent->second.rules, ParseUserSetup(reply)->Access);
  rulesStored_.erase(sent);
  if (trimmed.rules.empty() || !post_) return;
  post_(kMsgRulesTrimmed, told_.trims.Keep(std::move(trimmed)), reply.NodeID);
}

void RClientAdminModel::OnWizardStored(const FTPCommandBlock& reply) {
  RWizardStored stored = ReadMasterWizardReply(reply);
  const std::int32_t wizard = reply.NodeID;
  const std::optional<WizardLogin> login = std::exchange(wizardLogin_, std::nullopt);
  RWizardStored::Account* tried = nullptr;
  for (RWizardStored::Account& a : stored.accounts) {
    if (login && a.stored && a.enabled && SameNoCase(a.name, login->name)) tried = &a;
  }
  if (!tried) {
    const std::int64_t id = told_.wizards.Keep(std::move(stored));
    if (post_) post_(kMsgWizardStored, id, wizard);
    return;
  }
  // "Can log in" is said only of an account that did: its home folder may
  // not exist where the server looks for it.
  stored.loginAt = login->host + ":" + std::to_string(wizardLoginPort_);
  const std::string name = tried->name;
  probe_ = std::make_unique<RLoginProbe>(
      login->host, wizardLoginPort_, login->name, login->password,
      [this, name, wizard, stored = std::move(stored)](const RLoginProbe::Outcome& outcome) mutable {
        for (RWizardStored::Account& a : stored.accounts) {
          if (a.name != name) continue;
          a.login = outcome.loggedIn    ? RWizardStored::Login::kWorks
                    : outcome.connected ? RWizardStored::Login::kRefused
                                        : RWizardStored::Login::kNoServer;
          a.loginSaid = outcome.said;
        }
        const std::int64_t id = told_.wizards.Keep(std::move(stored));
        if (post_) post_(kMsgWizardStored, id, wizard);
      });
}

void RClientAdminModel::AskPasswordsWith(RDialogs& dialogs) {
  dialogs_ = &dialogs;
  cache_->SetPasswordPrompt([&dialogs](const std::string& caption, const std::string& prompt, std::string* value) {
    QInputDialog ask;
    ask.setWindowTitle(QString::fromStdString(caption));
    ask.setLabelText(QString::fromStdString(prompt));
    ask.setTextEchoMode(QLineEdit::Password);
    ask.setTextValue(QString::fromStdString(*value));
    if (dialogs.Exec(ask) != kOk) return false;
    *value = ask.textValue().toStdString();
    return true;
  });
}

std::int32_t RClientAdminModel::AddNode(std::int32_t parent, std::uint8_t type, const std::string& name,
                                        bool withPayload) {
  return cache_->AddNode(parent, type, name, withPayload);
}

std::vector<NodeRef> RClientAdminModel::GetChildren(std::int32_t node) const {
  NamedIds named;
  Tree().GetChildren(node, &named);
  return ToRefs(named);
}

std::vector<NodeRef> RClientAdminModel::GetSiblingNames(std::int32_t node) const {
  NamedIds named;
  Tree().GetSiblingNames(node, &named);
  return ToRefs(named);
}

bool RClientAdminModel::IsDomainOffline(std::int32_t node) const {
  const auto* p = Tree().PayloadAs<RDomainPayload>(node, ::kNodeDomain);
  return p != nullptr && p->offline;
}

int RClientAdminModel::DomainUserCount(std::int32_t domain) const {
  const auto* p = Tree().PayloadAs<RDomainPayload>(domain, ::kNodeDomain);
  return p != nullptr ? p->NoUsers : 0;
}

int RClientAdminModel::DomainGroupCount(std::int32_t domain) const {
  const auto* p = Tree().PayloadAs<RDomainPayload>(domain, ::kNodeDomain);
  return p != nullptr ? p->NoGroups : 0;
}

std::vector<RSysopMes>* RClientAdminModel::GetMessages() {
  auto* p = Tree().PayloadAs<RSysMesPayload>(cache_->messages_node(), ::kNodeMessages);
  return p != nullptr ? &p->messages : nullptr;
}

void RClientAdminModel::RequestChildren(std::int32_t node, int expand) {
  // Expanding a stopped local server starts it; a server that ends at its
  // start is told in its own words, as Start Server tells it.
  if (GetNodeType(node) == kNodeLocalServer && !IsDaemonRunning() && !cache_->StartLocalServer()) {
    if (dialogs_ != nullptr) dialogs_->Error(QString::fromStdString(local_.LastFailure()));
    return;
  }
  cache_->RequestChildren(node, static_cast<std::uint8_t>(expand));
}

void RClientAdminModel::RequestPayload(std::int32_t node, int part) {
  cache_->RequestPayload(node, static_cast<std::uint8_t>(part));
}

const StatusFigures& RClientAdminModel::Status() const {
  // The record's figures in the order the server sends them:
  // bandwidth (up, down), max sockets, max users, sockets, anonymous
  // users, users, transfers.
  const StatusPollRecord& r = cache_->status();
  const std::int32_t* f = r.figures;
  status_ = {.cleared = r.noStatus || r.target < 0,
             .bandwidthUp = f[0], .bandwidthDown = f[1], .maxSockets = f[2], .maxUsers = f[3],
             .curSockets = f[4], .anonUsers = f[5], .totalUsers = f[6], .transfers = f[7]};
  return status_;
}

int RClientAdminModel::DaemonOffline() const {
  switch (local_.GetLocalServerState()) {
    case 2: return 1;
    case 3: return 0;
    default: return -1;
  }
}

// The table of the local server's settings: the drive table file beside
// them. Read each time: the service may be installed or taken back, or the
// file made by a first start, while this program runs.
const plat::DriveTable* RClientAdminModel::ServerDrives(std::int32_t node) const {
  if (!IsUnderLocalServer(node)) return nullptr;
  RServerDriveTable served = local_.ServedDrives();
  localDrives_ = std::move(served.table);
  drivesProblem_ = localDrives_ ? std::string()
                                : "VeltoAdmin cannot tell which drive table the local server serves: " +
                                      served.problem + ".";
  return localDrives_ ? &*localDrives_ : nullptr;
}

std::string RClientAdminModel::ServerDrivesProblem(std::int32_t node) const {
  if (ServerDrives(node) != nullptr) return {};
  return drivesProblem_;
}

void RClientAdminModel::SetFirstTime(bool due) {
  if (!cache_->SetFirstTime(due))
    qWarning("VeltoAdmin: could not write FirstTime=%d in %s", due ? 1 : 0, cache_->admin_ini().c_str());
}

}  // namespace adminui
