// A PostgreSQL server of the tests' own: a new cluster in a temporary
// folder, listening on a free loopback port, stopped (and its folder
// removed) by the destructor.
//
// As root the cluster belongs to the "postgres" user, which runs initdb and
// the server; nothing is installed as a service. The server is the tests'
// child and is told to stop when the process that started it ends, so a
// crashed test leaves no server behind.
//
// Tests only; made once per test binary, on the main thread.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_folder.h"

namespace odbc_test {

class PgTestServer {
 public:
  static constexpr char kUser[] = "velto";
  static constexpr char kPassword[] = "s3cret-Pw";

  PgTestServer() = default;
  ~PgTestServer() { Stop(); }
  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;

  // Makes the cluster and starts the server; false with problem() set when
  // it cannot, absent() telling whether the binaries are simply missing.
  bool Start() {
    const std::string bin = FindBinDir();
    if (bin.empty()) {
      absent_ = true;
      problem_ = "PostgreSQL server binaries not found (initdb and postgres under /usr/lib/postgresql/*/bin)";
      return false;
    }
    if (getuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      if (pw == nullptr) {
        absent_ = true;
        problem_ = "running as root, but there is no \"postgres\" user to run the PostgreSQL server";
        return false;
      }
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (chown(folder_.path().c_str(), uid_, gid_) != 0) return Fail("cannot hand the test folder to postgres");
    }
    if (!MakeCluster(bin)) return false;
    // The port is free when picked; another program may take it before the
    // server binds, so a few ports are tried.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = FreePort();
      if (!StartServer(bin)) Stop();
    }
    return pid_ > 0 || Fail("the PostgreSQL server did not start; see " + folder_.File("server.log"));
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);  // fast shutdown: sessions end, the server exits
    if (!WaitExit(std::chrono::seconds(30))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  int port() const { return port_; }
  bool absent() const { return absent_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string DataDir() const { return folder_.File("data"); }

  bool Fail(std::string text) {
    problem_ = std::move(text);
    return false;
  }

  // A new cluster in DataDir(). initdb is slow, so its first result is kept
  // beside the test binary and later test processes copy it.
  bool MakeCluster(const std::string& bin) {
    const std::string cache = std::string(ODBC_TEST_CACHE_DIR) + "/pg-cluster-v1-" + Version(bin);
    const int lock = open((cache + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0 && flock(lock, LOCK_EX) == 0 && access((cache + "/PG_VERSION").c_str(), F_OK) == 0 &&
        Run({"/bin/cp", "-a", cache, DataDir()}, folder_.File("copy.log"), false) == 0) {
      close(lock);
      return true;
    }
    const std::string passwordFile = folder_.File("password");
    std::ofstream(passwordFile) << kPassword << "\n";
    if (getuid() == 0 && chown(passwordFile.c_str(), uid_, gid_) != 0) return Fail("cannot hand the password file over");
    // UTF8: the case-blind ICU collation of the schema needs it.
    if (Run({bin + "/initdb", "-D", DataDir(), "-U", kUser, "--pwfile=" + passwordFile, "-E", "UTF8",
             "--locale=C", "--auth-host=scram-sha-256", "--auth-local=trust", "--no-sync"},
            folder_.File("initdb.log")) != 0) {
      if (lock >= 0) close(lock);
      return Fail("initdb failed; see " + folder_.File("initdb.log"));
    }
    if (lock >= 0) {
      // Published whole or not at all.
      const std::string partial = cache + ".partial";
      Run({"/bin/rm", "-rf", partial}, folder_.File("copy.log"), false);
      if (Run({"/bin/cp", "-a", DataDir(), partial}, folder_.File("copy.log"), false) == 0) {
        rename(partial.c_str(), cache.c_str());
      }
      close(lock);
    }
    return true;
  }

  static std::string Version(const std::string& bin) {
    const std::size_t end = bin.rfind("/bin");
    const std::size_t start = bin.rfind('/', end - 1);
    return bin.substr(start + 1, end - start - 1);
  }

  static std::string FindBinDir() {
    glob_t found{};
    std::string bin;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
      // The newest version sorts last.
      std::string initdb = found.gl_pathv[found.gl_pathc - 1];
      bin = initdb.substr(0, initdb.size() - std::string("/initdb").size());
      if (access((bin + "/postgres").c_str(), X_OK) != 0) bin.clear();
    }
    globfree(&found);
    return bin;
  }

  static int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
      port = ntohs(a.sin_port);
    }
    if (s >= 0) close(s);
    return port;
  }

  // In the child: become the cluster's owner, send output to log, exec.
  [[noreturn]] void Exec(const std::vector<std::string>& args, const std::string& log, bool tiedToParent,
                         bool asOwner = true) {
    const pid_t parent = getppid();
    if (asOwner && getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
    // Set after the change of user, which clears it.
    if (tiedToParent && (prctl(PR_SET_PDEATHSIG, SIGINT) != 0 || getppid() != parent)) _exit(126);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }

  // Runs a program to its end, as the cluster's owner unless asOwner is
  // false; its exit code, or -1.
  int Run(const std::vector<std::string>& args, const std::string& log, bool asOwner = true) {
    const pid_t pid = fork();
    if (pid == 0) Exec(args, log, false, asOwner);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool StartServer(const std::string& bin) {
    const std::vector<std::string> args = {
        bin + "/postgres", "-D", DataDir(), "-c", "listen_addresses=127.0.0.1", "-c",
        "port=" + std::to_string(port_), "-c", "unix_socket_directories=" + folder_.path(), "-c", "fsync=off",
        "-c", "full_page_writes=off", "-c", "synchronous_commit=off"};
    pid_ = fork();
    if (pid_ == 0) Exec(args, folder_.File("server.log"), true);
    if (pid_ < 0) return false;
    // Ready when the server's pid file says so; bounded, and given up at
    // once when the server ends (its port was taken, say).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::ifstream pidFile(DataDir() + "/postmaster.pid");
      std::stringstream text;
      text << pidFile.rdbuf();
      if (text.str().find("\nready") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool WaitExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  plat::TestFolder folder_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
  int port_ = 0;
  bool absent_ = false;
  std::string problem_;
};

}  // namespace odbc_test
