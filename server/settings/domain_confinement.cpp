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

// The folder of the reach that holds the path, or the deepest folder on
// its way that the reach holds: a link made on the way may lead the path
// itself out of the reach, and then its name is no less inside.
std::string FolderOnTheWay(const RDomainReach& reach, std::string_view windowsPath) {
  // Up by the text alone would climb back over a "..".
  if (!AbsolutePathComponents(windowsPath)) return {};
  std::string path(windowsPath);
  for (;;) {
    if (std::string folder = reach.FolderHolding(path); !folder.empty()) return folder;
    std::string up = FolderOfWindowsPath(path);
    if (up.empty() || up == path) return {};
    path = std::move(up);
  }
}

}  // namespace

RConfinement DomainConfinement(std::shared_ptr<const RDomainReach> reach, std::string_view windowsPath) {
  RConfinement where;
  if (reach == nullptr) return where;
  where.folder = reach->Everything() ? RootOf(windowsPath) : FolderOnTheWay(*reach, windowsPath);
  if (where.folder.empty()) return where;
  where.whose = "the domain's folders";
  where.holds = [reach = std::move(reach)](std::string_view location) { return reach->HoldsHostLocation(location); };
  return where;
}
