// FTPCommandBlock, AdminRequestType: one administration request and, after
// it, its reply; the rows of the requests; the framing of a request into
// protocol lines.
//
// The settings cache builds a block and hands it to ClientFTP::Submit, which
// owns it until it posts the finished reply; the receiver of that message
// owns and deletes it. Plain record; user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Every request VeltoAdmin sends, one row each: the request type (its name
// and number), the command word, the line the connection adds for the
// server commands, and the parser of its reply (None: the reply changes
// nothing). The enum below, the request table (request_table.h) and the
// connection's words all come from these rows, so a request is one row and
// its parser; the word is a row of the server's own command table.
#define VELTO_ADMIN_REQUESTS(X)                                                                  \
  X(kReqGetStatusInfo, 4, "GETSTATUSINFO", "", ParseStatusInfo)                                  \
  X(kReqGetDomainList, 5, "GETDOMAINLIST", "", ParseDomainList)                                  \
  X(kReqGetDomain, 6, "GETDOMAIN", "", ParseDomain)                                              \
  X(kReqGetDomainSetup, 7, "GETDOMAINSETUP", "", ParseDomainSetup)                               \
  X(kReqGetDomainLog, 8, "GETDOMAINLOG", "", None)                                               \
  X(kReqGetUserList, 9, "GETUSERLIST", "", ParseAccountList)                                     \
  X(kReqGetUserSetup, 10, "GETUSERSETUP", "", ParseUserSetup)                                    \
  X(kReqGetGroupSetup, 11, "GETGROUPSETUP", "", ParseGroupSetup)                                 \
  X(kReqGetGroupList, 12, "GETGROUPLIST", "", ParseAccountList)                                  \
  X(kReqGetServerSetup, 13, "GETSERVERSETUP", "", ParseServerSetup)                              \
  X(kReqGetDirCacheInfo, 14, "GETDIRCACHEINFO", "", ParseDirCacheInfo)                           \
  X(kReqGetSessionLog, 15, "GETSESSIONLOG", "", ParseSessionLog)                                 \
  X(kReqGetUserSpyLog, 16, "GETUSERSPYLOG", "", None)                                            \
  X(kReqSetServerSetup, 18, "SETSERVERSETUP", "", None)                                          \
  X(kReqSetDomainSetup, 19, "SETDOMAINSETUP", "", None)                                          \
  X(kReqSetDomain, 20, "SETDOMAIN", "", ParseDomainIDReply)                                      \
  X(kReqSetUserSetup, 21, "SETUSERSETUP", "", ParseSaveReply)                                    \
  X(kReqSetGroupSetup, 22, "SETGROUPSETUP", "", ParseSaveReply)                                  \
  X(kReqMasterWizard, 23, "MASTERWIZARD", "", None)                                              \
  X(kReqDirCacheFlush, 25, "DIRCACHEFLUSH", "", None)                                            \
  X(kReqDeleteDomain, 26, "DELETEDOMAIN", "", None)                                              \
  X(kReqCopyUser, 27, "COPYUSER", "", ParseCopyReply)                                            \
  X(kReqDeleteUser, 28, "DELETEUSER", "", None)                                                  \
  X(kReqCopyGroup, 29, "COPYGROUP", "", ParseCopyReply)                                          \
  X(kReqDeleteGroup, 30, "DELETEGROUP", "", None)                                                \
  X(kReqGetUserInfo, 31, "GETUSERINFO", "", ParseUserInfo)                                       \
  X(kReqGetBanInfo, 32, "GETBANINFO", "", ParseBanInfo)                                          \
  X(kReqStopNow, 33, "SERVERCOMMAND", "Command=StopNow", None)                                   \
  X(kReqStopWaitUsers, 34, "SERVERCOMMAND", "Command=StopWaitUsers", None)                       \
  X(kReqStopWaitXfers, 35, "SERVERCOMMAND", "Command=StopWaitXfers", None)                       \
  X(kReqOnline, 36, "SERVERCOMMAND", "Command=Online", None)                                     \
  X(kReqOffline, 37, "SERVERCOMMAND", "Command=Offline", None)                                   \
  X(kReqDomainOnline, 38, "SERVERCOMMAND", "Command=DomainOnline", None)                         \
  X(kReqDomainOffline, 39, "SERVERCOMMAND", "Command=DomainOffline", None)                       \
  X(kReqKickUser, 40, "KICKUSER", "", None)                                                      \
  X(kReqUnBlockIP, 41, "SERVERCOMMAND", "Command=UnBlockIP", None)                               \
  X(kReqBlockIP, 42, "SERVERCOMMAND", "Command=BlockIP", None)                                   \
  X(kReqFlushBlockIP, 43, "SERVERCOMMAND", "Command=FlushBlockIP", None)                         \
  X(kReqSendMessage, 44, "SENDMESSAGE", "", None)                                                \
  X(kReqStopXfer, 45, "SERVERCOMMAND", "Command=StopXfer", None)                                 \
  X(kReqOdbcReload, 46, "SERVERCOMMAND", "Command=ODBCReload", None)

enum AdminRequestType : std::uint8_t {
  kReqReply = 0,         // a reply read while no request was current
  kReqNotification = 1,  // a 900 notification
  kReqConnect = 2,       // the connection acts at once; nothing is sent
  kReqDisconnect = 3,
#define VELTO_ADMIN_REQUEST_TYPE(type, number, word, line, parser) type = number,
  VELTO_ADMIN_REQUESTS(VELTO_ADMIN_REQUEST_TYPE)
#undef VELTO_ADMIN_REQUEST_TYPE
};

// What a connection has posted and the receivers have not deleted yet: the
// blocks and the text bytes of their lines.
struct RReplyBacklog {
  std::size_t blocks = 0;
  std::size_t bytes = 0;
};

// A posted block's part of its connection's backlog, given back when the
// block is deleted, also after the connection is gone. Moves, never copies
// (a copy would give it back twice).
class RBacklogShare {
 public:
  RBacklogShare() = default;
  RBacklogShare(std::shared_ptr<RReplyBacklog> backlog, std::size_t bytes);
  RBacklogShare(RBacklogShare&& other) noexcept = default;
  RBacklogShare& operator=(RBacklogShare&& other) noexcept;
  ~RBacklogShare();

 private:
  void GiveBack();
  std::shared_ptr<RReplyBacklog> backlog_;
  std::size_t bytes_ = 0;
};

struct FTPCommandBlock {
  std::uint8_t Expand = 0;  // nonzero: expand the node's tree item afterwards
  std::int32_t NodeID = 0;
  std::uint8_t Type = kReqReply;
  std::int32_t Code = 0;
  // Before sending: Key=Value parameter lines. After the reply: its lines
  // without the code prefix, trimmed.
  std::vector<std::string> Lines;
  // Set when the connection posts the block.
  RBacklogShare backlog;
};

// The protocol lines of a request: "-WORD", "-line" ... and the last line
// marked with a blank (" WORD" alone without parameters). CR, LF and NUL
// inside a parameter become blanks, so no value can frame a line of its own.
std::vector<std::string> AdminClientFraming(std::string_view word, const std::vector<std::string>& lines);
