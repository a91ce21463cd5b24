#include "platform/change_notify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/held_place.h"
#include "platform/host_path.h"
#include "platform/waitable.h"

namespace plat {
namespace {

using internal::Fail;
using internal::SyncMutex;
using internal::WaitableObject;

constexpr std::size_t kMaxSubtreeFolders = 4096;
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                                     IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class ChangeObject : public WaitableObject {
 public:
  ChangeObject(DWORD filter, bool subtree) : WaitableObject(Kind::kChange), filter_(filter), subtree_(subtree) {}
  ~ChangeObject() override;

  DWORD filter() const { return filter_; }
  bool subtree() const { return subtree_; }
  void Gather() override;

  // Below: callers hold SyncMutex().
  bool Signalled() const override { return signalled_; }
  void Take() override {}  // stays signalled until re-armed
  void Fire() {
    if (signalled_) {
      pending_ = true;
      return;
    }
    signalled_ = true;
    ReleaseAllWaiters();
  }
  void Rearm() {
    signalled_ = pending_;
    pending_ = false;
    if (signalled_) ReleaseAllWaiters();
  }

 private:
  const DWORD filter_;
  const bool subtree_;
  bool signalled_ = false;
  bool pending_ = false;
};

// Does an inotify event concern a notification with this filter?
bool Wanted(std::uint32_t mask, DWORD filter) {
  if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0) return true;
  DWORD wanted = 0;
  if ((mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
    wanted |= (mask & IN_ISDIR) != 0 ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
  }
  if ((mask & IN_ATTRIB) != 0) wanted |= FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE;
  if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) wanted |= FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
  return (wanted & filter) != 0;
}

// One inotify descriptor for the process, read by a thread that runs while
// any notification exists; the eventfd wakes it to end.
class Watcher {
 public:
  // The host folder (and its subfolders for a subtree object); false with
  // the last error set.
  bool Add(ChangeObject* object, const std::string& folder) {
    std::lock_guard lock(mutex_);
    if (!Open()) return false;
    // Changes already reported belong to the objects that existed then: a
    // folder watched by another object shares its watch with this one.
    DrainLocked();
    std::vector<std::string> folders{folder};
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (!AddWatch(object, folders[i])) {
        ForgetLocked(object);
        return false;
      }
      if (object->subtree() && !ListSubfolders(folders[i], folders)) {
        ForgetLocked(object);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
      }
    }
    if (!running_) {
      if (thread_.joinable()) thread_.join();  // it has let go of the lock for good
      running_ = true;
      thread_ = std::thread([this] { Run(); });
    }
    return true;
  }

  void Forget(ChangeObject* object) {
    std::lock_guard lock(mutex_);
    ForgetLocked(object);
  }

  // Reads every event the host has queued and fires the notifications they
  // concern; never waits. Reading and firing both happen under mutex_, so
  // once a caller finds the queue empty, every change reported before it
  // has fired: no other thread holds events read but not yet fired.
  void Drain() {
    std::lock_guard lock(mutex_);
    DrainLocked();
  }

 private:
  // The object list is read and fired under both locks, so an object whose
  // last handle is going away (its destructor waits for mutex_) is either
  // fired while still whole or already forgotten.
  void DrainLocked() {
    if (inotify_ < 0) return;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      if (length <= 0) return;
      {
        std::lock_guard syncLock(SyncMutex());
        for (ssize_t offset = 0; offset < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          Dispatch(*event);
        }
      }
      // Room left for the longest event: the queue was empty. What came
      // since is later than the caller's wait began, and is the reader
      // thread's; a host busy changing files cannot hold the caller here.
      if (sizeof buffer - static_cast<std::size_t>(length) >= sizeof(inotify_event) + NAME_MAX + 1) return;
    }
  }

  bool Open() {
    if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return (inotify_ >= 0 && wake_ >= 0) || Fail(ERROR_NOT_ENOUGH_MEMORY);
  }

  bool AddWatch(ChangeObject* object, const std::string& folder) {
    int wd = ::inotify_add_watch(inotify_, folder.c_str(), kWatchMask);
    if (wd < 0) return Fail(errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : internal::ErrorFromErrno(errno));
    Watch& watch = watches_[wd];
    watch.folder = folder;
    if (std::find(watch.objects.begin(), watch.objects.end(), object) == watch.objects.end()) {
      watch.objects.push_back(object);
    }
    return true;
  }

  // Appends the subfolders of folder (links not followed, so no cycles);
  // false when the subtree grows past its bound. folder is a copy: it is
  // often an element of folders, which the appends may move.
  static bool ListSubfolders(const std::string folder, std::vector<std::string>& folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return true;  // gone or unreadable: nothing to watch below
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      struct stat st {};
      std::string path = folder + "/" + entry->d_name;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (folders.size() >= kMaxSubtreeFolders) {
        ok = false;
        break;
      }
      folders.push_back(std::move(path));
    }
    ::closedir(dir);
    return ok;
  }

  void ForgetLocked(ChangeObject* object) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      std::erase(it->second.objects, object);
      if (it->second.objects.empty()) {
        ::inotify_rm_watch(inotify_, it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
    if (watches_.empty() && running_) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }
  }

  void Run() {
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
        std::lock_guard lock(mutex_);
        if (watches_.empty()) {
          running_ = false;
          return;
        }
      }
      if ((fds[0].revents & POLLIN) != 0) Drain();
    }
    std::lock_guard lock(mutex_);
    running_ = false;
  }

  void Dispatch(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      for (auto& [wd, watch] : watches_) {
        for (ChangeObject* object : watch.objects) object->Fire();
      }
      return;
    }
    auto it = watches_.find(event.wd);
    if (it == watches_.end()) return;
    Watch& watch = it->second;
    for (ChangeObject* object : watch.objects) {
      if (Wanted(event.mask, object->filter())) object->Fire();
    }
    bool newFolder = (event.mask & IN_ISDIR) != 0 && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event.len > 0;
    if (newFolder) {
      std::string folder = watch.folder + "/" + event.name;
      std::vector<ChangeObject*> objects = watch.objects;  // AddWatch may move the map's nodes
      for (ChangeObject* object : objects) {
        // A folder that cannot be watched only loses its own notices.
        if (object->subtree()) (void)AddWatch(object, folder);
      }
    }
    if ((event.mask & IN_IGNORED) != 0) watches_.erase(event.wd);
  }

  struct Watch {
    std::string folder;
    std::vector<ChangeObject*> objects;
  };

  std::mutex mutex_;
  // State below is protected by mutex_.
  int inotify_ = -1;
  int wake_ = -1;
  bool running_ = false;
  std::thread thread_;
  std::map<int, Watch> watches_;
};

Watcher& TheWatcher() {
  static Watcher* watcher = new Watcher;  // outlives every notification
  return *watcher;
}

ChangeObject::~ChangeObject() { TheWatcher().Forget(this); }

// The reader thread may not have read the host's queue yet: read it now,
// so a change made before this wait is never missed.
void ChangeObject::Gather() { TheWatcher().Drain(); }

ChangeObject* AsChange(HANDLE handle) {
  return handle != nullptr && handle->kind() == WaitableObject::Kind::kChange ? static_cast<ChangeObject*>(handle)
                                                                                : nullptr;
}

// The notification of the folder at hostPath (no link in it).
HANDLE WatchFolder(const std::string& hostPath, bool watchSubtree, DWORD filter) {
  auto* object = new ChangeObject(filter, watchSubtree);
  if (!TheWatcher().Add(object, hostPath)) {
    DWORD error = GetLastError();
    object->Release();
    SetLastError(error);
    return nullptr;
  }
  return object;
}

}  // namespace

HANDLE FindFirstChangeNotification(std::string_view path, bool watchSubtree, DWORD filter) {
  internal::HostPath host;
  if (DWORD error = internal::ResolveHostPath(path, host); error != ERROR_SUCCESS) {
    Fail(error);
    return nullptr;
  }
  struct stat st {};
  if (!host.exists || ::stat(host.path.c_str(), &st) != 0) {
    Fail(internal::MissingError(host));
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    Fail(ERROR_DIRECTORY);
    return nullptr;
  }
  return WatchFolder(host.path, watchSubtree, filter);
}

HANDLE FindFirstChangeNotification(const HeldPlace& folder, bool watchSubtree, DWORD filter) {
  std::string real;
  if (!folder.RealPlace(real)) return FindFirstChangeNotification(folder.path(), watchSubtree, filter);
  const DWORD attributes = GetFileAttributes(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Fail(ERROR_DIRECTORY);
    return nullptr;
  }
  return WatchFolder(real, watchSubtree, filter);
}

bool FindNextChangeNotification(HANDLE change) {
  std::lock_guard lock(SyncMutex());
  ChangeObject* object = AsChange(change);
  if (object == nullptr) return Fail(ERROR_INVALID_HANDLE);
  object->Rearm();
  return true;
}

bool FindCloseChangeNotification(HANDLE change) {
  if (AsChange(change) == nullptr) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(change);
}

}  // namespace plat
