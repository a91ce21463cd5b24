#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/host_path.h"
#include "platform/system_random.h"
#include "platform/win_files.h"

namespace plat {
namespace internal {
namespace {

constexpr std::string_view kPrefix = ".velto-held-";

std::function<void()>& WhileHeld() {
  static std::function<void()> hook;
  return hook;
}

void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool IsHeldFolderName(std::string_view name) {
  if (name.size() <= kPrefix.size() || name.back() != '.') return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kPrefix[i]) return false;
  }
  return true;
}

bool RemoveLeftHeldFolders(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool cleared = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // rmdir removes only an empty one: what a held folder holds stays.
    if (!IsHeldFolderName(name) || ::unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) {
      cleared = false;
      break;
    }
  }
  ::closedir(dir);
  return cleared;
}

void RunWhileHeld() {
  if (auto& hook = WhileHeld(); hook) std::exchange(hook, nullptr)();
}

HeldFolder::~HeldFolder() {
  // Only the folder made here goes: another at its name (the one made here
  // renamed within its folder by another program) stays.
  struct statx mine {}, there {};
  if (!name_.empty() && !holds_ && ::statx(held_, "", AT_EMPTY_PATH, STATX_INO, &mine) == 0 &&
      StatOwn(folder_, name_.c_str(), there) && IdentityOf(mine) == IdentityOf(there)) {
    // The folder is freed with its last reference, held_: on a disk that
    // discards freed blocks at once that waits for the device, which the
    // background closer does, not the caller.
    if (::unlinkat(folder_, name_.c_str(), AT_REMOVEDIR) == 0 && CloseInBackground(held_)) held_ = -1;
  }
  Close(held_);
  Close(folder_);
}

bool HeldFolder::Make(int folder) {
  folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (folder_ < 0) return Fail(ErrorFromErrno(errno));
  for (int tries = 0; tries < 3; ++tries) {
    const std::string hex = RandomHex(12);
    if (hex.empty()) return Fail(ERROR_GEN_FAILURE);
    std::string name = std::string(kPrefix) + hex + ".";
    if (::mkdirat(folder_, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return Fail(ErrorFromErrno(errno));
    }
    held_ = ::openat(folder_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held_ < 0) return Fail(ErrorFromErrno(errno));
    // Another program may have put its own folder at the name since the
    // make: only one of the server's own account, open to no one else,
    // is the one made here.
    struct stat st {};
    if (::fstat(held_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      Close(held_);
      return Fail(ERROR_ACCESS_DENIED);
    }
    name_ = std::move(name);
    return true;
  }
  return Fail(ERROR_ALREADY_EXISTS);
}

bool HeldFolder::Take(const std::string& name, struct statx& took) {
  if (::renameat2(folder_, name.c_str(), held_, kThing, RENAME_NOREPLACE) != 0) {
    return Fail(ErrorFromErrno(errno));
  }
  holds_ = true;
  RunWhileHeld();
  return Read(took) || Fail(ErrorFromErrno(errno));
}

bool HeldFolder::Read(struct statx& now) const { return StatOwn(held_, kThing, now); }

bool HeldFolder::GiveTo(int to, const std::string& name) {
  if (::renameat2(held_, kThing, to, name.c_str(), RENAME_NOREPLACE) != 0) return Fail(ErrorFromErrno(errno));
  holds_ = false;
  return true;
}

bool HeldFolder::Remove(int flags) {
  if (::unlinkat(held_, kThing, flags) != 0) return Fail(ErrorFromErrno(errno));
  holds_ = false;
  return true;
}

std::optional<std::string> HeldFolder::PutBack(const std::string& name) {
  const DWORD error = GetLastError();
  const auto to = [&](const std::string& at) {
    if (::renameat2(held_, kThing, folder_, at.c_str(), RENAME_NOREPLACE) != 0) return false;
    holds_ = false;
    return true;
  };
  std::optional<std::string> at;
  if (to(name)) {
    at = name;
  } else if (const std::string hex = RandomHex(12); !hex.empty() && to(name + ".kept-" + hex)) {
    at = name + ".kept-" + hex;
  } else {
    for (int tries = 0; tries < 3 && !at; ++tries) {
      const std::string aside = ".velto-aside-" + RandomHex(12);
      if (aside.size() > 13 && to(aside)) at = aside;
      else if (errno != EEXIST) break;
    }
  }
  SetLastError(error);
  return at;
}

}  // namespace internal

void SetWhileHeldForTesting(std::function<void()> hook) { internal::WhileHeld() = std::move(hook); }

}  // namespace plat
