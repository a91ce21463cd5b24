// Named events seen by other programs: "a server runs" while the object
// exists, "please stop" once it is set.
//
// Each event is a lock file in the runtime folder (VELTO_RUNTIME_DIR, else
// /run/velto for root, else a private folder under the temporary folder).
// The creator holds an exclusive flock for the object's life, so the event
// disappears with its process even after a crash; "set" is a flag byte in
// the file that the owner polls. Files and the folder are owner-only, so only
// the same account (or root) can stop the server. The folder is opened once
// per event, without following a link, and taken only when it belongs to
// root, this account or the account root gave it to (GivenFolderOwner);
// every step on the lock file is made inside that opened folder. A lock
// file is used only as trusted_file.h's rule takes a file (one name,
// root's, ours or the folder owner's; a creator writes only into root's or
// its own): anything else at the name, held or not (a link, another
// account's file, a second name), is no event, and a creator removes it
// and makes its own anew; where it may not remove it, it fails with
// EEXIST. The "Global\" prefix names the same object.
//
// The server's events live in the runtime folder, which belongs to the
// service's account when the server runs as the service. A desktop program
// keeps the events of its own instance apart (EventScope::kOwnInstance):
// in a folder only its account writes (InstanceDirectory), so that no other
// account can make its name first, raise its flag or take it away.
//
// Thread rule: one object per thread at a time; different objects may be
// used from any thread.
#pragma once

#include <memory>
#include <string>

namespace plat {

enum class EventScope {
  kServer,       // the runtime folder
  kOwnInstance,  // InstanceDirectory()
};

class NamedEvent {
 public:
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  enum class CreateResult { kCreated, kAlreadyExists, kFailed };
  // Creates the event, not set. kAlreadyExists when another object of that
  // name lives (in any process); *error gets errno on kFailed. note: a
  // line or two for whoever finds the event (Note), such as what runs.
  static std::unique_ptr<NamedEvent> CreateEvent(const std::string& name, CreateResult* result, int* error,
                                                 EventScope scope = EventScope::kServer,
                                                 const std::string& note = {});
  // Opens the event another object created; null when none exists.
  static std::unique_ptr<NamedEvent> OpenEvent(const std::string& name,
                                               EventScope scope = EventScope::kServer);

  // The same for an event that lies in a folder of the caller's choosing,
  // as the file named file there (no folder on the way a link another
  // account made). The creator takes the folder as the runtime folder is
  // taken (root's, this account's, or given to its owner by root); an
  // opener takes any folder, and only a file of its owner's, root's or
  // this account's.
  static std::unique_ptr<NamedEvent> CreateEventIn(const std::string& folder, const std::string& file,
                                                   CreateResult* result, int* error, const std::string& note);
  static std::unique_ptr<NamedEvent> OpenEventIn(const std::string& folder, const std::string& file);

  // What the creator wrote as its note (at most kNoteLimit bytes).
  std::string Note() const;
  static constexpr std::size_t kNoteLimit = 4096;

  // Raises the flag; every holder of the name sees it. False when the write
  // failed.
  [[nodiscard]] bool SetEvent();
  // Polls the flag without waiting.
  [[nodiscard]] bool IsSet() const;

 private:
  NamedEvent(int folder, int fd, std::string base, bool owner);
  // Both take the folder's descriptor, opened.
  static std::unique_ptr<NamedEvent> CreateIn(int folder, const std::string& base, CreateResult* result, int* error,
                                              const std::string& note);
  static std::unique_ptr<NamedEvent> OpenIn(int folder, const std::string& base);
  // The folder as it was opened once: every later step names the file
  // inside it, so a folder swapped for a link meanwhile leads nowhere else.
  int folder_;
  int fd_;
  std::string base_;  // the lock file's name in folder_
  bool owner_;        // the creator removes the file when it closes
};

// The folder that holds the lock files; created owner-only when missing.
// Empty when it cannot be made or is not a folder owned by this account.
std::string RuntimeDirectory();

// RuntimeDirectory() only when it is there already: whoever only looks for
// a server makes no folder. Empty otherwise.
std::string ExistingRuntimeDirectory();

// The lock file of the event name in ExistingRuntimeDirectory(), for
// whoever asks which process holds it; empty when there is no such folder.
std::string EventLockFile(const std::string& name);

// The folder of a desktop program's own instance names: the runtime folder
// while this account owns it and no other account may write it or a folder
// above it (trusted_file.h: IsTrustedFolder); else the folder beside it that
// OwnInstanceFolderBeside names (runtime_scope.h), made owner-only and held
// to the same rule. Empty, errno set, when neither may be trusted.
std::string InstanceDirectory();

}  // namespace plat
