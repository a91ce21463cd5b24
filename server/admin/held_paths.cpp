#include "server/admin/held_paths.h"

#include "platform/file_reach.h"
#include "server/admin/admin_error.h"
#include "server/admin/delegation_check.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/runtime/confinement.h"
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
  const std::uint32_t right = RightBit(QuestionOf(use).type);
  if (!RulesGrantPath(rules, spelt, right, false)) return false;
  std::string location;
  plat::RefusedLink refused;
  if (!plat::HostLocation(spelt, location, &refused)) {
    // Another account's link leads the server nowhere; a place the host
    // cannot find yet opens nothing until it is found where it lay.
    return refused.hostPath.empty();
  }
  // Judged again where the links on its way lead.
  std::string place;
  return SpeltBelow(RootOfWindowsPath(spelt), location, place) && RulesGrantPath(rules, place, right, false);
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
