// PlantedFifo: a named pipe that another account put at a shared-memory
// name before any server took it, for the tests of the programs that read
// the performance block, or in a folder the server serves. /dev/shm is
// open to every account, so any of them can do this; a reader that opens
// the pipe and waits for a writer would wait for ever.
//
// Test code only; owned by the test; one thread apart from the call that
// FinishesWithin runs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace plat {

class PlantedFifo {
 public:
  // The account that plants it: neither root nor the test's own.
  static constexpr uid_t kOther = 65534;

  // Makes the pipe at the shared-memory name (without its leading '/'),
  // handed to kOther when the test runs as root.
  explicit PlantedFifo(const std::string& shmName) : PlantedFifo(HostPath{"/dev/shm/" + shmName}) {}
  // Makes it at a host path: a name in a served folder, say.
  struct HostPath {
    std::string path;
  };
  explicit PlantedFifo(HostPath at) : path_(std::move(at.path)) {
    ::unlink(path_.c_str());
    made_ = ::mkfifo(path_.c_str(), 0666) == 0 && ::chmod(path_.c_str(), 0666) == 0 &&
            (::geteuid() != 0 || ::lchown(path_.c_str(), kOther, kOther) == 0);
  }
  ~PlantedFifo() {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) ::unlink(path_.c_str());
  }
  PlantedFifo(const PlantedFifo&) = delete;
  PlantedFifo& operator=(const PlantedFifo&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }

  // Runs call on a thread of its own; false when it has not returned
  // within limit. A call stuck in opening the pipe is then let go (the
  // pipe is opened for writing, which ends a reader's wait), so that the
  // test can go on and report instead of hanging with it.
  bool FinishesWithin(const std::function<void()>& call, std::chrono::milliseconds limit) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    runner.join();
    return inTime;
  }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace plat
