// RLocalServer, RServiceManager: control of the server program installed
// beside VeltoAdmin: whether it exists, runs and is online, starting and
// stopping it, and installing or removing it as the service "Velto".
//
// What it reads of the server: the lock of the server that runs on its
// settings file, whatever that server's runtime folder (else the named
// event of our own), which exists while it runs and stops it when set; the
// performance block of that server's runtime folder (its 32-bit value at
// byte 64 is non-zero while the server is offline), and the server's
// settings file. Installed as a service, the server's own files lie in the
// service's state folder, which its account may write: they are read and
// written there without following a link, and only as a regular file with
// one name of that account or root (platform/trusted_file.h). The server
// program is started only when root (or we) own it and its folders and
// nobody else may write them. The service manager is systemd behind
// RServiceManager; tests pass a fake.
//
// Owner: the program (or test), which passes it to RSetupCache. Thread
// rule: the user-interface thread; the stop waits of install and remove
// block it for up to about 15 seconds.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/client/server_drive_table.h"
#include "platform/lock_holder.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "platform/service_launch.h"
#include "platform/settings_lock.h"

class RServiceManager {
 public:
  virtual ~RServiceManager() = default;
  virtual bool IsInstalled(const std::string& name) = 0;
  // *report gets what the install did, line by line, and what it set aside;
  // choice settles root's files that meet the service's of before.
  virtual bool Install(const plat::ServiceDefinition& service, plat::InstallReport* report,
                       plat::ClashChoice choice) = 0;
  // The files an install would find clashing now.
  virtual std::vector<plat::ClashingFile> Clashes(const plat::ServiceDefinition& service) = 0;
  virtual bool Remove(const std::string& name) = 0;
  // False with the service manager's word in *why.
  virtual bool Start(const std::string& name, std::string* why) = 0;
  virtual bool Stop(const std::string& name) = 0;
};

// The real one: unit files in plat::UnitDirectory(), systemctl.
class RSystemdServices : public RServiceManager {
 public:
  bool IsInstalled(const std::string& name) override { return plat::IsServiceInstalled(name); }
  bool Install(const plat::ServiceDefinition& service, plat::InstallReport* report,
               plat::ClashChoice choice) override {
    return plat::InstallService(service, plat::SystemServiceHost(), report, choice);
  }
  std::vector<plat::ClashingFile> Clashes(const plat::ServiceDefinition& service) override {
    return plat::ServiceClashes(service, plat::SystemServiceHost());
  }
  bool Remove(const std::string& name) override { return plat::RemoveService(name); }
  bool Start(const std::string& name, std::string* why) override { return plat::StartService(name, why); }
  bool Stop(const std::string& name) override { return plat::StopService(name); }
};

class RLocalServer {
 public:
  using Sleeper = std::function<void(int milliseconds)>;

  // programFolder: the folder of the server program, ending in '/'.
  RLocalServer(std::string programFolder, RServiceManager& services);

  std::string DaemonPath() const;
  // The settings file the local server runs on: the one its unit names
  // while the service is installed, else the one beside the program.
  std::string DaemonIniPath() const;
  // The folder of the server's own files, beside that settings file
  // (plat::ServerFilesFolder), ending in '/'.
  std::string ServerFilesFolder() const;
  // The drive table file beside the settings file (kDrivesFileName).
  std::string DrivesFilePath() const;
  // The drive table the local server serves its settings with: that
  // file's; before the first start, the table the start will make it
  // from: ours for a start from here, the default (C: is /) for the
  // service, whose unit sets none.
  RServerDriveTable ServedDrives() const;
  // Who besides root may own the server's files: the owner of their
  // folder (the service account, for the state folder) while the folder
  // above it is one only root writes; else nobody.
  uid_t ServerFilesOwner() const;
  // No server's settings file is anywhere near this size: a larger one is
  // not read into memory.
  static constexpr std::int64_t kMaxSettingsBytes = 256LL * 1024 * 1024;
  // The settings file as ServerFilesOwner allows it, at most
  // kMaxSettingsBytes; empty when missing or refused (SettingsProblem says
  // why).
  plat::ProfileText ReadDaemonIni() const;
  // The changes, written under the same rule and bound; false when refused
  // or the write failed, also when the folder's lock stayed taken for a
  // few seconds (SettingsProblem says why).
  [[nodiscard]] bool WriteDaemonIni(const std::vector<plat::ProfileChange>& changes) const;
  // Why the last read or write of the settings file failed, for the user;
  // empty after one that worked or found no file.
  const std::string& SettingsProblem() const { return settingsProblem_; }
  // Makes the settings file owner-only through the file opened under that
  // rule; true when it is, or is missing.
  bool KeepDaemonIniOwnerOnly() const;
  void SetSleeper(Sleeper sleeper) { sleep_ = std::move(sleeper); }
  // Why the last Start or InstallService failed, for the user; empty
  // after one that worked.
  const std::string& LastFailure() const { return failure_; }
  // What the last InstallService did with the server's files, one line
  // each, for the user to read before being told the service runs.
  const std::string& LastReport() const { return report_; }
  // How long a started server has to answer on its administration port.
  static constexpr int kAnswerWaitMs = 15'000;
  // Whether the local server answers on its administration port; tests
  // stand in for the socket.
  using Answers = std::function<bool(int port)>;
  void SetAnswers(Answers answers) { answers_ = std::move(answers); }
  // The process holding the server's lock; tests stand in for /proc.
  using HolderLookup = std::function<std::optional<plat::LockHolder>()>;
  void SetHolderLookup(HolderLookup lookup) { holder_ = std::move(lookup); }
  // Whether the server that holder ran may be started again as it ran:
  // only when it ran this program on the settings file beside it. *as is
  // the account to start it as (none: ours); false with *why otherwise.
  bool MayStartAgainAs(const std::optional<plat::LockHolder>& holder, std::optional<plat::ProgramAccount>* as,
                       std::string* why) const;

  bool HasLocalDaemon() const;
  // The server that runs on DaemonIniPath(), whatever its runtime folder,
  // else the one of our runtime folder (FindLocalDaemon): the one shown,
  // started and stopped here.
  plat::FoundServer LocalDaemon() const;
  bool IsDaemonRunning() const;
  // 0 no server program or no performance block, 1 not running, 2 running
  // and offline, 3 running and online.
  int GetLocalServerState() const;
  // True when the server runs, or was started and answers on its
  // administration port; a server program that ends at start is told at
  // once with its own last line (LastFailure).
  bool Start();
  // Asks a running server to stop: through the service manager while the
  // service is installed, else by its stop event. force is the same ask
  // again: a process number the server's account could write is never
  // trusted to name the server.
  void Stop(bool force);
  bool IsServiceInstalled();
  // Writes the unit. When the server runs, it is then stopped and started
  // as the service, which must answer on its administration port; should
  // the service manager refuse that start, the unit goes again, the files
  // come back as they were and the server is started as before (as the
  // account it ran under), and false tells it (LastFailure has the service
  // manager's word and whether the server answers again).
  bool InstallService();
  // Where root's files meet files the service left in its state folder
  // when it was taken back and both sides changed what an administrator
  // set since: the question for the user, naming each file, the keys or
  // entries that differ and what becomes of the one not kept; empty when
  // none clash (a file changed on one side only is taken from it).
  std::string ServiceClashNote();
  // How the next InstallService settles such files: true keeps the
  // service's, false gives it root's. Unchosen, it refuses and says what
  // to do with each.
  void ChooseClash(bool keepService) {
    clashChoice_ = keepService ? plat::ClashChoice::kKeepService : plat::ClashChoice::kKeepRoots;
  }
  // What taking the service back does with the server's settings, for the
  // user to read before anything switches: root's server never loads the
  // service's files, so it runs again on root's own settings of before the
  // install, and the service's stay in its state folder. Empty when the
  // service is not installed.
  std::string TakeBackNote();
  // Stops the service and removes its unit; root's own files the install
  // set aside come back under their names (LastReport says which). A
  // server that ran is started again on them; with no settings of root's
  // beside the program it is not (LastFailure says where the service's
  // are), as it would start on new, empty ones.
  bool RemoveService();

 private:
  // Where the settings file is and who besides root may own it, looked up
  // once for each read or write (the lookup walks the folders above).
  struct SettingsFile {
    std::string folder;
    std::string path;
    uid_t owner;
  };
  SettingsFile SettingsFileNow() const;
  // A file of the server's beside its program, as it was.
  struct NotedFile {
    std::string name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    dev_t dev;  // which file it was: one still there was never moved
    ino_t ino;
  };
  static std::vector<NotedFile> NoteFiles(const std::string& folder, const std::vector<std::string>& names);
  // Moves the noted files that an install took from the program folder
  // back from the state folder, with their owner and mode (*moved: one
  // was). False when one is not back; *told says what is not, and which
  // copy stays in the state folder.
  bool MoveBack(const std::vector<NotedFile>& noted, const std::vector<plat::InstallReport::SetAside>& setAside,
                const std::string& stateFolder, std::string* told, bool* moved) const;
  // Asks a running server to stop, through the service manager or its event.
  void Ask(bool service);
  void StopAndWait(bool service);
  // Starts the server program (as the account, when given) and waits
  // until it answers; false with failure_ when it ended or stayed silent.
  bool StartProgram(const std::optional<plat::ProgramAccount>& as = std::nullopt);
  // Waits up to kAnswerWaitMs for the server to answer on the port its
  // settings name (read as the file of the account it runs as, when
  // given); a watched start that ends first is told with its words.
  bool AwaitAnswer(plat::RWatchedStart* watched, const std::optional<plat::ProgramAccount>& as = std::nullopt);
  int AdministrationPort(const std::optional<plat::ProgramAccount>& as) const;
  // True when the running server (the lock's holder) says in its runtime
  // folder that another program holds port, its administration port.
  bool AdministrationPortHeld(int port) const;
  // The start-up log's line, in the server's words, that it does not
  // listen on port because another program holds it; empty when none.
  // Only for the message: the decision is AdministrationPortHeld's.
  std::string HeldPortLine(int port) const;
  // Renames root's own files the install set aside back to their names
  // where those are free; one report line each, naming each file not put
  // back and why. False when one is not back.
  bool TakeBackRootsFiles();

  std::string folder_;
  RServiceManager& services_;
  Sleeper sleep_;
  std::string failure_;
  std::string report_;
  Answers answers_;
  HolderLookup holder_;
  mutable std::string settingsProblem_;
  plat::ClashChoice clashChoice_ = plat::ClashChoice::kRefuse;  // for the next install only
};

// What a refused start says of the service's files the install had kept
// under dated names (they stay so): where each lies, and the line that
// gives it back to the service. Empty for none.
std::string KeptAsideText(const std::vector<plat::InstallReport::Kept>& keptAside, const std::string& account);

