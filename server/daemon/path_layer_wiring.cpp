// The path and listing layer joined to the daemon: the link and mapping
// tables read the live settings hub, the hub's changes rebuild them and
// reconfigure the listing cache, and the folder reader's list right is
// asked of the security layer.
#include "server/daemon/path_layer_wiring.h"

#include <memory>

#include "server/filesystem/link_tables.h"
#include "server/filesystem/listing_cache.h"
#include "server/filesystem/map_tables.h"
#include "server/filesystem/path_text.h"
#include "server/filesystem/platform_files.h"
#include "server/filesystem/ftp_dir.h"
#include "server/session/session_listing_context.h"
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

// The tables' view of the hub; replaced when a new hub is made.
std::unique_ptr<SetupTableSource<RSetupManager>> g_tableSource;

std::string NormalizeFolderPath(const std::string& path) {
  RPathPair pair{path, path};
  NormalizePathPair(pair);
  return pair.real;
}

}  // namespace

void ConnectPathLayer(RSetupManager& hub) {
  g_tableSource = std::make_unique<SetupTableSource<RSetupManager>>(hub);
  RMapMan::SetSetupManager(g_tableSource.get());
  RLinks::SetSetupManager(g_tableSource.get());
  RHubHooks& hooks = hub.hooks();
  hooks.RebuildMappings = &RMapMan::Rebuild;
  hooks.RebuildLinks = &RLinks::Rebuild;
  hooks.FlushListingCache = [] { FlushListingCache(); };
  hooks.ConfigureListingCache = [&hub] { ConfigureListingCache(&hub.serverSettings()); };
  hooks.NormalizePath = &NormalizeFolderPath;
  SetListRightQuestion(&AskListRight);
}

void InstallDaemonFiles() {
  static RDaemonFiles files(CurrentSystemFiles());
  SetSystemFiles(&files);
}

void DisconnectPathLayer() {
  SetListRightQuestion(nullptr);
  RMapMan::SetSetupManager(nullptr);
  RLinks::SetSetupManager(nullptr);
  ShutdownListingCache();
}
