/*
 * Watches and controls a server on the same machine through named platform objects: an event shows
 * that it runs and carries the request to stop, and a shared block tells whether it is offline.
 * The control keeps no state but the program's path, so each query looks at the system afresh.
 */
#include "admin/ui/local_control.h"

#include <unistd.h>

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/shared_memory.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/perf_count_block.h"

namespace adminui {
namespace {

constexpr char kServiceName[] = "Velto";

}  // namespace

RPlatformLocalControl::RPlatformLocalControl(std::string programFolder)
    : daemonPath_(std::move(programFolder) + "/VeltoDaemon") {}

bool RPlatformLocalControl::HasDaemon() const { return access(daemonPath_.c_str(), X_OK) == 0; }

bool RPlatformLocalControl::IsDaemonRunning() const {
  return plat::NamedEvent::OpenEvent(kDaemonEventName) != nullptr;
}

int RPlatformLocalControl::DaemonOffline() const {
  const auto block = plat::SharedMemoryView::OpenFileMapping(
      PerfBlockName(plat::ConfiguredRuntimeDirectory()), sizeof(RPerfCountBlock));
  // A server can have its event but no block yet, so -1 does not mean that it is stopped.
  if (!block) return -1;
  return ReadPerfCountBlock(block->data()).serverOffline != 0 ? 1 : 0;
}

bool RPlatformLocalControl::Start() {
  if (IsDaemonRunning()) return true;
  if (IsServiceInstalled()) return plat::StartService(kServiceName);
  if (!HasDaemon()) return false;
  plat::DWORD pid = 0;
  // True means that the program was launched, not that its event exists already.
  return plat::StartProgram(daemonPath_, {}, &pid) == 0;
}

void RPlatformLocalControl::Stop(bool /*force*/) {
  // A forced stop by the recorded process ID comes with the client
  // library's control, which checks that the ID is still the server's.
  const auto daemon = plat::NamedEvent::OpenEvent(kDaemonEventName);
  if (!daemon) return;
  if (IsServiceInstalled()) static_cast<void>(plat::StopService(kServiceName));
  // Set even after the service was told to stop, so a server launched as a plain program is asked
  // as well.
  static_cast<void>(daemon->SetEvent());
}

bool RPlatformLocalControl::IsServiceInstalled() const { return plat::IsServiceInstalled(kServiceName); }

bool RPlatformLocalControl::InstallService() { return false; }

bool RPlatformLocalControl::RemoveService() { return !IsServiceInstalled(); }

}  // namespace adminui
