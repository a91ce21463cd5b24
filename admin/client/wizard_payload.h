// RMWizPayload, RWizardStored: the answers of the first-run wizard (one
// domain on the local server with an anonymous and a named account), the
// MASTERWIZARD request built from them, and what the server's reply says
// it stored.
// Owner: the wizard node. Thread rule: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/client/command_block.h"
#include "admin/client/node_tree.h"

class RMWizPayload : public RPayload {
 public:
  RMWizPayload(std::uint8_t nodeType, std::string nodeName);
  std::string address;  // empty: any address
  std::string domainName;
  bool installService = false;  // not sent; the connection page installs the service
  bool anonymous = true, anonymousLocked = true, named = true, namedLocked = false, fullRights = true;
  std::string anonymousHome, namedHome, accountName, password;
  std::uint8_t privilege = 0;  // 0 none, 1 System, 2 Group, 3 Domain, 4 ReadOnly
};

std::vector<std::string> MasterWizardLines(const RMWizPayload& payload);

// The server gives the wizard's domain this port on the address asked for.
inline constexpr std::int32_t kWizardDomainPort = 21;
// Where an account of the wizard's domain logs in from this machine: the
// address asked for, the loopback address for any.
std::string WizardLoginHost(const RMWizPayload& payload);

// What the server stored of a MASTERWIZARD request, as its reply says: the
// reply code and its last line's text ("Wizard settings saved", or why
// nothing was stored), and each account with whether it was stored and
// whether it is enabled (one made without a password waits disabled).
struct RWizardStored {
  // What a test login of a stored, enabled account found (login_probe.h).
  enum class Login { kNotTried, kWorks, kRefused, kNoServer };
  struct Account {
    std::string name;
    bool stored = false;
    bool enabled = false;
    Login login = Login::kNotTried;
    std::string loginSaid;  // the server's refusal, or why no login was made
  };
  std::int32_t code = 0;  // 0: no reply yet
  std::string text;
  std::vector<Account> accounts;
  std::string loginAt;  // "127.0.0.1:21": where the test login went
};
RWizardStored ReadMasterWizardReply(const FTPCommandBlock& reply);
