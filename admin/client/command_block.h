// FTPCommandBlock, AdminRequestType: one administration request and, after
// it, its reply; the request types with their command words and the
// framing of a request into protocol lines.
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

enum AdminRequestType : std::uint8_t {
  kReqReply = 0,         // a reply read while no request was current
  kReqNotification = 1,  // a 900 notification
  kReqConnect = 2,
  kReqDisconnect = 3,
  kReqGetStatusInfo = 4,
  kReqGetDomainList = 5,
  kReqGetDomain = 6,
  kReqGetDomainSetup = 7,
  kReqGetDomainLog = 8,
  kReqGetUserList = 9,
  kReqGetUserSetup = 10,
  kReqGetGroupSetup = 11,
  kReqGetGroupList = 12,
  kReqGetServerSetup = 13,
  kReqGetDirCacheInfo = 14,
  kReqGetSessionLog = 15,
  kReqGetUserSpyLog = 16,
  kReqSetServerSetup = 18,
  kReqSetDomainSetup = 19,
  kReqSetDomain = 20,
  kReqSetUserSetup = 21,
  kReqSetGroupSetup = 22,
  kReqMasterWizard = 23,
  kReqDirCacheFlush = 25,
  kReqDeleteDomain = 26,
  kReqCopyUser = 27,
  kReqDeleteUser = 28,
  kReqCopyGroup = 29,
  kReqDeleteGroup = 30,
  kReqGetUserInfo = 31,
  kReqGetBanInfo = 32,
  kReqStopNow = 33,
  kReqStopWaitUsers = 34,
  kReqStopWaitXfers = 35,
  kReqOnline = 36,
  kReqOffline = 37,
  kReqDomainOnline = 38,
  kReqDomainOffline = 39,
  kReqKickUser = 40,
  kReqUnBlockIP = 41,
  kReqBlockIP = 42,
  kReqFlushBlockIP = 43,
  kReqSendMessage = 44,
  kReqStopXfer = 45,
  kReqOdbcReload = 46,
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

// The command word of a type, and the line the connection appends for the
// server commands ("Command=StopNow"); empty word: nothing is sent.
struct AdminRequestWord {
  std::string_view word;
  std::string_view commandLine;
};
AdminRequestWord RequestWordOf(std::uint8_t type);

// The protocol lines of a request: "-WORD", "-line" ... and the last line
// marked with a blank (" WORD" alone without parameters). CR, LF and NUL
// inside a parameter become blanks, so no value can frame a line of its own.
std::vector<std::string> AdminClientFraming(std::string_view word, const std::vector<std::string>& lines);
