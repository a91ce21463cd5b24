#include "server/runtime/ftps_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/heap.h"
#include "platform/named_event.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "common/net/open_ssl.h"
#include "common/net/thread_pool.h"
#include "common/net/win_socket.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/perf_count.h"
#include "server/runtime/start_drives.h"
#include "server/runtime/start_files.h"

namespace {

constexpr int kWindowPeriodMs = 4000;
constexpr int kTrimTicks = 350;
constexpr plat::UINT WM_COMMAND = 0x0111;
constexpr plat::UINT EN_ERRSPACE = 0x0500;
constexpr plat::UINT EN_MAXTEXT = 0x0501;
constexpr plat::LPARAM ENDSESSION_LOGOFF = 0x80000000LL;

constexpr char kGlobal[] = "GLOBAL";
constexpr char kTextCannotCreate[] = "CANNOT ACCESS/CREATE VELTODAEMIN.INI FILE! - NO FTP ACCESS";
constexpr char kTextCreating[] = " setup file not found, creating new one";
constexpr char kTextStarting[] = "Starting FTP Server...";
constexpr char kTextGoingDown[] = "FTP server going down...";
constexpr char kTextClock[] =
    "CHECK THE SYSTEM'S CLOCK!! DATE NEEDS TO BE SET CORRECTLY FOR SERVER TO WORK";

RFTPSWindow* g_window = nullptr;
bool g_closing = false;

}  // namespace

bool ClockIsPlausible(std::time_t now) {
  std::tm local{};
  if (now <= 0 || localtime_r(&now, &local) == nullptr) return false;
  const int year = local.tm_year + 1900;
  return year >= 1980 && year <= 2035;
}

bool IsReloadRequest(std::string_view value) {
  for (std::string_view yes : {"TRUE", "YES", "1"}) {
    if (value.size() != yes.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < yes.size(); ++i)
      same = same && std::toupper(static_cast<unsigned char>(value[i])) == yes[i];
    if (same) return true;
  }
  return false;
}

RFTPSWindow::RFTPSWindow(ServerCoreFactory makeCore) : makeCore_(std::move(makeCore)) {
  g_window = this;
  g_closing = false;  // each window closes once (a test makes several)
  ListenersOpen = false;
  hwnd_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w,
                                    plat::LPARAM l) { return WindowProc(h, m, w, l); });
  Start(kWindowPeriodMs, false);
  stopWatch_.Start(RTimer::kMsPerTick);
  plat::HeapKeepForReuse();  // the tick's HeapMin gives it back
  StartServer();
}

RFTPSWindow::~RFTPSWindow() {
  // The sessions go with the connection manager and raise their last
  // events while ending, so the hook libraries stay loaded until after it;
  // the performance block goes last so readers see it zeroed only when the
  // server is really gone. The manager takes the sessions' process-wide
  // stores with it (upload resumes, listing cache, reply-file expiry).
  if (core_) core_->StopServing();
  logger_.reset();
  core_.reset();
  perfCount_.reset();
  RWinSocket::ShutdownModule();
  // Idle accept workers would otherwise wait out their idle time.
  RThreadPool::Shutdown();
  if (g_window == this) g_window = nullptr;
}

RFTPSWindow* RFTPSWindow::Instance() { return g_window; }

void RFTPSWindow::StartServer() {
  // Settled when the entry ran the start-up checks (SettleSettingsFilePath):
  // relative only when the current folder could not be told.
  const bool absolute = SettingsFilePath.starts_with('/');
  // The server's own files lie beside its settings file, whoever started
  // it: a hand run on the service's file finds the service's pair and log.
  const std::string folder = OwnFilesFolder();
  logger_ = std::make_unique<RFTPSLogger>(hwnd_, StartUpLogFilePath(), !HideDaemonWindow.load());
  ROpenSSL::SetCertificateFolder(folder);
  // Under systemd the start-up lines reach the journal as well.
  if (plat::IsServiceMode()) logger_->CopyStartUpLinesTo(STDERR_FILENO);
  std::string banner = std::string("Velto FTP Server v5.2 - (") + kServerVersion + ")";
  LogMessage(kLogKindStartUp, banner.c_str(), -1);
  // Several settings files may share a folder: the log says whose it is.
  LogMessage(kLogKindStartUp, ("Settings file " + SettingsFilePath).c_str(), -1);
  // Which host folders the paths of these settings stand for.
  LogMessage(kLogKindStartUp, ("Drive table " + DrivesFilePath() + ": " + DriveTableInForce()).c_str(), -1);
  for (const std::string& line : UnreachableDriveFolders()) LogMessage(kLogKindStartUp, line.c_str(), -1);
  if (!absolute)
    LogMessage(kLogKindStartUp, "Cannot tell the current folder: the settings file's path stays relative", -1);

  // A write killed before its end leaves a whole copy of the settings,
  // passwords included, under a temporary name.
  if (!plat::RemoveStaleProfileTemporaries(SettingsFilePath.c_str()))
    LogMessage(kLogKindStartUp, "Cannot remove the unfinished copies of the settings file", -1);
  if (!IsRegularFileAt(SettingsFilePath)) {
    // Root makes a new name only: never a file where a link leads.
    const int rootOnly = geteuid() == 0 ? O_EXCL | O_NOFOLLOW : 0;
    int fd = open(SettingsFilePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | rootOnly, 0600);
    if (fd >= 0) close(fd);
    LogMessage(kLogKindStartUp, (SettingsFileName() + kTextCreating).c_str(), -1);
    if (!plat::WritePrivateProfileString(kGlobal, "Version", kServerVersion,
                                         SettingsFilePath.c_str()))
      LogMessage(kLogKindStartUp, "Cannot write the version into the settings file", -1);
  }
  if (!IsRegularFileAt(SettingsFilePath)) {
    SettingsFilePath.clear();
    LogMessage(kLogKindStartUp, kTextCannotCreate, -1);
  }
  if (makeCore_) core_ = makeCore_(SettingsFilePath, hwnd_);
  if (!SettingsFilePath.empty()) {
    const std::string pid = std::to_string(getpid());
    if (!WriteGlobalKey("ProcessID", pid.c_str()))
      LogMessage(kLogKindStartUp, "Cannot write the process ID into the settings file", -1);
  }
  // The core's hub has named the registry file.
  if (!plat::RemoveStaleRegistryTemporaries())
    LogMessage(kLogKindStartUp, "Cannot remove the unfinished copies of the registry file", -1);
  if (core_) {
    core_->LoadSettings();
    core_->StartEventHooks();
  }
  {
    // The first socket starts the socket layer.
    RWinSocket first(hwnd_, kMsgControlSocket, RWinSocket::kTcp, 0);
    char line[350];
    std::snprintf(line, sizeof line, "Using %s - max. %u sockets", RWinSocket::GetWinsockDescription().c_str(),
                  static_cast<unsigned>(RWinSocket::GetMaxSockets()));
    LogMessage(kLogKindStartUp, line, -1);
  }
  if (core_) core_->StartServing();

  // Named after the runtime folder, like the event: servers with different
  // runtime folders keep their figures apart.
  perfCount_ = std::make_unique<RPerfCount>(PerfBlockName(plat::RuntimeDirectory()));
  LogMessage(kLogKindSystem, kTextStarting, -1);
  // TLS is offered from the first session on.
  if (core_) core_->SwitchTls(true);

  if (!ClockIsPlausible(std::time(nullptr))) {
    LogMessage(kLogKindStartUp, kTextClock, -1);
    ClockOffline = true;
  }
}

void RFTPSWindow::StopWatch::OnTimer() {
  // A stop that comes while the start opens its listeners waits for them,
  // at most to the window's own tick.
  if (ListenersOpen) LookAtStopRequest(hwnd_);
}

void RFTPSWindow::LookAtStopRequest(plat::HWND hwnd) {
  if ((DaemonEvent != nullptr && DaemonEvent->IsSet()) || (SettingsFileLock != nullptr && SettingsFileLock->IsSet())) {
    // Repeats on later ticks until the window is gone; Close acts once.
    plat::PostMessage(hwnd, plat::WM_CLOSE, 0, 0);
  }
}

void RFTPSWindow::OnTimer() {
  LookAtStopRequest(hwnd_);
  if (!SettingsFilePath.empty()) {
    // Read as the hub sees the file: a deletion still on its way to the
    // disk must not ask for a second reload.
    std::string value;
    if (core_) {
      value = core_->ReadGlobalKey("ReloadSettings", "FALSE");
    } else {
      char buffer[25];
      plat::GetPrivateProfileString(kGlobal, "ReloadSettings", "FALSE", buffer, sizeof buffer,
                                    SettingsFilePath.c_str());
      value = buffer;
    }
    if (IsReloadRequest(std::string_view(value).substr(0, 24))) {
      plat::PostMessage(hwnd_, kMsgReloadSettings, 0, 0);
      if (!WriteGlobalKey("ReloadSettings", nullptr))
        LogMessage(kLogKindStartUp, "Cannot delete ReloadSettings from the settings file", -1);
    }
  }
  if (trimCountdown_ > 0) {
    --trimCountdown_;
    return;
  }
  trimCountdown_ = kTrimTicks;
  plat::HeapMin();
}

int RFTPSWindow::Close() {
  if (g_closing) return 1;
  g_closing = true;
  // There is no window whose place could be saved: Window and StartIconic
  // are left as they are.
  if (!SettingsFilePath.empty() && !WriteGlobalKey("ProcessID", nullptr))
    LogMessage(kLogKindStartUp, "Cannot delete the process ID from the settings file", -1);
  LogMessage(kLogKindSystem, kTextGoingDown, -1);
  LogMessage(kLogKindStartUp, kTextGoingDown, -1);
  plat::DestroyWindow(hwnd_);
  return 1;
}

plat::LRESULT RFTPSWindow::OnQueryEndSession(plat::WPARAM, plat::LPARAM lParam) {
  // A user logging off leaves the server running; a shutdown closes it.
  if (lParam != ENDSESSION_LOGOFF) Close();
  return 1;
}

plat::LRESULT RFTPSWindow::OnTraceLine(plat::WPARAM wParam, plat::LPARAM lParam) {
  LogMessage(kLogKindSocketTrace, reinterpret_cast<const char*>(lParam),
             static_cast<int>(static_cast<std::int64_t>(wParam)));
  return 0;
}

bool RFTPSWindow::WriteGlobalKey(const char* key, const char* value) {
  // Through the hub's writer: a second whole-file rewrite here would hold
  // the server thread and race the writer's own.
  if (core_) return core_->WriteGlobalKey(key, value);
  return plat::WritePrivateProfileString(kGlobal, key, value, SettingsFilePath.c_str());
}

plat::LRESULT RFTPSWindow::OnReloadSettings() {
  if (core_) core_->ReloadSettings();
  return 0;
}

plat::LRESULT RFTPSWindow::WindowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam,
                                      plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_DESTROY:
      Close();
      plat::PostQuitMessage(0);
      return 0;
    case plat::WM_CLOSE:
      return Close();
    case plat::WM_QUERYENDSESSION:
      return OnQueryEndSession(wParam, lParam);
    case WM_COMMAND: {
      const plat::UINT code = static_cast<plat::UINT>((wParam >> 16) & 0xffff);
      const int control = static_cast<int>(wParam & 0xffff);
      if (control == RFTPSLogger::kControlId && (code == EN_ERRSPACE || code == EN_MAXTEXT)) {
        if (logger_) logger_->DropOlderHalf();
        return 0;
      }
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
    }
    case kMsgTraceLine:
      return OnTraceLine(wParam, lParam);
    case kMsgReloadSettings:
      return OnReloadSettings();
    case kMsgControlSocket:
      if (core_) core_->OnControlSocketEvent(wParam, lParam);
      return 0;
    case kMsgDeleteSession:
      if (core_) core_->DeleteSession(lParam);
      return 0;
    case kMsgDeleteManager:
      if (core_) core_->DeleteManager();
      return 0;
    case kMsgEventHookAnswer:
      if (core_) core_->OnEventHookAnswer(wParam, lParam);
      return 0;
    case kMsgListenSocket:
      if (core_) core_->OnListenSocketEvent(wParam, lParam);
      return 0;
    case kMsgDataSocket:
      if (core_) core_->OnDataSocketEvent(wParam, lParam);
      return 0;
    default:
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}
