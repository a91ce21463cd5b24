// RMWizPayload: the answers of the first-run wizard (one domain on the
// local server with an anonymous and a named account) and the MASTERWIZARD
// request built from them.
// Owner: the wizard node. Thread rule: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
