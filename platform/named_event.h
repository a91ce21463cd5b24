// Named events seen by other programs: "a server runs" while the object
// exists, "please stop" once it is set.
//
// Each event is a lock file in the runtime folder (VELTO_RUNTIME_DIR, else
// /run/velto for root, else a private folder under the temporary folder).
// The creator holds an exclusive flock for the object's life, so the event
// disappears with its process even after a crash; "set" is a flag byte in
// the file that the owner polls. Files and the folder are owner-only, so only
// the same account (or root) can stop the server. The "Global\" prefix names
// the same object.
//
// Thread rule: one object per thread at a time; different objects may be
// used from any thread.
#pragma once

#include <memory>
#include <string>

namespace plat {

class NamedEvent {
 public:
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  enum class CreateResult { kCreated, kAlreadyExists, kFailed };
  // Creates the event, not set. kAlreadyExists when another object of that
  // name lives (in any process); *error gets errno on kFailed.
  static std::unique_ptr<NamedEvent> CreateEvent(const std::string& name,
                                                 CreateResult* result, int* error);
  // Opens the event another object created; null when none exists.
  static std::unique_ptr<NamedEvent> OpenEvent(const std::string& name);

  // Raises the flag; every holder of the name sees it. False when the write
  // failed.
  [[nodiscard]] bool SetEvent();
  // Polls the flag without waiting.
  [[nodiscard]] bool IsSet() const;

 private:
  NamedEvent(int fd, std::string path, bool owner);
  int fd_;
  std::string path_;
  bool owner_;  // the creator removes the file when it closes
};

// The folder that holds the lock files; created owner-only when missing.
// Empty when it cannot be made or is not a folder owned by this account.
std::string RuntimeDirectory();

}  // namespace plat
