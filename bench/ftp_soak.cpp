// ftp_soak: the soak run's load tool (bench/soak.sh drives it).
//
//   ftp_soak --port P --user U --pass W --home DIR --server-pid PID
//            [--clients 1000] [--seconds 180] [--warmup 30] [--timeout 60]
//            [--seed 1] [--report FILE]
//
// Lays out the files the sessions use in DIR (the account's home on this
// machine), then runs N clients against one server: a warm-up, then the
// soak itself. Each client runs sessions back to back, each a mix picked
// at random: logins with listings, wrong passwords, downloads, uploads,
// resumed uploads and downloads, aborted transfers, TLS, MODE Z. Every
// byte that comes back is checked. It reads the server's resident memory,
// descriptors and threads from /proc before and after, and writes the
// figures as a markdown table to the report file (stdout without one).
// Every loop is bounded by the clock; every socket wait by the time-out.
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ftp_client.h"
#include "bench/tool_options.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// "05:41:07.318": the wall clock (UTC) to the millisecond, as the server's
// log lines can be matched with it.
std::string WallClock() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

// ---- the files --------------------------------------------------------------

constexpr std::size_t kSmall = 4096;
constexpr std::size_t kMedium = 1 << 20;
constexpr std::size_t kBig = 32 << 20;  // aborted downloads never reach its end
constexpr int kListed = 300;
constexpr std::size_t kMaxUpload = 256 * 1024;

// Bytes that do not repeat with any block size, and compress somewhat.
std::string Payload(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed + i / 509 + (i >> 13) * 7) & 0xFF);
  return out;
}

bool WriteHostFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

std::string ClientFolder(int client) {
  char name[16];
  std::snprintf(name, sizeof name, "c%04d", client);
  return name;
}

// The shared files under pub/ and one folder per client.
bool LayOut(const std::string& home, int clients, std::string& error) {
  const std::string pub = home + "/pub";
  ::mkdir(pub.c_str(), 0755);
  ::mkdir((pub + "/list").c_str(), 0755);
  bool ok = WriteHostFile(pub + "/small.bin", Payload(kSmall, 1)) && WriteHostFile(pub + "/medium.bin", Payload(kMedium, 2)) &&
            WriteHostFile(pub + "/big.bin", Payload(kBig, 3));
  for (int i = 0; ok && i < kListed; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/list/f%03d.txt", i);
    ok = WriteHostFile(pub + name, "listed file " + std::to_string(i) + "\n");
  }
  for (int c = 0; ok && c < clients; ++c) {
    const std::string folder = home + "/" + ClientFolder(c);
    ok = ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
  }
  if (!ok) error = "cannot lay out the files in " + home;
  return ok;
}

// ---- the server's figures --------------------------------------------------

struct Figures {
  long rssKiB = -1;
  long fds = -1;
  long threads = -1;
};

Figures ReadFigures(int pid) {
  Figures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) f.rssKiB = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atol(line.c_str() + 8);
  }
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    f.fds = 0;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++f.fds;
    }
    ::closedir(dir);
  }
  return f;
}

// ---- sessions ---------------------------------------------------------------

enum Kind { kBrowse, kWrongPassword, kDownload, kUpload, kResume, kAbort, kTls, kModeZ, kKinds };
constexpr const char* kKindNames[kKinds] = {"browse", "wrong password", "download", "upload",
                                             "resume", "abort",          "TLS",      "MODE Z"};
constexpr int kWeights[kKinds] = {20, 8, 15, 15, 10, 10, 12, 10};

struct Shared {
  Endpoint server;
  int timeoutMs = 60000;
  std::string user, password;
  std::string medium = Payload(kMedium, 2);
};

// One session of one client; Run gives false with the reason in error.
class Session {
 public:
  Session(const Shared& shared, int client, std::mt19937& rng) : s_(shared), client_(client), rng_(rng) {}

  bool Run(Kind kind) {
    switch (kind) {
      case kBrowse: return Browse();
      case kWrongPassword: return WrongPassword();
      case kDownload: return Open(false) && Type() && Verified("pub/medium.bin", s_.medium) && Quit();
      case kUpload: return Open(false) && Type() && UploadAndCheck("up.bin") && Quit();
      case kResume: return Open(false) && Type() && Resume() && Quit();
      case kAbort: return Abort();
      case kTls: return Open(true) && Type() && Listed() && Verified("pub/medium.bin", s_.medium) && UploadAndCheck("tls.bin") && Quit();
      case kModeZ: return ModeZ();
      default: return Fail("no such session");
    }
  }
  const std::string& error() const { return error_; }
  std::string Ports() const { return c_.Ports(); }

 private:
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool Check(bool ok) { return ok || Fail(c_.error()); }

  bool Open(bool tls) {
    return Check(c_.Connect(s_.server, s_.timeoutMs)) && (!tls || Check(c_.AuthTls())) &&
           Check(c_.Login(s_.user, s_.password));
  }
  bool Type() { return Check(c_.Command("TYPE I", '2')); }
  bool Quit() { return Check(c_.Quit()); }
  std::string Mine(const std::string& name) const { return ClientFolder(client_) + "/" + name; }

  // RETR (from restart on) whose bytes must be expected's from there.
  bool Verified(const std::string& path, const std::string& expected, std::int64_t restart = 0) {
    std::size_t at = static_cast<std::size_t>(restart);
    bool same = true;
    const std::int64_t got = c_.Receive("RETR " + path, [&](const char* p, std::size_t n) {
      same = same && at + n <= expected.size() && expected.compare(at, n, p, n) == 0;
      at += n;
    }, restart);
    if (got < 0) return Fail(c_.error());
    if (!same || at != expected.size()) return Fail("RETR " + path + ": the bytes differ");
    return true;
  }

  bool Listed() {
    long lines = 0;
    const std::int64_t got = c_.Receive("LIST -la pub/list", [&lines](const char* p, std::size_t n) {
      lines += std::count(p, p + n, '\n');
    });
    if (got < 0) return Fail(c_.error());
    return lines >= kListed || Fail("LIST gave " + std::to_string(lines) + " lines");
  }

  std::string UploadData() {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, kMaxUpload)(rng_);
    return Payload(size, static_cast<std::uint32_t>(rng_()));
  }

  bool UploadAndCheck(const std::string& name) {
    const std::string data = UploadData();
    return Check(c_.SendData("STOR " + Mine(name), data)) &&
           Check(c_.Command("SIZE " + Mine(name), '2')) &&
           (c_.lastReply() == "213 " + std::to_string(data.size()) || Fail("SIZE: " + c_.lastReply())) &&
           Verified(Mine(name), data);
  }

  bool Browse() {
    return Open(false) && Check(c_.Command("PWD", '2')) && Check(c_.Command("CWD pub", '2')) &&
           Check(c_.Receive("LIST", nullptr) >= 0) && Check(c_.Receive("NLST list", nullptr) >= 0) && Type() &&
           Check(c_.Command("SIZE medium.bin", '2')) && Check(c_.Command("MDTM small.bin", '2')) &&
           Check(c_.Command("CDUP", '2')) && Listed() && Quit();
  }

  bool WrongPassword() {
    if (!Check(c_.Connect(s_.server, s_.timeoutMs)) || !Check(c_.Command("USER " + s_.user, '3'))) return false;
    if (!c_.Command("PASS not-" + s_.password, '5')) return Fail("a wrong password: " + c_.error());
    // Half the clients give up; the others get it right the second time.
    if (rng_() % 2 == 0) return Quit();
    return Check(c_.Login(s_.user, s_.password)) && Check(c_.Command("NOOP", '2')) && Quit();
  }

  bool Resume() {
    // An upload that stopped part way, continued from where it stopped,
    // or appended to; then a download continued from the middle.
    const std::string data = UploadData();
    const std::size_t cut = data.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, data.size())(rng_);
    const bool append = rng_() % 2 == 0;
    const std::string name = Mine("resume.bin");
    if (!Check(c_.SendData("STOR " + name, data.substr(0, cut)))) return false;
    if (append ? !Check(c_.SendData("APPE " + name, data.substr(cut)))
               : !Check(c_.SendData("STOR " + name, data.substr(cut), static_cast<std::int64_t>(cut)))) {
      return false;
    }
    const auto middle = static_cast<std::int64_t>(std::uniform_int_distribution<std::size_t>(1, kMedium - 1)(rng_));
    return Verified(name, data) && Verified("pub/medium.bin", s_.medium, middle);
  }

  bool Abort() {
    return Open(rng_() % 4 == 0) && Type() && Check(c_.Abort("RETR pub/big.bin", 256 * 1024, false)) &&
           Check(c_.Abort("STOR " + Mine("abort.bin"), 256 * 1024, true)) && Check(c_.Command("NOOP", '2')) && Quit();
  }

  bool ModeZ() {
    return Open(rng_() % 3 == 0) && Type() && Check(c_.SetModeZ(true)) && Verified("pub/medium.bin", s_.medium) &&
           Listed() && UploadAndCheck("z.bin") && Check(c_.SetModeZ(false)) && Quit();
  }

  const Shared& s_;
  int client_;
  std::mt19937& rng_;
  FtpClient c_;
  std::string error_;
};

// ---- one run of all clients ---------------------------------------------------

struct KindFigures {
  long sessions = 0;
  long errors = 0;
  std::vector<double> seconds;
};

struct RunFigures {
  KindFigures kinds[kKinds];
  std::map<std::string, long> errorTexts;  // first words of each error, counted
  std::vector<std::string> errorLines;      // each error with when, who and which ports
  double slowest = 0;
  std::string slowestWhat;
};

// Runs every client for `seconds`; clients start spread over the first
// five seconds, as clients of a real server arrive.
RunFigures RunClients(const Shared& shared, int clients, double seconds, unsigned seed,
                      const std::function<void()>& whileRunning) {
  RunFigures all;
  std::mutex m;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  for (int client = 0; client < clients; ++client) {
    threads.emplace_back([&, client] {
      std::mt19937 rng(seed * 7919u + static_cast<unsigned>(client));
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5000));
      std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
      RunFigures mine;
      while (Clock::now() < deadline) {
        const Kind kind = static_cast<Kind>(pick(rng));
        Session session(shared, client, rng);
        const Clock::time_point began = Clock::now();
        const bool ok = session.Run(kind);
        const double took = SecondsSince(began);
        KindFigures& k = mine.kinds[kind];
        ++k.sessions;
        k.seconds.push_back(took);
        if (!ok) {
          ++k.errors;
          ++mine.errorTexts[std::string(kKindNames[kind]) + ": " + session.error().substr(0, 120)];
          const std::string line = WallClock() + " client " + std::to_string(client) + " " + kKindNames[kind] + " (" +
                                   session.Ports() + "): " + session.error();
          std::fprintf(stderr, "ftp_soak: error %s\n", line.c_str());
          mine.errorLines.push_back(line);
          // A failing server must not turn the run into a connect storm.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (took > mine.slowest) {
          mine.slowest = took;
          mine.slowestWhat = std::string(kKindNames[kind]) + " session of client " + std::to_string(client);
        }
      }
      std::lock_guard<std::mutex> lock(m);
      for (int k = 0; k < kKinds; ++k) {
        all.kinds[k].sessions += mine.kinds[k].sessions;
        all.kinds[k].errors += mine.kinds[k].errors;
        all.kinds[k].seconds.insert(all.kinds[k].seconds.end(), mine.kinds[k].seconds.begin(), mine.kinds[k].seconds.end());
      }
      for (const auto& [text, n] : mine.errorTexts) all.errorTexts[text] += n;
      all.errorLines.insert(all.errorLines.end(), mine.errorLines.begin(), mine.errorLines.end());
      if (mine.slowest > all.slowest) {
        all.slowest = mine.slowest;
        all.slowestWhat = mine.slowestWhat;
      }
    });
  }
  whileRunning();
  for (std::thread& t : threads) t.join();
  return all;
}

// Waits (bounded) until the server's descriptors and threads are back at
// or below where they were, or have held still for a few seconds.
Figures Settled(int pid, const Figures& before, double limitSeconds) {
  const Clock::time_point start = Clock::now();
  Figures last = ReadFigures(pid);
  Clock::time_point still = Clock::now();
  while (SecondsSince(start) < limitSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Figures now = ReadFigures(pid);
    if (before.fds >= 0 && now.fds <= before.fds && now.threads <= before.threads) return now;
    if (now.fds != last.fds || now.threads != last.threads) still = Clock::now();
    last = now;
    if (before.fds < 0 && SecondsSince(still) > 3) return now;
  }
  return last;
}

std::string Mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", kib / 1024.0);
  return text;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ftp_soak --port P --user U --pass W --home DIR --server-pid PID\n"
               "  [--host H] [--clients N] [--seconds S] [--warmup S] [--timeout S] [--seed N] [--report FILE]\n");
  return 2;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // A TLS write to a connection the server closed (OpenSSL writes with
  // write(), not send(MSG_NOSIGNAL)) is that session's error, not the end
  // of the whole run.
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  if (!o.Parse(argc, argv, 1)) return Usage();
  const int pid = static_cast<int>(o.Number("server-pid", 0));
  const std::string home = o.Text("home", "");
  if (pid <= 0 || home.empty() || !o.values.count("port")) return Usage();
  const int clients = static_cast<int>(std::clamp<long long>(o.Number("clients", 1000), 1, 5000));
  const double seconds = static_cast<double>(std::clamp<long long>(o.Number("seconds", 180), 1, 86400));
  const double warmup = static_cast<double>(std::clamp<long long>(o.Number("warmup", 30), 0, 3600));
  const unsigned seed = static_cast<unsigned>(o.Number("seed", 1));
  RaiseFileLimit();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Shared shared;
  shared.server = o.Server();
  shared.timeoutMs = o.TimeoutMs(60);
  shared.user = o.Text("user", "soak");
  shared.password = o.Text("pass", "soak");
  std::string error;
  if (!LayOut(home, clients, error)) {
    std::fprintf(stderr, "ftp_soak: %s\n", error.c_str());
    return 1;
  }

  const Figures cold = ReadFigures(pid);
  std::fprintf(stderr, "ftp_soak: warm-up, %d clients for %.0f s\n", clients, warmup);
  if (warmup > 0) (void)RunClients(shared, clients, warmup, seed + 1, [] {});
  const Figures start = Settled(pid, Figures{}, 60);

  std::fprintf(stderr, "ftp_soak: soak, %d clients for %.0f s\n", clients, seconds);
  std::vector<std::pair<double, Figures>> series;
  Figures peak = start;
  const Clock::time_point began = Clock::now();
  RunFigures run = RunClients(shared, clients, seconds, seed, [&] {
    // Samples every ten seconds while the clients run.
    while (SecondsSince(began) < seconds) {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      const Figures f = ReadFigures(pid);
      series.emplace_back(SecondsSince(began), f);
      peak.rssKiB = std::max(peak.rssKiB, f.rssKiB);
      peak.fds = std::max(peak.fds, f.fds);
      peak.threads = std::max(peak.threads, f.threads);
    }
  });
  const double took = SecondsSince(began);
  const Figures end = Settled(pid, start, 120);

  long sessions = 0, errors = 0;
  std::vector<double> every;
  for (KindFigures& k : run.kinds) {
    sessions += k.sessions;
    errors += k.errors;
    std::sort(k.seconds.begin(), k.seconds.end());
    every.insert(every.end(), k.seconds.begin(), k.seconds.end());
  }
  std::sort(every.begin(), every.end());

  std::ostringstream r;
  char line[512];
  std::snprintf(line, sizeof line, "%d clients for %.0f s (after a warm-up of %.0f s): %ld sessions, %ld errors.\n\n",
                clients, took, warmup, sessions, errors);
  r << line;
  r << "| Server | cold start | start (after warm-up) | peak | end | end - start |\n|---|---|---|---|---|---|\n";
  r << "| Resident memory, MiB | " << Mib(cold.rssKiB) << " | " << Mib(start.rssKiB) << " | " << Mib(peak.rssKiB) << " | "
    << Mib(end.rssKiB) << " | " << Mib(end.rssKiB - start.rssKiB) << " |\n";
  r << "| Descriptors | " << cold.fds << " | " << start.fds << " | " << peak.fds << " | " << end.fds << " | "
    << end.fds - start.fds << " |\n";
  r << "| Threads | " << cold.threads << " | " << start.threads << " | " << peak.threads << " | " << end.threads << " | "
    << end.threads - start.threads << " |\n\n";
  r << "Resident memory during the soak (MiB, every 10 s):";
  for (const auto& [at, f] : series) r << " " << Mib(f.rssKiB);
  r << "\n\n| Session | count | errors | p50 s | p99 s | slowest s |\n|---|---|---|---|---|---|\n";
  for (int k = 0; k < kKinds; ++k) {
    const KindFigures& f = run.kinds[k];
    std::snprintf(line, sizeof line, "| %s | %ld | %ld | %.3f | %.3f | %.3f |\n", kKindNames[k], f.sessions, f.errors,
                  Percentile(f.seconds, 50), Percentile(f.seconds, 99), Percentile(f.seconds, 100));
    r << line;
  }
  std::snprintf(line, sizeof line, "| all | %ld | %ld | %.3f | %.3f | %.3f |\n\n", sessions, errors,
                Percentile(every, 50), Percentile(every, 99), run.slowest);
  r << line;
  std::snprintf(line, sizeof line, "Slowest session: %s, %.3f s.\n", run.slowestWhat.c_str(), run.slowest);
  r << line;
  r << "Wrong passwords are refused as asked (530) and count as sessions that went right.\n";
  if (!run.errorTexts.empty()) {
    r << "\nErrors:\n\n";
    for (const auto& [text, n] : run.errorTexts) r << "- " << n << " x " << text << "\n";
    // Each one, by time (UTC), with the client's ports (local->remote) to
    // find its session in the server's log.
    std::sort(run.errorLines.begin(), run.errorLines.end());
    r << "\nEach error (UTC; control and data connection ports, local->remote):\n\n";
    const std::size_t shown = std::min<std::size_t>(run.errorLines.size(), 100);
    for (std::size_t i = 0; i < shown; ++i) r << "- " << run.errorLines[i] << "\n";
    if (shown < run.errorLines.size()) r << "- and " << run.errorLines.size() - shown << " more\n";
  }

  const std::string report = o.Text("report", "");
  if (report.empty()) {
    std::fputs(r.str().c_str(), stdout);
  } else {
    std::ofstream(report) << r.str();
  }
  std::printf("ok=%d sessions=%ld errors=%ld rss_start_kib=%ld rss_end_kib=%ld fds_start=%ld fds_end=%ld "
              "threads_start=%ld threads_end=%ld slowest_s=%.3f\n",
              errors == 0 ? 1 : 0, sessions, errors, start.rssKiB, end.rssKiB, start.fds, end.fds, start.threads,
              end.threads, run.slowest);
  return errors == 0 ? 0 : 1;
}
