// The writer: the domain model turned into the new settings file, after a
// backup of the file it replaces.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cfgmigrate/domain_model.h"
#include "cfgmigrate/text_helpers.h"
#include "platform/host_file.h"
#include "platform/last_error.h"
#include "platform/name_owner.h"
#include "platform/service.h"
#include "platform/service_layout.h"
#include "platform/trusted_file.h"

namespace {

std::string RealFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Root converting into the installed service's state folder: the service
// runs as the folder's account and must go on owning (and reading) its
// settings there. Then *target is the name in the resolved folder and the
// account is returned; else kNoOtherOwner and *target stays as it is.
uid_t ServiceAccountFor(std::string* target) {
  if (::geteuid() != 0 || !plat::IsServiceInstalled(plat::kServiceName)) return plat::kNoOtherOwner;
  const std::size_t slash = target->rfind('/');
  const std::string folder =
      RealFolder(slash == std::string::npos ? "." : (slash == 0 ? "/" : target->substr(0, slash)));
  const std::string state = RealFolder(plat::ServiceStateDirectory());
  if (folder.empty() || folder != state) return plat::kNoOtherOwner;
  const uid_t account = plat::GivenFolderOwner(state);
  if (account == plat::kNoOtherOwner || account == 0) return plat::kNoOtherOwner;
  *target = state + "/" + target->substr(slash + 1);
  return account;
}


// Adds the key=value lines to the section, one step of the task bar each;
// false on a cancel.
bool AddLines(rlIniFile& file, rlStatusWindow& status, const std::string& section, const rlStringList& lines,
              const std::string& what) {
  const int n = lines.Count();
  status.SetRange(0, n);
  int k = 0;
  std::string key;
  std::string value;
  for (const std::string& line : lines) {
    if (status.IsCancelled()) return false;
    status.SetText(1, CountedText(what, ++k, n));
    SplitKeyLine(line, key, value);
    file.AddSection(section, key, value);
    status.Step(0);
  }
  return true;
}

}  // namespace

int rlDomainManager::WriteNewIni() {
  if (status_.IsCancelled()) return -1;
  rlIniFile file(status_);
  std::string target = path_;
  const uid_t account = ServiceAccountFor(&target);
  file.SetFileName(target);
  file.SetWriteOwner(account);
  status_.SetText(0, "Preparing Data for New v3 INI File...");
  status_.SetText(1, "");
  try {
    // Before anything changes on disk: a domain entry the new file cannot
    // hold stops the conversion here.
    if (!StorableDomains()) return 0;
    const bool replaces = plat::PathExists(target);
    const std::string backup = target + ".bak";
    // The backup is written only when there is a file to back up.
    std::vector<std::string> names = {target};
    if (replaces) names.push_back(backup);
    if (!WritableNames(names, account)) return 0;
    if (replaces) {
      status_.SetText(1, "backing up existing v3 file");
      // The existing file is not deleted: the new one replaces it in one
      // step at the end, so a failure or a cancel leaves it as it was.
      if (!plat::CopyFileWhole(target, backup, account)) {
        failure_ = "Could not back up " + target + " to " + backup + ": " + LastFileErrorText();
        return 0;
      }
    }
    const int built = WriteModel(file);
    if (built != 1) return built;
    status_.Step(1);
    const int written = file.Write();
    if (written == 0) failure_ = file.FailureText();
    return written;
  } catch (const std::bad_alloc&) {
    failure_ = plat::SystemErrorText(plat::ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

bool rlDomainManager::WritableNames(const std::vector<std::string>& names, uid_t owner) {
  // A replaced file keeps its owner, so a name another account made first
  // (anyone can, in a folder open to all) would hand it the settings and
  // their passwords. Checked for every name before either is touched; the
  // replace itself refuses such a name too, should one appear meanwhile.
  for (const std::string& name : names) {
    if (owner != plat::kNoOtherOwner) {
      std::string why;
      if (plat::IsTrustedName(name, owner, &why)) continue;
      failure_ = why + ". Only a file of the service's own account is replaced there; remove it and convert again.";
      return false;
    }
    if (plat::HeldByAnotherAccount(name)) {
      failure_ = name + " belongs to another account, which would then own the settings written to it, "
                        "passwords included. Remove it, or convert to another name.";
      return false;
    }
  }
  return true;
}

bool rlDomainManager::StorableDomains() {
  for (const rlDomain& domain : domains_) {
    if (domain.HasUsersOrGroups() && !domain.EntryStorable()) {
      failure_ = "The IP home " + domain.GetAddress() +
                 " cannot be converted: the address, name and second field of a domain cannot hold '|'.";
      return false;
    }
  }
  return true;
}

bool rlDomain::EntryStorable() const {
  // The fields of a [DOMAINS] entry are separated by '|'.
  for (const std::string* field : {&address_, &secondField_, &port_, &name_}) {
    if (field->find('|') != std::string::npos) return false;
  }
  return true;
}

int rlDomainManager::WriteModel(rlIniFile& file) {
  if (!AddLines(file, status_, "GLOBAL", globals_, "preparing new globals")) return -1;
  if (!AddLines(file, status_, "EXTERNAL", externals_, "preparing new externals")) return -1;
  RemoveEmptyDomains();
  const int n = DomainCount();
  int number = 1;
  for (rlDomain& domain : domains_) {
    if (status_.IsCancelled()) return -1;
    status_.SetText(1, CountedText("preparing domains", number, n));
    domain.SetID(number);
    const std::string entry = domain.GetAddress() + "|" + domain.GetSecondField() + "|" + domain.GetPort() + "|" +
                              domain.GetName() + "|" + IntToString(number);
    file.AddSection("DOMAINS", "Domain" + IntToString(number), entry);
    const int written = domain.WriteSections(file, status_);
    if (written != 1) return written;
    ++number;
  }
  return 1;
}

int rlDomain::WriteSections(rlIniFile& file, rlStatusWindow& status) {
  int result = WriteSettings(file, status);
  if (result == 1) result = WriteUsers(file, status);
  if (result == 1) result = WriteGroups(file, status);
  return result;
}

int rlDomain::WriteSettings(rlIniFile& file, rlStatusWindow& status) {
  if (status.IsCancelled()) return -1;
  const std::string& name = GetName();
  status.SetText(1, name);
  const std::string section = "Domain" + IntToString(id_);
  if (!AddLines(file, status, section, settings_, name + " settings")) return -1;
  for (UserGroupKind kind : {kUserKind, kGroupKind}) {
    rlUserGroupManager& items = kind == kUserKind ? users_ : groups_;
    const std::string what = name + (kind == kUserKind ? " users" : " groups");
    const int n = items.Count();
    status.SetRange(0, n);
    int k = 0;
    for (const UserGroupItem& item : items) {
      if (status.IsCancelled()) return -1;
      status.SetText(1, CountedText(what, ++k, n));
      file.AddSection(section, (kind == kUserKind ? "User" : "Group") + IntToString(k), item.name);
      status.Step(0);
    }
  }
  return 1;
}

int rlDomain::WriteUsers(rlIniFile& file, rlStatusWindow& status) { return WriteItems(file, status, kUserKind); }

int rlDomain::WriteGroups(rlIniFile& file, rlStatusWindow& status) { return WriteItems(file, status, kGroupKind); }

int rlDomain::WriteItems(rlIniFile& file, rlStatusWindow& status, UserGroupKind kind) {
  if (status.IsCancelled()) return -1;
  const bool user = kind == kUserKind;
  rlUserGroupManager& items = user ? users_ : groups_;
  const std::string what = GetName() + (user ? " users" : " groups");
  status.SetText(1, what);
  const int n = items.Count();
  status.SetRange(0, n);
  int k = 0;
  for (UserGroupItem& item : items) {
    if (status.IsCancelled()) return -1;
    status.SetText(1, CountedText(what, ++k, n));
    const std::string section = (user ? "USER=" : "GROUP=") + item.name + "|" + IntToString(id_);
    // A user's own values win; the group fills in what the user leaves out.
    if (user) ApplyGroupSettings(item.lines);
    std::string key;
    std::string value;
    for (const std::string& line : item.lines) {
      if (status.IsCancelled()) return -1;
      SplitKeyLine(line, key, value);
      file.AddSection(section, key, value);
    }
    status.Step(0);
  }
  return 1;
}
