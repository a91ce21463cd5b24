// The delegation judge against sessions on a host with real links: a case
// (an administrator's walk, an account's walks before and after a request,
// drawn from bytes) is judged by RDelegationJudge as it is; where the
// judge accepts, no path of the host, for any right, may lead the account
// by the one rights question (RulesGrantReached) to a place that neither
// the account before nor the administrator reaches by its own rules; and
// that question must agree with what a session's reach resolves there.
//
// The host (RLinkChainHost) is a scratch folder as drive C: with root's
// link on the way and as a rule's folder (C:\data\sub), the file itself a
// link (C:\data\f.txt), a link below a wildcard's folder (C:\r\ladm\lnk),
// a link to a place no drive holds (C:\data\away) and, when run as root,
// another account's link (C:\data\theirs).
//
//   RLinkChainHost host;                      // puts its drive table in place, and
//                                             // the one it found back when it ends
//   std::string finding;
//   if (!CheckLinkChain(data, size, finding)) abort();
//
// For tests and the fuzz target only (the library judge_oracles, which no
// program links); one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class DriveTable;
}

class RLinkChainHost {
 public:
  RLinkChainHost();
  ~RLinkChainHost();
  RLinkChainHost(const RLinkChainHost&) = delete;
  RLinkChainHost& operator=(const RLinkChainHost&) = delete;
  bool ready() const { return !root_.empty(); }
  // The Windows paths the checks ask at.
  static const std::vector<std::string>& Probes();

 private:
  std::string root_;
  std::shared_ptr<const plat::DriveTable> found_;  // the drive table in place before it
};

struct RLinkChainCase {
  std::vector<std::string> admin;
  std::vector<std::string> before;
  std::vector<std::string> after;
};

// A case drawn from bytes (any bytes make one).
RLinkChainCase LinkChainCase(const std::uint8_t* data, std::size_t size);

// Whether the chain holds for the case on the host in place; finding says
// where it does not. accepted (when given): the judge's verdict.
bool CheckLinkChain(const RLinkChainCase& c, std::string& finding, bool* accepted = nullptr);
