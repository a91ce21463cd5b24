#include "admin/client/command_block.h"

#include <array>

namespace {

struct TypeRow {
  std::uint8_t type;
  AdminRequestWord word;
};

constexpr auto kWords = std::to_array<TypeRow>({
    {kReqGetStatusInfo, {"GETSTATUSINFO", ""}},
    {kReqGetDomainList, {"GETDOMAINLIST", ""}},
    {kReqGetDomain, {"GETDOMAIN", ""}},
    {kReqGetDomainSetup, {"GETDOMAINSETUP", ""}},
    {kReqGetDomainLog, {"GETDOMAINLOG", ""}},
    {kReqGetUserList, {"GETUSERLIST", ""}},
    {kReqGetUserSetup, {"GETUSERSETUP", ""}},
    {kReqGetGroupSetup, {"GETGROUPSETUP", ""}},
    {kReqGetGroupList, {"GETGROUPLIST", ""}},
    {kReqGetServerSetup, {"GETSERVERSETUP", ""}},
    {kReqGetDirCacheInfo, {"GETDIRCACHEINFO", ""}},
    {kReqGetSessionLog, {"GETSESSIONLOG", ""}},
    {kReqGetUserSpyLog, {"GETUSERSPYLOG", ""}},
    {kReqSetServerSetup, {"SETSERVERSETUP", ""}},
    {kReqSetDomainSetup, {"SETDOMAINSETUP", ""}},
    {kReqSetDomain, {"SETDOMAIN", ""}},
    {kReqSetUserSetup, {"SETUSERSETUP", ""}},
    {kReqSetGroupSetup, {"SETGROUPSETUP", ""}},
    {kReqMasterWizard, {"MASTERWIZARD", ""}},
    {kReqDirCacheFlush, {"DIRCACHEFLUSH", ""}},
    {kReqDeleteDomain, {"DELETEDOMAIN", ""}},
    {kReqCopyUser, {"COPYUSER", ""}},
    {kReqDeleteUser, {"DELETEUSER", ""}},
    {kReqCopyGroup, {"COPYGROUP", ""}},
    {kReqDeleteGroup, {"DELETEGROUP", ""}},
    {kReqGetUserInfo, {"GETUSERINFO", ""}},
    {kReqGetBanInfo, {"GETBANINFO", ""}},
    {kReqStopNow, {"SERVERCOMMAND", "Command=StopNow"}},
    {kReqStopWaitUsers, {"SERVERCOMMAND", "Command=StopWaitUsers"}},
    {kReqStopWaitXfers, {"SERVERCOMMAND", "Command=StopWaitXfers"}},
    {kReqOnline, {"SERVERCOMMAND", "Command=Online"}},
    {kReqOffline, {"SERVERCOMMAND", "Command=Offline"}},
    {kReqDomainOnline, {"SERVERCOMMAND", "Command=DomainOnline"}},
    {kReqDomainOffline, {"SERVERCOMMAND", "Command=DomainOffline"}},
    {kReqKickUser, {"KICKUSER", ""}},
    {kReqUnBlockIP, {"SERVERCOMMAND", "Command=UnBlockIP"}},
    {kReqBlockIP, {"SERVERCOMMAND", "Command=BlockIP"}},
    {kReqFlushBlockIP, {"SERVERCOMMAND", "Command=FlushBlockIP"}},
    {kReqSendMessage, {"SENDMESSAGE", ""}},
    {kReqStopXfer, {"SERVERCOMMAND", "Command=StopXfer"}},
    {kReqOdbcReload, {"SERVERCOMMAND", "Command=ODBCReload"}},
});

std::string OneLine(char mark, std::string_view text) {
  std::string line(1, mark);
  line.append(text);
  for (std::size_t i = 1; i < line.size(); ++i)
    if (line[i] == '\r' || line[i] == '\n' || line[i] == '\0') line[i] = ' ';
  return line;
}

}  // namespace

RBacklogShare::RBacklogShare(std::shared_ptr<RReplyBacklog> backlog, std::size_t bytes)
    : backlog_(std::move(backlog)), bytes_(bytes) {
  ++backlog_->blocks;
  backlog_->bytes += bytes_;
}

RBacklogShare& RBacklogShare::operator=(RBacklogShare&& other) noexcept {
  if (this == &other) return *this;
  GiveBack();
  backlog_ = std::move(other.backlog_);
  bytes_ = other.bytes_;
  return *this;
}

RBacklogShare::~RBacklogShare() { GiveBack(); }

void RBacklogShare::GiveBack() {
  if (!backlog_) return;
  --backlog_->blocks;
  backlog_->bytes -= bytes_;
  backlog_.reset();
}

AdminRequestWord RequestWordOf(std::uint8_t type) {
  for (const TypeRow& row : kWords)
    if (row.type == type) return row.word;
  return {};
}

std::vector<std::string> AdminClientFraming(std::string_view word, const std::vector<std::string>& lines) {
  std::vector<std::string> framed;
  if (lines.empty()) {
    framed.push_back(OneLine(' ', word));
    return framed;
  }
  framed.push_back(OneLine('-', word));
  for (std::size_t i = 0; i < lines.size(); ++i) framed.push_back(OneLine(i + 1 == lines.size() ? ' ' : '-', lines[i]));
  return framed;
}
