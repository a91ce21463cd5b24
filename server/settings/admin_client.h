// What the settings hub needs of an administration session: the calls by
// which it passes server events on. The administration session object
// implements it, registers with the hub when it is made and leaves when it
// is destroyed; the hub never owns it.
//
// Server thread only. A session is never destroyed from inside these calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XferStruc;  // one finished transfer, as the FTP session records it

// One message a user sent to the administrators.
struct MsgStruc {
  std::string Text;
  std::string UserName;
  std::int32_t UserID = 0;    // the sending session's number
  std::int32_t DomainID = 0;  // the sending session's domain
  std::int64_t Time = 0;      // seconds since 1970, when it was posted

  bool operator==(const MsgStruc&) const = default;
};

class RAdminClient {
 public:
  virtual ~RAdminClient() = default;
  // Every hub tick; now in seconds since 1970.
  virtual void Update(std::int64_t now) = 0;
  // line is only valid during the call.
  virtual void AddVirtLogLine(const char* line, int domainId) = 0;
  // sessionId 0 matches any spying view.
  virtual void SendSpyLog(int sessionNumber, const std::vector<std::string>& lines, int sessionId) = 0;
  virtual void SendSpyFile(int sessionNumber, const XferStruc& transfer) = 0;
  // True while this session spies on that session.
  virtual bool SpiesOn(int sessionNumber) const = 0;
  virtual void SendDomainStat(int domainId) = 0;
  // True when this session's administrator took the message.
  virtual bool SendSysopMessage(const MsgStruc& message) = 0;
  // The domain's roster, which was being read, is known now.
  virtual void DomainRosterKnown(int domainId) { (void)domainId; }
};
