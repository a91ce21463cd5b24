// The path and listing layer joined to the daemon: the link and mapping
// tables read the live settings hub, the hub's changes rebuild them and
// reconfigure the listing cache.
#include "server/daemon/path_layer_wiring.h"

#include <memory>

#include "server/filesystem/link_tables.h"
#include "server/filesystem/listing_cache.h"
#include "server/filesystem/map_tables.h"
#include "server/filesystem/platform_files.h"
#include "server/settings/setup_manager.h"

namespace {

// The program's own files (settings, logs) have host paths; every
// Windows-form path, as sessions and accounts write them, goes through the
// drive table.
class RDaemonFiles final : public SystemFiles {
 public:
  explicit RDaemonFiles(SystemFiles& host) : host_(host) {}
  bool Stat(std::string_view path, FileStatus& status) override { return For(path).Stat(path, status); }
  bool MakeDirectory(std::string_view path) override { return For(path).MakeDirectory(path); }
  bool FreeBytes(std::string_view root, std::uint64_t& bytes) override { return For(root).FreeBytes(root, bytes); }

 private:
  SystemFiles& For(std::string_view path) {
    if (!path.empty() && path[0] == '/') return host_;
    return drives_;
  }
  SystemFiles& host_;
  PlatformFiles drives_;
};

}  // namespace

void ConnectPathLayer(RSetupManager& hub) {
  // The tables' view of the hub, held by the hub's own hooks.
  auto source = std::make_shared<SetupTableSource<RSetupManager>>(hub);
  RHubHooks& hooks = hub.hooks();
  hooks.RebuildMappings = [source] { RMapMan::Rebuild(*source); };
  hooks.RebuildLinks = [source] { RLinks::Rebuild(*source); };
  hooks.FlushListingCache = [] { FlushListingCache(); };
  hooks.ConfigureListingCache = [&hub] { ConfigureListingCache(&hub.serverSettings()); };
}

void InstallDaemonFiles() {
  static RDaemonFiles files(CurrentSystemFiles());
  SetSystemFiles(&files);
}

void DisconnectPathLayer() {
  ShutdownListingCache();
}
