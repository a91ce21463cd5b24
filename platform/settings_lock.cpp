/*
 * Works out where the lock of a settings file lies, then takes, finds and reads it. Taking and
 * finding both go through SettingsLockOf, so they agree on one place for one file. The holder's
 * details travel as key=value lines, written by RunningServerNote and read back by
 * ParseRunningServerNote. FindServerOn tries the settings file's lock first and the named event
 * second, and checks a noted runtime folder before passing it on.
 */
#include "platform/settings_lock.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/lock_holder.h"
#include "platform/runtime_scope.h"
#include "platform/trusted_file.h"

namespace plat {
namespace {

constexpr char kLockSuffix[] = ".lock";

// Empty means failure: realpath needs the whole path to exist, so a file not made yet comes back
// empty.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string Printable(std::string text) {
  // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from counting as negative and
  // turning into '?'.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

// The runtime folder a settings lock's note names, when it may be taken
// as the server's: any account that writes beside the settings file may
// write a note, and a folder of another account's would let it show
// figures of its own making.
std::string BelievedRuntimeFolder(const std::string& lockFile, const RunningServer& noted) {
  const std::string own = ConfiguredRuntimeDirectory();
  if (noted.runtimeFolder.empty() || noted.runtimeFolder == own) return own;
  const pid_t holder = FlockHolderOf(lockFile).pid;
  // A note without a usable pid parses to 0, so the test for holder 0 keeps "no holder" from
  // matching "no pid".
  if (holder == 0 || holder != noted.pid || !noted.runtimeFolder.starts_with('/')) return {};
  const std::optional<uid_t> account = ProcessAccount(holder);
  return account && IsOwnersFolder(noted.runtimeFolder, *account) ? noted.runtimeFolder : std::string();
}

}  // namespace

SettingsLockPlace SettingsLockOf(const std::string& settingsFile) {
  std::string path = Resolved(settingsFile);
  if (path.empty()) {
    // Not made yet: its folder resolved, its name as given.
    std::string given = settingsFile;
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    const std::size_t slash = given.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
    const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
    const std::string resolved = Resolved(folder);
    // For "/new.ini" the folder is "/", and adding another slash would give "//new.ini". A folder
    // that can't be resolved is used as given.
    path = (resolved.empty() ? folder : resolved) + (resolved == "/" ? "" : "/") + name;
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path + kLockSuffix};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) + kLockSuffix};
}

std::string RunningServerNote(const RunningServer& holder) {
  // Printable keeps a line break in a path from starting a new key: "/r\nservice=Forged" is
  // written as "/r?service=Forged".
  return "\npid=" + std::to_string(holder.pid) + "\nsettings=" + Printable(holder.settingsFile) +
         "\nruntime=" + Printable(holder.runtimeFolder) + "\nservice=" + Printable(holder.service) + "\n";
}

RunningServer ParseRunningServerNote(const std::string& note) {
  RunningServer holder;
  std::size_t at = 0;
  while (at < note.size()) {
    std::size_t end = note.find('\n', at);
    if (end == std::string::npos) end = note.size();
    const std::string line = note.substr(at, end - at);
    at = end + 1;
    // Only the first '=' splits, so a value may contain more. Of repeated keys the last accepted
    // one wins.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = Printable(line.substr(eq + 1));
    if (key == "pid") {
      char* stop = nullptr;
      const long pid = std::strtol(value.c_str(), &stop, 10);
      // "12x" stops at the x, and -4 and 99999999999 are out of range: each leaves pid as it was,
      // 0 by default.
      if (stop != value.c_str() && *stop == '\0' && pid > 0 && pid <= INT_MAX) holder.pid = static_cast<pid_t>(pid);
    } else if (key == "settings") {
      holder.settingsFile = value;
    } else if (key == "runtime") {
      holder.runtimeFolder = value;
    } else if (key == "service") {
      holder.service = value;
    }
  }
  return holder;
}

std::unique_ptr<NamedEvent> TakeSettingsLock(const std::string& settingsFile, const RunningServer& holder,
                                             NamedEvent::CreateResult* result, int* error,
                                             RunningServer* heldBy) {
  const SettingsLockPlace place = SettingsLockOf(settingsFile);
  auto lock = NamedEvent::CreateEventIn(place.folder, place.file, result, error, RunningServerNote(holder));
  if (*result == NamedEvent::CreateResult::kAlreadyExists && heldBy != nullptr) {
    // The holder may end between the two calls; *heldBy then stays untouched.
    if (auto held = NamedEvent::OpenEventIn(place.folder, place.file)) *heldBy = ParseRunningServerNote(held->Note());
  }
  return lock;
}

std::unique_ptr<NamedEvent> FindSettingsLock(const std::string& settingsFile) {
  const SettingsLockPlace place = SettingsLockOf(settingsFile);
  return NamedEvent::OpenEventIn(place.folder, place.file);
}

FoundServer FindServerOn(const std::string& settingsFile, const std::string& eventName) {
  FoundServer found;
  const SettingsLockPlace place = SettingsLockOf(settingsFile);
  // Without this test an empty name would resolve to ".lock" in the current folder.
  if (!settingsFile.empty()) found.event = NamedEvent::OpenEventIn(place.folder, place.file);
  if (found.event) {
    found.bySettingsFile = true;
    found.lockFile = place.Path();
    found.noted = ParseRunningServerNote(found.event->Note());
    // May be empty although a server was found.
    found.runtimeFolder = BelievedRuntimeFolder(found.lockFile, found.noted);
    return found;
  }
  found.runtimeFolder = ConfiguredRuntimeDirectory();
  found.event = NamedEvent::OpenEvent(eventName);
  if (found.event) found.noted = ParseRunningServerNote(found.event->Note());
  // Set even when no event was opened, so event, not lockFile, tells whether a server runs.
  found.lockFile = EventLockFile(eventName);
  return found;
}

}  // namespace plat
