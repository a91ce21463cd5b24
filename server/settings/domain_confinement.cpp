#include "server/settings/domain_confinement.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/settings/domain_reach.h"

namespace {

// The drive ("C:\") or share ("\\host\share") of an absolute path; empty
// for one that names none.
std::string RootOf(std::string_view windowsPath) {
  const std::optional<std::vector<std::string>> components = AbsolutePathComponents(windowsPath);
  if (!components || components->empty()) return {};
  std::string root = components->front();
  if (root.size() == 2 && root[1] == ':') root += '\\';
  return root;
}

}  // namespace

RConfinement DomainConfinement(std::shared_ptr<const RDomainReach> reach, std::string_view windowsPath) {
  RConfinement where;
  if (reach == nullptr) return where;
  where.folder = reach->Everything() ? RootOf(windowsPath) : reach->FolderHolding(windowsPath);
  if (where.folder.empty()) return where;
  where.whose = "the domain's folders";
  where.holds = [reach = std::move(reach)](std::string_view location) { return reach->HoldsHostLocation(location); };
  return where;
}
