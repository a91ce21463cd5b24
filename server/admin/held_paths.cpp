#include "server/admin/held_paths.h"

#include "platform/file_reach.h"
#include "server/admin/admin_error.h"
#include "server/admin/delegation_check.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/manager/reached_rights.h"
#include "server/runtime/path_utils.h"

namespace {

struct UseQuestion {
  std::uint8_t type;
  const char* words;
};

UseQuestion QuestionOf(RPlaceUse use) {
  switch (use) {
    case RPlaceUse::kRead: return {kSecReadFile, "read"};
    case RPlaceUse::kWrite: return {kSecWriteFile, "write"};
    case RPlaceUse::kList: break;
  }
  return {kSecListDir, "list"};
}

}  // namespace

bool HeldPlace(const std::vector<std::string>& rules, std::string_view path, RPlaceUse use) {
  // A path whose text does not plainly name its place is held nowhere.
  if (!IsDriveOrSharePath(path) || HasDotName(path)) return false;
  const std::string spelt = StoredPathSpelling(path);
  std::string location;
  plat::RefusedLink refused;
  // Another account's link leads the server nowhere: a domain's file
  // opens only through links of root and the server's own.
  if (!plat::HostLocation(spelt, location, &refused) && !refused.hostPath.empty()) return false;
  return RulesGrantReached(rules, spelt, RightBit(QuestionOf(use).type));
}

void RequireHeldPaths(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId,
                      const std::vector<RPlacedPath>& paths) {
  if (paths.empty()) return;
  const std::vector<std::string> admin = AdminWalk(hub, caller, domainId);
  for (const RPlacedPath& p : paths) {
    if (HeldPlace(admin, p.path, p.use)) continue;
    throw RFTPException(kAdminAccessDenied,
                        "550 " + std::string(p.key) + " lies where the administrator may not " + QuestionOf(p.use).words);
  }
}
