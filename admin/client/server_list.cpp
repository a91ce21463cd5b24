/*
 * Turns ini text into server entries and back. Names pass through SectionOf on load, save and
 * remove, so the three meet in the same section whatever the letter case or outer blanks.
 * LoadServer and SaveServer branch on the local name and go to the daemon's own settings through
 * RLocalServer instead. Passwords are scrambled on the way out and unscrambled on the way in. No
 * state is kept between calls, and SaveServer takes a new list key without clearing old ones, so
 * an existing entry has to be removed before it is saved again.
 */
#include "admin/client/server_list.h"

#include <sys/stat.h>

#include "admin/client/admin_codecs.h"
#include "admin/client/local_server.h"
#include "platform/profile.h"
#include "server/runtime/text_utils.h"

namespace {

constexpr const char* kServers = "SERVERS";
constexpr const char* kGlobal = "GLOBAL";
constexpr std::size_t kMaxName = 200;

// " Alpha " and "alpha" both give "SERVER=ALPHA".
std::string SectionOf(const std::string& name) {
  std::string section = "Server=" + TrimText(name);
  for (char& c : section) c = FoldUpper(c);
  return section;
}

// A missing key and an empty value both come back as an empty string; HasKey tells them apart
// where that matters.
std::string ReadString(const char* section, const char* key, const std::string& file) {
  std::string value(4096, '\0');
  const auto n = plat::GetPrivateProfileString(section, key, "", value.data(),
                                               static_cast<std::uint32_t>(value.size()), file.c_str());
  value.resize(n);
  return value;
}

std::string ReadString(const plat::ProfileText& text, const char* section, const char* key) {
  std::string value(4096, '\0');
  value.resize(text.GetString(section, key, "", value.data(), static_cast<std::uint32_t>(value.size())));
  return value;
}

// The default \x01 comes back only for a missing key. The probe has room for one character and the
// terminator: a stored "abc" yields "a", which differs from \x01, and a stored empty value yields
// length 0, so both count as present.
bool HasKey(const plat::ProfileText& text, const char* section, const char* key) {
  char probe[2];
  return text.GetString(section, key, "\x01", probe, sizeof probe) != 1 || probe[0] != '\x01';
}

// (key, value) of every line of [SERVERS], in order.
std::vector<std::pair<std::string, std::string>> ServerKeys(const std::string& adminIni) {
  std::string keys(64 * 1024, '\0');
  const auto n = plat::GetPrivateProfileString(kServers, nullptr, "", keys.data(),
                                               static_cast<std::uint32_t>(keys.size()), adminIni.c_str());
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::size_t at = 0; at < n;) {
    const std::string key(keys.c_str() + at);
    if (key.empty()) break;
    // Key names lie end to end, each closed by a zero byte: for "Server1" and "Server2" the
    // position goes 0, 8, 16.
    at += key.size() + 1;
    lines.emplace_back(key, ReadString(kServers, key.c_str(), adminIni).substr(0, kMaxName));
  }
  return lines;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> ReadServerList(const std::string& adminIni) {
  std::vector<std::string> names;
  for (auto& [key, value] : ServerKeys(adminIni)) names.push_back(std::move(value));
  return names;
}

bool LoadServer(const std::string& adminIni, const RLocalServer& local, const std::string& name,
                RServerEntry* entry) {
  std::string password;
  if (name == kLocalServerName) {
    if (!local.HasLocalDaemon()) return false;
    // The server's settings hold every password it serves: made owner-only
    // here, through the file opened without following a link.
    (void)local.KeepDaemonIniOwnerOnly();
    // One snapshot serves both password and port, so the two belong to the same state of the file.
    const plat::ProfileText ini = local.ReadDaemonIni();
    entry->host = std::string(ClientFTP::kLoopbackHost);
    entry->user = "LocalAdministrator";
    password = HasKey(ini, kGlobal, "LocalSetupPassword") ? ReadString(ini, kGlobal, "LocalSetupPassword")
                                                          : kDefaultLocalPassword;
    entry->port = static_cast<std::int32_t>(ini.GetInt(kGlobal, "LocalSetupPortNo", kDefaultLocalPort));
    entry->useSSL = false;
  } else {
    const std::string section = SectionOf(name);
    entry->host = ReadString(section.c_str(), "IP", adminIni);
    entry->user = ReadString(section.c_str(), "User", adminIni);
    password = ReadString(section.c_str(), "Password", adminIni);
    entry->port = static_cast<std::int32_t>(plat::GetPrivateProfileInt(section.c_str(), "Port", 21, adminIni.c_str()));
    entry->useSSL = plat::GetPrivateProfileInt(section.c_str(), "UseSSL", 1, adminIni.c_str()) != 0;
  }
  // The default is a plain constant and must not be unscrambled; a stored password is in scrambled
  // form.
  entry->password = password == kDefaultLocalPassword ? password : UnscramblePassword(password);
  // Not stored but derived: a remote entry without a password counts as unsaved, which makes
  // RSetupCache::Submit ask for one.
  entry->savePassword = name == kLocalServerName || !entry->password.empty();
  return true;
}

void RefreshLocalEntry(const std::string& adminIni, const RLocalServer& local, RServerEntry* entry) {
  RServerEntry fresh;
  if (!LoadServer(adminIni, local, kLocalServerName, &fresh)) return;
  entry->port = fresh.port;
  if (entry->password.empty() || entry->password == kDefaultLocalPassword) entry->password = fresh.password;
}

bool SaveServer(const std::string& adminIni, const RLocalServer& local, const std::string& name,
                const RServerEntry& entry) {
  const std::string scrambled = ScramblePassword(entry.password);
  const std::string trimmed = TrimText(name);
  if (trimmed == kLocalServerName) {
    if (!local.HasLocalDaemon()) return true;
    const std::string port = std::to_string(entry.port);
    // The default port is passed as no value, since LoadServer falls back to the same constant.
    return local.WriteDaemonIni(
        {{kGlobal, "LocalSetupPassword", scrambled},
         {kGlobal, "LocalSetupPortNo", entry.port == kDefaultLocalPort ? std::nullopt : std::optional(port)},
         {kGlobal, "ReloadSettings", "1"}});
  }
  int n = 1;
  for (;; ++n) {
    const std::string key = "Server" + std::to_string(n);
    // With Server1 and Server3 taken this stops at n = 2; a key with an empty value counts as
    // free.
    if (ReadString(kServers, key.c_str(), adminIni).empty()) break;
  }
  const std::string section = SectionOf(trimmed);
  std::vector<plat::ProfileChange> changes = {
      {kServers, "Server" + std::to_string(n), trimmed},
      {section, "IP", TrimText(entry.host)},
      {section, "User", TrimText(entry.user)},
  };
  // Password and UseSSL are left out when not needed, and LoadServer reads their absence as no
  // password and SSL on.
  if (entry.savePassword) changes.push_back({section, "Password", scrambled});
  if (!entry.useSSL) changes.push_back({section, "UseSSL", "0"});
  changes.push_back({section, "Port", std::to_string(entry.port)});
  return plat::WritePrivateProfileChanges(changes, adminIni.c_str());
}

bool RemoveServer(const std::string& adminIni, const std::string& name) {
  if (name.empty()) return true;
  std::vector<plat::ProfileChange> changes;
  for (const auto& [key, value] : ServerKeys(adminIni)) {
    if (!SameNoCase(value, name)) continue;
    changes.push_back({kServers, key, std::nullopt});
    // Only the first match goes, so a second entry of the same name stays listed.
    break;
  }
  changes.push_back({SectionOf(name), std::nullopt, std::nullopt});
  // Without a file there is nothing to delete, and writing could create one.
  if (!FileExists(adminIni)) return true;
  return plat::WritePrivateProfileChanges(changes, adminIni.c_str());
}
