#include "server/settings/domain_confinement.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/settings/domain_reach.h"

namespace {

// The drive ("C:\") or share ("\\host\share") of a path's components.
std::string RootOf(const std::vector<std::string>& components) {
  std::string root = components.front();
  if (root.size() == 2 && root[1] == ':') root += '\\';
  return root;
}

// The folder of the reach that holds a path by its text when a link on the
// way leads the path itself out (FolderHolding asks the text and the
// host): the folder that holds the deepest folder on the way that stays in
// place, provided the reach holds the path's text below it there. Empty
// when none does.
std::string FolderHoldingTheText(const RDomainReach& reach, std::string_view windowsPath,
                                 const std::vector<std::string>& components) {
  std::string path(windowsPath);
  for (std::size_t depth = components.size() - 1; depth > 0; --depth) {
    path = FolderOfWindowsPath(path);
    std::optional<RReachPlace> up = RDomainReach::Place(path);
    if (!up) continue;
    std::string folder = reach.FolderHolding(*up);
    if (folder.empty()) continue;
    // Where the path would lie with no link below that folder.
    RReachPlace place{components, std::move(up->host)};
    for (std::size_t i = depth; i < components.size(); ++i) place.host += '/' + components[i];
    return reach.Holds(place) ? folder : std::string();
  }
  return {};
}

// The folder of the reach that confines a path (its components; place:
// where it leads, when the host can place it), the drive or share for
// the rule on everything; empty when the reach does not hold the path.
std::string ConfiningFolder(const RDomainReach& reach, std::string_view windowsPath,
                            const std::vector<std::string>& components, const std::optional<RReachPlace>& place) {
  std::string folder = place ? reach.FolderHolding(*place) : std::string();
  if (folder.empty()) folder = FolderHoldingTheText(reach, windowsPath, components);
  // Only the rule on everything holds it: the whole drive or share.
  if (folder.empty() && place && reach.Holds(*place)) folder = RootOf(components);
  return folder;
}

}  // namespace

RConfinement DomainConfinement(std::shared_ptr<const RDomainReach> reach, std::string_view windowsPath,
                               std::shared_ptr<const plat::FolderMark> loaded,
                               const std::vector<std::shared_ptr<const RDomainReach>>& others) {
  if (reach == nullptr) return RConfinement::NotKnownYet("the domain's folders");
  // A path that cannot be placed ("..", no drive) is held by no folder.
  std::optional<std::vector<std::string>> components = AbsolutePathComponents(windowsPath);
  if (!components || components->empty()) return RConfinement::Marked(std::move(loaded));
  // Placed once: each placing asks the host about every name on the way.
  const std::optional<RReachPlace> place = RDomainReach::Place(windowsPath);
  RConfinement where;
  where.folder = ConfiningFolder(*reach, windowsPath, *components, place);
  if (where.folder.empty()) {
    for (const std::shared_ptr<const RDomainReach>& other : others) {
      if (other == nullptr) return RConfinement::NotKnownYet("the domain's folders");
      if (!ConfiningFolder(*other, windowsPath, *components, place).empty()) {
        return RConfinement::Refused(std::string("the domain's accounts may not ") +
                                     (reach->right() == RReachRight::kWrite ? "write" : "read") + " there");
      }
    }
    return RConfinement::Marked(std::move(loaded));
  }
  where.whose = "the domain's folders";
  // The file opened, at the place its name gives, must lie where the
  // reach holds it: a refusing rule may take out a place inside the folder.
  where.holds = [reach = std::move(reach), components = std::move(*components)](std::string_view location) {
    return reach->Holds(RReachPlace{components, std::string(location)});
  };
  return where;
}
