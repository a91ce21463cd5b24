// The service shell's link to the system: systemd in place of the service
// control manager.
//
// The program runs as a service when systemd started it (NOTIFY_SOCKET or
// INVOCATION_ID in the environment) and reports its states to the notify
// socket.
// Controls arrive as signals: SIGTERM and SIGINT stop, SIGUSR1 pauses,
// SIGUSR2 continues; SIGHUP (the user's session ending) and SIGPIPE are
// ignored. Installing writes a unit file into the unit folder
// (VELTO_UNIT_DIR, default /etc/systemd/system); for the system's folder it
// also sets up the account the service runs under and enables the unit
// with systemctl where that exists.
//
// Thread rule: ControlChannel::Create on the main thread before any other
// thread starts (the signal mask is inherited); Wait on that thread; Wake
// and SetServiceStatus from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/service_handover.h"

namespace plat {

using DWORD = std::uint32_t;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;

struct SERVICE_STATUS {
  DWORD dwCurrentState = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

// True when systemd started this process.
bool IsServiceMode();

// Sends the state as READY=1, STOPPING=1 and STATUS= lines. True when the
// report went out or there is nobody to tell (no notify socket); false when
// the state is unknown or the notify socket refused it.
[[nodiscard]] bool SetServiceStatus(const SERVICE_STATUS& status);
// What the status line says while the service runs, in place of "Running"
// (empty: "Running" again); sent at once while it runs, else with the next
// report of SERVICE_RUNNING. Any thread. False when the notify socket
// refused it.
bool SetServiceRunningText(const std::string& text);

// A note the running status carries after its text until it is taken
// back (an empty note), one per key: the first in key order is shown, the
// others counted ("Running; <note> (and 2 more: see the start-up log)").
// Sent as SetServiceRunningText sends. Any thread.
bool SetServiceStatusNote(const std::string& key, const std::string& note);

// The main thread's wait: control signals, the word that the server
// serves (its listeners are open), or the wake-up that says the server
// thread has ended (a manual-reset event: it stays set).
class ControlChannel {
 public:
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Blocks the control signals in the calling thread; null (errno set) on
  // failure.
  static std::unique_ptr<ControlChannel> Create();
  static constexpr DWORD kWoken = 0;
  static constexpr DWORD kServing = 0x100;
  // Waits without limit; returns a SERVICE_CONTROL_ code, kServing once
  // for each MarkServing, or kWoken once Wake has been called.
  DWORD Wait();
  void Wake();
  // Any thread: the server has opened what it listens on.
  void MarkServing();

 private:
  ControlChannel(int signalFd, int wakeFd, int servingFd);
  int signalFd_;
  int wakeFd_;
  int servingFd_;
};

struct ServiceDefinition {
  std::string name;         // unit name without ".service"
  std::string displayName;
  std::string description;
  std::string binaryPath;
  // The system account the service runs under, made when missing; its only
  // privilege is binding ports below 1024. Empty runs the service as root.
  std::string account;
  // The account's state folder (systemd's StateDirectory=) and the names of
  // the files the service keeps there. An earlier install kept them beside
  // the program: the install moves them over.
  std::string stateFolder;
  std::vector<std::string> stateFiles;
  // The words after the program on its command line.
  std::vector<std::string> arguments;
  // How root's file and the service's of an earlier install are compared
  // where they meet (service_handover.h): the settings file by its keys
  // less the server's own bookkeeping keys, the drive table by entries,
  // logs never; other state files by their bytes.
  std::string settingsFile = {};
  std::vector<SettingKey> bookkeepingKeys = {};
  std::string drivesFile = {};
  std::vector<std::string> logFiles = {};
  // Settings keys (in any section) whose values no report or question
  // shows: passwords and the like.
  std::vector<std::string> secretKeys = {};
  // Root's record, in the program's folder, of what each side was handed
  // at the last install; empty keeps none.
  std::string handoverRecord = {};
};

class ServiceHost;

// What an install did, one line per step, and why it stopped.
struct InstallReport {
  std::vector<std::string> done;
  std::string failure;  // empty when the install completed
  // Root's files the account was given a copy of: each original now lies
  // under its aside name in the program's folder, whole, so that an
  // install the service cannot run on can be undone.
  struct SetAside {
    std::string original;
    std::string aside;
    std::string copy;
  };
  std::vector<SetAside> setAside;
  // The service's files of an earlier install that root's took the place
  // of: each lies under its kept name in the state folder.
  struct Kept {
    std::string file;
    std::string kept;
  };
  std::vector<Kept> keptAside;
  // The unit was enabled: the last line of done is EnabledLine's.
  bool enabled = false;
};

// Root's file beside the program that meets the service's in the state
// folder, left there when the service was taken back, where both sides
// changed an item an administrator set since the last install (or no
// record tells): one of the two must give way for those. Every item that
// differs is listed with the side that changed it; an item changed on one
// side only is taken from that side without a question.
struct ClashingKey {
  std::string name;  // "[Section] Key", a drive entry, or "" for the file as a whole
  ChangedSide changed = ChangedSide::kBoth;
  std::string roots;    // each side's value as ShownValue shows it
  std::string service;
};
struct ClashingFile {
  std::string roots;    // beside the program
  std::string service;  // in the state folder
  std::vector<ClashingKey> keys;
};

// What an install does with the items both sides changed: refuse, telling
// what to do with each file; keep the service's (root's file goes aside,
// SetAsideName); or give the service root's (the service's file of before
// is kept, EarlierServiceName). The other items are taken from the side
// that changed them, the file written then merged item by item.
enum class ClashChoice { kRefuse, kKeepService, kKeepRoots };

// The name the service's file takes in its state folder when root's
// takes its place: one that says when, free now (taken tells).
std::string EarlierServiceName(const std::string& path, std::time_t when,
                               const std::function<bool(const std::string&)>& taken);

// The install's last line once the unit is enabled: how the service is
// started, or who started it already (startedBy; empty: nobody yet).
std::string EnabledLine(const std::string& serviceName, const std::string& startedBy = {});

// The name root's file takes beside the program once the service's account
// has its copy.
std::string SetAsideName(const std::string& path);

// The folder the unit file goes to.
std::string UnitDirectory();
// Writes <unit folder>/<name>.service (replacing it atomically). With an
// account and the system's unit folder it first makes the account when
// missing, gives the program's folder back to root where an earlier
// install let the account write there, makes the state folder the
// account's (owner-only) and moves the state files of an earlier install
// from the program's folder into it (where that folder was root's alone,
// root's own files there too: the account gets a copy and root's file is
// set aside, SetAsideName), and hands the account its log folder
// /var/log/<account>; the unit then runs the program as that account, with
// its runtime and state folders made by systemd. Last it enables the unit
// where systemctl exists. A move takes only a regular file with one name
// that the account owns, or root owns in a folder root alone wrote, and
// never replaces a file in the state folder; root's files in a folder the
// account could write are named in the report and left, and so is a
// program's folder that other accounts may write. The first failing step ends the install (the steps before it
// stay done; running the install again is safe) and gives false.
//
// Where root's file meets the service's file of an earlier install: the
// same bytes are no clash (the service's stays, root's goes aside); other
// bytes are settled by choice (ServiceClashes tells them beforehand).
[[nodiscard]] bool InstallService(const ServiceDefinition& service, ServiceHost& host, InstallReport* report,
                                  ClashChoice choice = ClashChoice::kRefuse);
// The clashing files an install of service would meet now.
std::vector<ClashingFile> ServiceClashes(const ServiceDefinition& service, ServiceHost& host);
// The Yes/No question about these files that VeltoAdmin's box and the
// install switch on a terminal ask: Yes is ClashChoice::kKeepService, No
// kKeepRoots. Empty for none.
std::string ServiceClashQuestion(const std::vector<ClashingFile>& clashes);
// The same on this machine, without the report.
[[nodiscard]] bool InstallService(const ServiceDefinition& service);

// What other programs ask of an installed service (the tray program, the
// administration program). Installed means its unit file is in
// UnitDirectory(); starting and stopping go through systemctl and succeed
// only for a unit in the system's folder, which is the only one systemd
// knows. Each call waits for systemctl to finish.
bool IsServiceInstalled(const std::string& name);
// Whether the installed unit of service.name runs service.binaryPath.
bool UnitRunsProgram(const ServiceDefinition& service);
// Disables a unit of the system's folder, then removes the unit file. True
// when no unit file is left.
[[nodiscard]] bool RemoveService(const std::string& name);
// False with the reason in *why (when given): what systemctl said, or why
// it was not asked.
[[nodiscard]] bool StartService(const std::string& name, std::string* why = nullptr);
[[nodiscard]] bool StopService(const std::string& name, std::string* why = nullptr);

// Full path of the running program, symbolic links resolved; empty on
// failure.
std::string GetModuleFileName();

}  // namespace plat
