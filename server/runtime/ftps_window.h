// The daemon window: the server's one window and the owner of every
// long-lived server object. It builds the server in a fixed order when it is
// constructed, receives every server event as a message, watches the reload
// and stop requests on its 4-second tick (the stop request at every tick of
// the shared timer once the listeners are open), and tears the server down
// in a fixed order when it is deleted.
//
// Created and deleted by the server thread (ServerThreadProc), which runs
// its message loop; every member is used on that thread only.
#pragma once

#include <ctime>
#include <memory>
#include <string_view>

#include "common/net/timer.h"
#include "platform/window.h"
#include "server/runtime/server_core.h"

class RFTPSLogger;
class RPerfCount;

// Messages the daemon window takes from the rest of the server.
enum DaemonWindowMessage : plat::UINT {
  kMsgControlSocket = 1024,  // wParam event and result code, lParam socket ID
  kMsgDeleteSession = 1025,  // lParam control socket ID of the ended session
  kMsgDeleteManager = 1026,
  kMsgTraceLine = 1028,      // sent: wParam domain ID, lParam the line's text
  kMsgReloadSettings = 1029,
  kMsgEventHookAnswer = 1031,  // wParam session number, lParam the answer
  kMsgListenSocket = 1032,
  kMsgDataSocket = 1033,
};

class RFTPSWindow : public RTimer {
 public:
  // makeCore builds the server objects above the runtime; without one
  // (tests) the window runs its own part only.
  explicit RFTPSWindow(ServerCoreFactory makeCore = nullptr);
  ~RFTPSWindow() override;
  RFTPSWindow(const RFTPSWindow&) = delete;
  RFTPSWindow& operator=(const RFTPSWindow&) = delete;

  // The live daemon window, or null.
  static RFTPSWindow* Instance();
  plat::HWND hwnd() const { return hwnd_; }

  // Saves what must outlive the run, logs the stop and destroys the window,
  // which ends the message loop. Acts once per window; returns 1.
  int Close();
  void OnTimer() override;

 private:
  plat::LRESULT WindowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam,
                           plat::LPARAM lParam);
  void StartServer();
  plat::LRESULT OnQueryEndSession(plat::WPARAM wParam, plat::LPARAM lParam);
  plat::LRESULT OnTraceLine(plat::WPARAM wParam, plat::LPARAM lParam);
  plat::LRESULT OnReloadSettings();
  // Writes one [GLOBAL] key of the settings file (value null deletes it).
  bool WriteGlobalKey(const char* key, const char* value);

  // Closes the window when the stop request is set.
  static void LookAtStopRequest(plat::HWND hwnd);
  // Looks at the stop request at every tick (a third of a second) once the
  // listeners are open: a stop asked by a signal, the S switch, VeltoTray
  // or VeltoAdmin is taken at once, not at the window's next 4-second tick.
  class StopWatch : public RTimer {
   public:
    explicit StopWatch(const plat::HWND& hwnd) : hwnd_(hwnd) {}
    void OnTimer() override;

   private:
    const plat::HWND& hwnd_;
  };

  plat::HWND hwnd_ = 0;
  StopWatch stopWatch_{hwnd_};
  std::unique_ptr<RFTPSLogger> logger_;
  ServerCoreFactory makeCore_;
  std::unique_ptr<RServerCore> core_;
  std::unique_ptr<RPerfCount> perfCount_;
  int trimCountdown_ = 350;
};

// The start-up clock check: false for a time of 0 or less, or a local year
// before 1980 or after 2035.
bool ClockIsPlausible(std::time_t now);
// Whether a [GLOBAL] ReloadSettings value asks for a reload.
bool IsReloadRequest(std::string_view value);
