// Where a Domain or Group administrator may place a path for the server to
// use: a home, a virtual folder or a link's destination where it may itself
// list, a domain message where it may itself read, a domain log where it
// may itself write. The path is asked as an open of it would be, by the
// administrator's own rules (its own, then its groups', in order), of
// RulesGrantReached (reached_rights.h). A link that an account other than
// root or the server's own made leads a domain's file nowhere, so a path
// through one is held nowhere. A path the host
// cannot place yet (its drive's folder missing) is judged by its text: the
// server opens nothing through it until it can, and then only where it lay
// when it was accepted.
//
//   RequireHeldPaths(hub, caller, 3, {{"SignOnFile", path, RPlaceUse::kRead}});
//   // "550 SignOnFile lies where the administrator may not read"
//
// Server thread (RequireHeldPaths); HeldPlace is pure but for its looks at
// the host, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_commands.h"

class RSetupManager;

// What the server does at a path a non-System administrator sets.
enum class RPlaceUse { kList, kRead, kWrite };
struct RPlacedPath {
  std::string_view key;  // the request key it came in
  std::string path;
  RPlaceUse use = RPlaceUse::kList;
};

// Whether rules (an administrator's walk) grant use at path, at its text
// and where its host links lead.
bool HeldPlace(const std::vector<std::string>& rules, std::string_view path, RPlaceUse use);

// Refuses the first path the administrator may not itself list (read,
// write) there: "550 <key> lies where the administrator may not list".
void RequireHeldPaths(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId,
                      const std::vector<RPlacedPath>& paths);
