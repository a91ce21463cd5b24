// The hub's side of the per-domain log settings: what each domain's
// settings say about logging, handed to RLogSettings.
#include <set>

#include "server/runtime/log_settings.h"
#include "server/runtime/confinement.h"
#include "server/settings/setup_manager.h"

namespace {

LogDomainSetup LogSetupOf(const RDomainSettings& s, int domainId, std::string description) {
  LogDomainSetup d;
  d.domainId = domainId;
  d.description = std::move(description);
  d.screen[kLogSystem] = s.LogSystemMes;
  d.screen[kLogSecurity] = s.LogSecurityMes;
  d.screen[kLogGets] = s.LogGETs;
  d.screen[kLogPuts] = s.LogPUTs;
  d.screen[kLogIpNames] = s.LogIPNames;
  d.screen[kLogFtpCommands] = s.LogFTPCommands;
  d.screen[kLogFtpReplies] = s.LogFTPReplies;
  d.screen[kLogWinSock] = s.LogWinSock;
  d.screen[kLogAccessDll] = s.LogAccessDLL;
  d.screen[kLogMaintenance] = s.LogMaintenance;
  d.screen[kLogOdbc] = s.LogODBC;
  d.file[kLogSystem] = s.LogFileSystemMes;
  d.file[kLogSecurity] = s.LogFileSecurityMes;
  d.file[kLogGets] = s.LogFileGETs;
  d.file[kLogPuts] = s.LogFilePUTs;
  d.file[kLogIpNames] = s.LogFileIPNames;
  d.file[kLogFtpCommands] = s.LogFileFTPCommands;
  d.file[kLogFtpReplies] = s.LogFileFTPReplies;
  d.file[kLogWinSock] = s.LogFileWinSock;
  d.file[kLogAccessDll] = s.LogFileAccessDLL;
  d.file[kLogMaintenance] = s.LogFileMaintenance;
  d.file[kLogOdbc] = s.LogFileODBC;
  d.logFile.Logging = s.Logging;
  d.logFile.Rotation = s.LogFileRotation;
  d.logFile.Template = s.Logfile;
  return d;
}

}  // namespace

void RSetupManager::ReloadLogSettings() {
  std::vector<int> ids;
  GetDomainIds(ids);
  std::vector<LogDomainSetup> setups;
  std::set<int> seen;
  for (int id : ids) {
    if (!seen.insert(id).second) continue;  // one client per domain
    RDomainSettings settings;
    if (!LoadDomainSettings(settings, id)) continue;  // its lines are dropped
    // The ODBC store traces a domain's calls while either ODBC switch is on.
    if (odbc_) odbc_->SetDomainLogging(settings.LogODBC || settings.LogFileODBC, id);
    RDomainInfo info;
    std::string description = GetDomainInfo(info, id) ? info.Name : std::string();
    LogDomainSetup& setup = setups.emplace_back(LogSetupOf(settings, id, std::move(description)));
    // Judged when it was set: written only where its folder lay then, or
    // where it is first found when it was made since, not by another
    // account.
    setup.confine = [this, id, made = std::shared_ptr<const plat::FolderMark>()](std::string_view path) mutable {
      return LoadedOrMadeSince(LoadedMark(id, path), FolderOfWindowsPath(path), made);
    };
  }
  logSettings_->Reload(std::move(setups),
                       IPLogSetup{serverSettings_.IPLogMinutes, serverSettings_.IPLogFile});
}
