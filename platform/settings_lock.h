// The lock a server holds on the settings file it runs on: one server per
// settings file, whatever its runtime folder, account or environment.
//
// The settings file cannot carry the lock itself: every save replaces it
// by rename (atomic_file.h), so a lock on its inode would stay with the old
// version, and a save locks the file's folder for a moment only. So the
// lock is a named event (named_event.h) beside the file, under the file's
// name with ".lock" added: its flock lives exactly as long as the server
// (a crash drops it), its flag asks that server to stop, and the holder
// notes in it its process, its runtime folder and its service, so that a
// second start and the stop switch can say which server holds it and how
// to stop it. It is opened as named_event.h opens its files: inside the
// folder opened once without a link another account made, never through
// a link, only a regular file with one name of the expected owner. In a
// folder others may add names to (a sticky one such as /tmp), whatever
// another account left at the lock's name is no server: it is removed and
// the lock made anew, or the start fails with EEXIST where this account
// may not remove it; never EACCES, which says that the folder takes no
// file of this account's.
//
// Any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/named_event.h"

namespace plat {

// Where the lock of settingsFile lies: beside the file its name leads to
// (links and "." or ".." resolved, so two spellings of one file meet at one
// lock; for a file not made yet, its folder resolved), named <name>.lock.
struct SettingsLockPlace {
  std::string folder;
  std::string file;
  std::string Path() const { return folder == "/" ? "/" + file : folder + "/" + file; }
};
SettingsLockPlace SettingsLockOf(const std::string& settingsFile);

// What a server notes in its locks (this one, and its runtime folder's
// event) for whoever finds them.
struct RunningServer {
  pid_t pid = 0;
  std::string settingsFile;
  std::string runtimeFolder;
  std::string service;  // the unit it runs as, or empty for a run by hand
};
std::string RunningServerNote(const RunningServer& holder);
// The note read back; control characters in it become '?'.
RunningServer ParseRunningServerNote(const std::string& note);

// Takes the lock of settingsFile for this process, noting holder in it.
// kAlreadyExists when a live server holds it (*heldBy then says which, as
// far as its note tells); kFailed with *error (EEXIST: something this
// account may not remove lies at the lock's name).
std::unique_ptr<NamedEvent> TakeSettingsLock(const std::string& settingsFile, const RunningServer& holder,
                                             NamedEvent::CreateResult* result, int* error,
                                             RunningServer* heldBy);

// The lock of the server that runs on settingsFile; null when none does.
std::unique_ptr<NamedEvent> FindSettingsLock(const std::string& settingsFile);

// The server that runs on settingsFile, as the programs that watch and
// stop it find it (VeltoAdmin, VeltoTray, the stop switch): the holder of
// that file's lock, whatever its runtime folder; else the one whose event
// eventName lies in this program's runtime folder, on whatever settings.
// An empty settingsFile asks only the runtime folder. Makes no folder.
struct FoundServer {
  std::unique_ptr<NamedEvent> event;  // its lock; null when none runs
  bool bySettingsFile = false;        // the lock is settingsFile's own
  std::string lockFile;               // that lock's file, for LockHolderOf
  RunningServer noted;                // what its note says
  // Where its objects (performance block, word of a held port) are looked
  // for: the one its note names, when that is this program's own runtime
  // folder or a real folder of root's or of the account of the process
  // that holds the lock and noted itself there (IsOwnersFolder); any other
  // is outside input, and empty here. This program's own for a server
  // found in it, or none found.
  std::string runtimeFolder;
  // Run by hand, as its note says: stopped by its flag even where a
  // service is installed, whose manager would not stop it.
  bool IsHandRun() const { return noted.pid > 0 && noted.service.empty(); }
};
FoundServer FindServerOn(const std::string& settingsFile, const std::string& eventName);

}  // namespace plat
