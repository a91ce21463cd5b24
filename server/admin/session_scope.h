// RSessionScope: which sessions, users' messages and accounts an
// administrator may see and act on.
//
// System and ReadOnly administrators cover every domain; a Domain
// administrator covers the own domain; a Group administrator the users of
// the own domain who share a group with the administrator's account (names
// compared without regard to case; a session not logged in has no groups).
// Unknown levels cover nothing. Domain and Group administrators may not act
// on a System administrator's account or session.
//
//   RSessionScope scope(client.hub(), caller);
//   for (const RClientStr& s : sessions)
//     if (scope.Covers(s.DomainID, s.UserName)) ...
//
// Lives for one request or one notification; asks the hub for the
// administrator's groups once, at the first need. Server thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_commands.h"

class RSetupManager;

class RSessionScope {
 public:
  // hub and caller outlive the scope.
  RSessionScope(RSetupManager& hub, const RAdminCaller& caller) : hub_(hub), caller_(caller) {}

  // Whether the administrator sees a session or message of that user in
  // that domain.
  bool Covers(std::int32_t domainId, std::string_view userName);
  // Whether the administrator may act on that account: its domain is
  // covered and, below System level, it is no System administrator's.
  bool MayActOn(std::int32_t domainId, std::string_view userName);

 private:
  bool SharesGroup(std::int32_t domainId, std::string_view userName);

  RSetupManager& hub_;
  const RAdminCaller& caller_;
  std::optional<std::vector<std::string>> ownGroups_;
};

// Whether the domain holds a System administrator's account of that name.
bool IsSystemAccount(RSetupManager& hub, std::int32_t domainId, std::string_view userName);
