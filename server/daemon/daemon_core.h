// RDaemonCore: the daemon's composition root. It builds the settings hub,
// the event-hook handler, the session factory, the connection manager and
// the security layer, owns them, joins them to one another and to the path
// and listing layer, and is the daemon window's one handle on them.
//
// Made by the daemon window through MakeDaemonCore, on the server thread,
// and deleted by it in its teardown; every call runs on that thread.
//
//   int main(int argc, char** argv) {
//     InstallDaemonFiles();
//     return WinMain(argc, argv, &MakeDaemonCore, &LibrariesNamedIn);
//   }
//
// This is the place where the server's parts meet: a new part that needs
// the hub, the manager or the sessions is built and joined here, not
// through a process-wide setter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/daemon/daemon_server_control.h"
#include "server/manager/ftps_manager.h"
#include "server/manager/ftps_security.h"
#include "server/runtime/server_core.h"
#include "server/session/ftp_event_handler.h"
#include "server/session/ftp_session_factory.h"
#include "server/settings/setup_manager.h"

class RDaemonCore final : public RServerCore {
 public:
  // Builds the hub (which names the registry file beside the settings
  // file) and joins the path layer to it; nothing is loaded yet.
  RDaemonCore(const std::string& settingsFilePath, plat::HWND owner);
  ~RDaemonCore() override;
  RDaemonCore(const RDaemonCore&) = delete;
  RDaemonCore& operator=(const RDaemonCore&) = delete;

  void LoadSettings() override;
  void StartEventHooks() override;
  void StartServing() override;

  void ReloadSettings() override;
  void OnControlSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) override;
  void DeleteSession(plat::LPARAM lParam) override;
  void DeleteManager() override;
  void OnEventHookAnswer(plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnListenSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnDataSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) override;
  bool SwitchTls(bool on) override;
  std::string ReadGlobalKey(const char* key, const char* def) const override;
  bool WriteGlobalKey(const char* key, const char* value) override;

  void StopServing() override;

  // What every session shares; the manager's settings application fills it.
  RSessionOptions& sessionOptions() { return sessions_.options(); }

 private:
  void ApplySessionOptions(const RServerSettings& settings);
  void EndManager();

  // Constant after construction.
  const std::string settingsFilePath_;
  const plat::HWND owner_;
  // In the order they are built; deleted in reverse (the manager and the
  // security layer earlier, in StopServing).
  // The manager's and the security layer's store.
  std::unique_ptr<RSetupManager> hub_;
  RFtpSessionFactory sessions_;
  // Outlives the manager and every administration session.
  std::unique_ptr<RDaemonServerControl> serverControl_;
  std::unique_ptr<RFTPEventHandler> eventHooks_;
  std::unique_ptr<RFTPSManager> manager_;
  std::unique_ptr<RFTPSSecurity> security_;
};

// The factory the program hands WinMain.
std::unique_ptr<RServerCore> MakeDaemonCore(const std::string& settingsFilePath, plat::HWND owner);

// Every library the settings name for the server to load: the event-hook
// libraries and the client-event libraries (NamedLibraries). Any thread.
std::vector<std::string> LibrariesNamedIn(const plat::ProfileText& settings);
