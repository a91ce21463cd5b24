// ftp_bench: the load tool of the benchmark (bench/run.sh drives it).
//
//   ftp_bench <mode> [--name value ...]
//
// Modes: probe, retr, stor, list, sessions, idle, flood, tcp, shared. Each
// prints one line of name=value pairs on standard output; a free-text reason,
// when there is one, comes last as error=... . Every loop is bounded by a
// count or a time. Runs on one process; sessions, idle, flood and shared use
// one thread per client or client group.
// With --cpu-file F (a cgroup's cpuacct.usage or cpu.stat: the CPU time of
// every process ever in it) or else --server-pid P (/proc/P/stat: the process and the
// children it reaped), retr, stor and sessions also report the CPU time the
// server spent per GiB moved or per session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ftp_client.h"
#include "bench/tool_options.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Mbps(std::int64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void PrintFailure(const std::string& error) {
  std::printf("ok=0 error=%s\n", error.c_str());
}

// Connects, with --tls 1 turns on TLS for control and data (AUTH TLS,
// PROT P), and logs in; false with the client's error on failure.
bool Open(FtpClient& c, const Options& o) {
  return c.Connect(o.Server(), o.TimeoutMs(30)) && (o.Number("tls", 0) == 0 || c.AuthTls()) &&
         c.Login(o.Text("user", "anonymous"), o.Text("pass", "bench@localhost"));
}

// CPU seconds a server process used, with its waited-for children (a
// forking server's sessions count once they are reaped); -1 when unreadable.
double ServerCpuSeconds(long pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  std::size_t close = line.rfind(')');  // the name may hold blanks and brackets
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long long utime = 0, stime = 0, cutime = 0, cstime = 0;
  if (!(fields >> utime >> stime >> cutime >> cstime)) return -1;
  return static_cast<double>(utime + stime + cutime + cstime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Server CPU over a stretch of the run: Start before, Stop after; the
// forked session processes are given a moment to end first.
class ServerCpu {
 public:
  explicit ServerCpu(const Options& o) : file_(o.Text("cpu-file", "")), pid_(o.Number("server-pid", 0)) {}
  void Start() { start_ = Read(); }
  // Seconds used since Start, or -1.
  double Stop() const {
    if (start_ < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double now = Read();
    return now < 0 ? -1 : now - start_;
  }

 private:
  double Read() const {
    if (file_.empty()) return ServerCpuSeconds(pid_);
    // cgroup v1 cpuacct.usage: nanoseconds; v2 cpu.stat: "usage_usec N".
    std::ifstream in(file_);
    std::string word;
    long long value = -1;
    if (!(in >> word)) return -1;
    if (word != "usage_usec") return std::isdigit(static_cast<unsigned char>(word[0])) ? std::stoll(word) / 1e9 : -1;
    return in >> value && value >= 0 ? static_cast<double>(value) / 1e6 : -1;
  }

  std::string file_;
  long pid_;
  double start_ = -1;
};

// The short session: connect, log in, PWD, CWD, PASV LIST, PASV RETR, QUIT.
bool ShortSession(FtpClient& c, const Options& o, const std::string& dir, const std::string& file) {
  return Open(c, o) && c.Command("PWD", '2') && c.Command("CWD " + dir, '2') && c.Receive("LIST", nullptr) >= 0 &&
         c.Command("TYPE I", '2') && c.Receive("RETR " + file, nullptr) >= 0 && c.Quit();
}

int Probe(const Options& o) {
  FtpClient c;
  if (!ShortSession(c, o, o.Text("dir", "/"), o.Text("file", "small.bin"))) {
    PrintFailure(c.error());
    return 1;
  }
  std::printf("ok=1\n");
  return 0;
}

// A listing made cold on purpose: before each repetition one file of the
// listed folder (a host path) is renamed to its other name, and the listing
// must show the new name, so that a listing served from a stale cache fails
// instead of counting as fast.
class ColdFolder {
 public:
  explicit ColdFolder(std::string file) : file_(std::move(file)), other_(file_.empty() ? "" : file_ + ".cold") {}
  ~ColdFolder() {
    if (moved_) std::rename(other_.c_str(), file_.c_str());  // the folder ends as it began
  }
  bool active() const { return !file_.empty(); }

  // Renames the file to its other name; the servers then see a change.
  bool Change(std::string& error) {
    const std::string& from = moved_ ? other_ : file_;
    const std::string& to = moved_ ? file_ : other_;
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      error = "cannot rename " + from;
      return false;
    }
    moved_ = !moved_;
    // Untimed: a change watcher runs beside the server's main thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  }
  // The name the listing must show now.
  std::string Expected() const {
    const std::string& now = moved_ ? other_ : file_;
    return now.substr(now.rfind('/') + 1);
  }

 private:
  std::string file_;
  std::string other_;
  bool moved_ = false;
};

// Whether a listing holds name as the last word of one of its lines.
bool ListingShows(const std::string& listing, const std::string& name) {
  for (std::size_t at = listing.find(name); at != std::string::npos; at = listing.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    const bool startsWord = at == 0 || listing[at - 1] == ' ' || listing[at - 1] == '\n';
    const bool endsLine = end == listing.size() || listing[end] == '\r' || listing[end] == '\n';
    if (startsWord && endsLine) return true;
  }
  return false;
}

// retr / stor / list: one transfer per repetition on a fresh session; the
// median and the best are reported, the time taken from PASV to the
// closing reply. list with --cold-file: each listing comes right after a
// change of the folder (ColdFolder); --warmup N: N untimed listings first.
int Transfers(const std::string& mode, const Options& o) {
  int repeat = static_cast<int>(std::clamp<long long>(o.Number("repeat", 3), 1, 100));
  int warmup = static_cast<int>(std::clamp<long long>(o.Number("warmup", 0), 0, 100));
  std::string path = o.Text("path", "");
  std::int64_t bytes = o.Number("bytes", 0);
  ColdFolder cold(mode == "list" ? o.Text("cold-file", "") : "");
  std::vector<double> seconds, rates;
  std::int64_t moved = 0, timedBytes = 0;
  ServerCpu cpu(o);
  for (int i = 0; i < warmup + repeat; ++i) {
    if (i == warmup) cpu.Start();
    std::string error;
    if (cold.active() && !cold.Change(error)) {
      PrintFailure(error);
      return 1;
    }
    FtpClient c;
    if (!Open(c, o) || !c.Command(mode == "list" ? "TYPE A" : "TYPE I", '2')) {
      PrintFailure(c.error());
      return 1;
    }
    Clock::time_point start = Clock::now();
    bool ok;
    if (mode == "stor") {
      ok = c.Send("STOR " + path, bytes);
      moved = bytes;
    } else {
      long long lines = 0;
      std::string listing;
      // Only a listing is looked at: a RETR reads as the ceiling's receiver
      // does, so that the two compare.
      auto keepListing = [&](const char* p, std::size_t n) {
        lines += std::count(p, p + n, '\n');
        if (cold.active()) listing.append(p, n);
      };
      moved = mode == "list" ? c.Receive("LIST " + path, keepListing) : c.Receive("RETR " + path, nullptr);
      ok = moved >= 0;
      // A short answer is a failure, not a fast one.
      if (ok && mode == "retr" && bytes > 0 && moved != bytes) {
        PrintFailure("RETR gave " + std::to_string(moved) + " bytes of " + std::to_string(bytes));
        return 1;
      }
      if (ok && mode == "list" && lines < o.Number("lines", 0)) {
        PrintFailure("LIST gave " + std::to_string(lines) + " lines, expected " + o.Text("lines", ""));
        return 1;
      }
      if (ok && cold.active() && !ListingShows(listing, cold.Expected())) {
        PrintFailure("LIST after a change did not show " + cold.Expected() + ": a stale listing");
        return 1;
      }
    }
    double took = SecondsSince(start);
    if (!ok) {
      PrintFailure(c.error());
      return 1;
    }
    if (i >= warmup) {
      seconds.push_back(took);
      rates.push_back(Mbps(moved, took));
      timedBytes += moved;
    }
    (void)c.Quit();
  }
  const double cpuSeconds = cpu.Stop();
  std::printf("ok=1 bytes=%lld seconds=%.4f best_seconds=%.4f mbps=%.1f runs=%d", static_cast<long long>(moved),
              Median(seconds), *std::min_element(seconds.begin(), seconds.end()), Median(rates), repeat);
  if (cpuSeconds >= 0 && timedBytes > 0)
    std::printf(" cpu_s_per_gib=%.3f", cpuSeconds / (static_cast<double>(timedBytes) / (1 << 30)));
  std::printf("\n");
  return 0;
}

int Usage();

// What one client of a timed run did.
struct ClientResult {
  std::vector<double> ms;  // every finished session
  long inWindow = 0;       // sessions that ended before the deadline
  long errors = 0;
  std::string firstError;
};

// One session of client `client`, its `round`-th: true when it went right,
// else false with the reason in error.
using TimedSession = std::function<bool(int client, long round, std::string& error)>;

// `clients` threads start together and run sessions back to back until
// `limit` seconds have passed; *took is the time until the last ended.
std::vector<ClientResult> RunTimedClients(int clients, double limit, const TimedSession& session, double* took) {
  constexpr std::size_t kMaxSamples = 1 << 20;  // per client; bounds memory
  std::vector<ClientResult> results(static_cast<std::size_t>(clients));
  std::atomic<int> waiting{clients};
  std::atomic<bool> go{false};
  Clock::time_point start;
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      ClientResult& r = results[static_cast<std::size_t>(t)];
      if (--waiting == 0) {
        start = Clock::now();
        go = true;
      }
      while (!go) std::this_thread::yield();
      Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(limit));
      for (long round = 0; Clock::now() < deadline && r.ms.size() < kMaxSamples; ++round) {
        Clock::time_point began = Clock::now();
        std::string error;
        if (session(t, round, error)) {
          r.ms.push_back(SecondsSince(began) * 1000);
          if (Clock::now() <= deadline) ++r.inWindow;
        } else {
          if (r.errors++ == 0) r.firstError = error;
          // A refusing server must not turn the run into a connect storm.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  *took = SecondsSince(start);
  return results;
}

// The figures of a group of clients: "<prefix>sessions=N errors=N
// per_second=R p50_ms=T p99_ms=T"; the rate counts the fixed window only,
// sessions still running at its end (a slow tail) count in the times.
struct SessionFigures {
  std::size_t sessions = 0;
  long errors = 0;
  std::string firstError;

  void Print(const std::vector<const ClientResult*>& group, double limit, const std::string& prefix) {
    std::vector<double> all;
    long inWindow = 0;
    for (const ClientResult* r : group) {
      all.insert(all.end(), r->ms.begin(), r->ms.end());
      errors += r->errors;
      inWindow += r->inWindow;
      if (firstError.empty()) firstError = r->firstError;
    }
    std::sort(all.begin(), all.end());
    sessions = all.size();
    std::printf(" %ssessions=%zu %serrors=%ld %sper_second=%.1f %sp50_ms=%.2f %sp99_ms=%.2f", prefix.c_str(),
                all.size(), prefix.c_str(), errors, prefix.c_str(), inWindow / limit, prefix.c_str(),
                Percentile(all, 50), prefix.c_str(), Percentile(all, 99));
  }
};

// N clients run short sessions back to back for a fixed time.
int Sessions(const Options& o) {
  int clients = static_cast<int>(std::clamp<long long>(o.Number("clients", 50), 1, 5000));
  double limit = static_cast<double>(std::clamp<long long>(o.Number("seconds", 10), 1, 600));
  std::string dir = o.Text("dir", "/"), file = o.Text("file", "small.bin");
  ServerCpu cpu(o);
  cpu.Start();
  double took = 0;
  const std::vector<ClientResult> results = RunTimedClients(
      clients, limit,
      [&](int, long, std::string& error) {
        FtpClient c;
        if (ShortSession(c, o, dir, file)) return true;
        error = c.error();
        return false;
      },
      &took);
  const double cpuSeconds = cpu.Stop();
  std::vector<const ClientResult*> group;
  std::size_t finished = 0;
  for (const ClientResult& r : results) {
    group.push_back(&r);
    finished += r.ms.size();
  }
  SessionFigures figures;
  std::printf("ok=%d", finished == 0 ? 0 : 1);
  figures.Print(group, limit, "");
  std::printf(" seconds=%.2f", took);
  // Every session the server served counts, failed ones too.
  const std::size_t served = figures.sessions + static_cast<std::size_t>(figures.errors);
  if (cpuSeconds >= 0 && served > 0) std::printf(" cpu_us_per_session=%.0f", cpuSeconds * 1e6 / served);
  if (!figures.firstError.empty()) std::printf(" error=%s", figures.firstError.c_str());
  std::printf("\n");
  return figures.sessions == 0 ? 1 : 0;
}

// Several servers of one domain sharing one account store: client t runs
// on server t mod S, round r of it logs in as account (t + r) mod N (so
// every account works on every server), stores a file of 1 to 4 KiB under
// a name of its own and, every other round, fetches the account's
// seed file, then quits. Prints each server's figures; --report F gets one
// line per account: "<name> <bytes stored> <bytes fetched>", counting what
// the server confirmed.
int Shared(const Options& o) {
  std::vector<int> ports;
  std::stringstream list(o.Text("ports", ""));
  for (std::string port; std::getline(list, port, ',');) ports.push_back(std::atoi(port.c_str()));
  const int clients = static_cast<int>(std::clamp<long long>(o.Number("clients", 50), 1, 5000));
  const double limit = static_cast<double>(std::clamp<long long>(o.Number("seconds", 60), 1, 3600));
  const int accounts = static_cast<int>(std::clamp<long long>(o.Number("accounts", 50), 1, 100000));
  const std::string userPrefix = o.Text("user-prefix", "u"), passPrefix = o.Text("pass-prefix", "pw");
  const std::string seed = o.Text("seed-file", "seed.bin");
  const std::int64_t seedBytes = o.Number("seed-bytes", 0);
  if (ports.empty() || seedBytes <= 0) return Usage();

  // Per client and account: bytes stored and fetched; added up after.
  std::vector<std::vector<std::int64_t>> stored(static_cast<std::size_t>(clients),
                                                 std::vector<std::int64_t>(static_cast<std::size_t>(accounts)));
  std::vector<std::vector<std::int64_t>> fetched = stored;
  double took = 0;
  const std::vector<ClientResult> results = RunTimedClients(
      clients, limit,
      [&](int client, long round, std::string& error) {
        const int account = static_cast<int>((client + round) % accounts);
        const std::string number = std::to_string(account + 1);
        Options server = o;
        server.values["port"] = std::to_string(ports[static_cast<std::size_t>(client) % ports.size()]);
        const std::int64_t size = 1024 + (client * 37 + round * 101) % 3072;
        FtpClient c;
        bool ok = c.Connect(server.Server(), o.TimeoutMs(30)) && c.Login(userPrefix + number, passPrefix + number) &&
                  c.Command("TYPE I", '2') &&
                  c.Send("STOR c" + std::to_string(client) + "-r" + std::to_string(round) + ".bin", size);
        if (ok) stored[static_cast<std::size_t>(client)][static_cast<std::size_t>(account)] += size;
        if (ok && round % 2 == 1) {
          const std::int64_t got = c.Receive("RETR " + seed, nullptr);
          ok = got == seedBytes;
          if (ok) fetched[static_cast<std::size_t>(client)][static_cast<std::size_t>(account)] += got;
        }
        ok = ok && c.Quit();
        if (!ok) error = "server " + std::to_string(client % ports.size()) + ": " + c.error();
        return ok;
      },
      &took);

  std::printf("ok=1 servers=%zu clients=%d seconds=%.2f", ports.size(), clients, took);
  std::string firstError;
  bool any = false;
  for (std::size_t s = 0; s < ports.size(); ++s) {
    std::vector<const ClientResult*> group;
    for (std::size_t t = s; t < results.size(); t += ports.size()) group.push_back(&results[t]);
    SessionFigures figures;
    figures.Print(group, limit, "server" + std::to_string(s) + "_");
    any = any || figures.sessions > 0;
    if (firstError.empty()) firstError = figures.firstError;
  }
  if (!firstError.empty()) std::printf(" error=%s", firstError.c_str());
  std::printf("\n");

  const std::string report = o.Text("report", "");
  if (!report.empty()) {
    std::ofstream out(report);
    for (int a = 0; a < accounts; ++a) {
      std::int64_t in = 0, back = 0;
      for (int t = 0; t < clients; ++t) {
        in += stored[static_cast<std::size_t>(t)][static_cast<std::size_t>(a)];
        back += fetched[static_cast<std::size_t>(t)][static_cast<std::size_t>(a)];
      }
      out << userPrefix << a + 1 << " " << in << " " << back << "\n";
    }
  }
  return any ? 0 : 1;
}

// N clients log in with names no account has, as fast as the server
// answers, while one more session logged in with --user and --pass sends a
// NOOP every --interval-ms and times each reply: how long a flood of failed
// logins makes every other session wait. A refused name costs the server a
// look-up in its account store; the names are never repeated, so no cache
// answers for the store.
int Flood(const Options& o) {
  int clients = static_cast<int>(std::clamp<long long>(o.Number("clients", 8), 1, 1000));
  double limit = static_cast<double>(std::clamp<long long>(o.Number("seconds", 10), 1, 600));
  auto interval = std::chrono::milliseconds(std::clamp<long long>(o.Number("interval-ms", 50), 1, 10000));
  FtpClient probe;
  if (!Open(probe, o)) {
    PrintFailure("probe session: " + probe.error());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> refused{0}, reconnects{0}, errors{0};
  std::mutex m;
  std::string firstError;
  auto fail = [&](const std::string& why) {
    if (errors++ == 0) {
      std::lock_guard<std::mutex> lock(m);
      firstError = why;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      FtpClient c;
      bool open = false;
      for (long n = 0; !stop; ++n) {
        if (!open) {
          open = c.Connect(o.Server(), o.TimeoutMs(30));
          if (!open) {
            fail(c.error());
            // A refusing server must not turn the run into a connect storm.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          }
          ++reconnects;
        }
        const std::string name = "nobody-" + std::to_string(t) + "-" + std::to_string(n);
        // The server closes a session after a few wrong passwords; the
        // client then connects again.
        if (!c.Command("USER " + name, '3') || !c.Command("PASS x", '5')) {
          open = false;
          continue;
        }
        ++refused;
      }
    });
  }
  std::vector<double> ms;
  Clock::time_point start = Clock::now();
  while (SecondsSince(start) < limit) {
    Clock::time_point sent = Clock::now();
    if (!probe.Command("NOOP", '2')) {
      fail("probe NOOP: " + probe.error());
      break;
    }
    ms.push_back(SecondsSince(sent) * 1000);
    std::this_thread::sleep_until(sent + interval);
  }
  const double took = SecondsSince(start);
  stop = true;
  for (std::thread& t : threads) t.join();
  std::sort(ms.begin(), ms.end());
  std::printf("ok=%d refused=%ld refused_per_second=%.1f connects=%ld noops=%zu noop_p50_ms=%.2f "
              "noop_p99_ms=%.2f noop_max_ms=%.2f errors=%ld",
              ms.empty() ? 0 : 1, refused.load(), refused / took, reconnects.load(), ms.size(),
              Percentile(ms, 50), Percentile(ms, 99), ms.empty() ? 0.0 : ms.back(), errors.load());
  if (!firstError.empty()) std::printf(" error=%s", firstError.c_str());
  std::printf("\n");
  return ms.empty() ? 1 : 0;
}

bool FileExists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

// Opens N logged-in sessions and holds them until the release file appears
// (or the hold time ends), so the caller can read the server's memory.
int Idle(const Options& o) {
  int clients = static_cast<int>(std::clamp<long long>(o.Number("clients", 1000), 1, 20000));
  int hold = static_cast<int>(std::clamp<long long>(o.Number("hold", 120), 1, 3600));
  std::string readyFile = o.Text("ready-file", ""), releaseFile = o.Text("release-file", "");
  std::vector<std::unique_ptr<FtpClient>> sessions(static_cast<std::size_t>(clients));
  constexpr int kTries = 3;
  std::atomic<int> next{0}, opened{0}, errors{0}, retries{0};
  std::mutex m;
  std::string firstError;
  std::vector<std::thread> threads;
  // Memory is the figure here, not accepting: a refused or dropped connect
  // is tried again (and counted), and few clients connect at once.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < clients;) {
        auto c = std::make_unique<FtpClient>();
        bool ok = false;
        for (int attempt = 0; attempt < kTries && !ok; ++attempt) {
          if (attempt > 0) ++retries;
          ok = Open(*c, o);
        }
        if (ok) {
          ++opened;
          sessions[static_cast<std::size_t>(i)] = std::move(c);
        } else if (errors++ == 0) {
          std::lock_guard<std::mutex> lock(m);
          firstError = c->error();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::string counts = "ok=" + std::string(opened == clients ? "1" : "0") + " opened=" + std::to_string(opened) +
                       " errors=" + std::to_string(errors) + " retries=" + std::to_string(retries);
  std::string why = firstError.empty() ? "" : " error=" + firstError;
  if (!readyFile.empty()) {
    std::ofstream(readyFile + ".tmp") << counts << why << "\n";
    std::rename((readyFile + ".tmp").c_str(), readyFile.c_str());
  }
  Clock::time_point start = Clock::now();
  while (!FileExists(releaseFile) && SecondsSince(start) < hold) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Idle sessions must still be alive at the end: a server that dropped
  // them early would look cheaper than it is.
  int alive = 0;
  for (auto& c : sessions) {
    if (c && c->Command("NOOP", '2')) ++alive;
  }
  std::printf("%s alive=%d%s\n", counts.c_str(), alive, why.c_str());
  return opened == clients ? 0 : 1;
}

// One plain TCP stream over loopback, sent in writes of sendBlock bytes and
// read the way RETR reads; MB/s, or a negative value with the error set.
double OneStream(std::int64_t bytes, std::size_t sendBlock, int timeoutMs, std::string& error) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error = "listener";
    if (listener >= 0) close(listener);
    return -1;
  }
  std::thread sender([listener, bytes, sendBlock] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::vector<char> block(sendBlock, 'x');
    for (std::int64_t left = bytes; left > 0;) {
      ssize_t n = send(fd, block.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, block.size())),
                       MSG_NOSIGNAL);
      if (n <= 0) break;
      left -= n;
    }
    close(fd);
  });
  Clock::time_point start = Clock::now();
  int fd = ConnectTcp({"127.0.0.1", ntohs(addr.sin_port)}, timeoutMs, error);
  std::int64_t got = 0;
  if (fd >= 0) {
    std::vector<char> block(256 * 1024);
    for (ssize_t n; (n = recv(fd, block.data(), block.size(), 0)) > 0;) got += n;
    close(fd);
  }
  double took = SecondsSince(start);
  sender.join();
  close(listener);
  if (got != bytes) {
    if (error.empty()) error = "short stream";
    return -1;
  }
  return Mbps(got, took);
}

// The ceiling: what one plain TCP stream carries over loopback. The
// sender's write size changes the figure a lot, so each of several sizes
// runs `repeat` times and the best median counts.
int TcpCeiling(const Options& o) {
  std::int64_t bytes = o.Number("bytes", 1LL << 30);
  int repeat = static_cast<int>(std::clamp<long long>(o.Number("repeat", 3), 1, 100));
  double best = 0;
  std::size_t bestBlock = 0;
  for (std::size_t sendBlock : {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{4} << 20}) {
    std::vector<double> rates;
    for (int i = 0; i < repeat; ++i) {
      std::string error;
      double rate = OneStream(bytes, sendBlock, o.TimeoutMs(30), error);
      if (rate < 0) {
        PrintFailure(error);
        return 1;
      }
      rates.push_back(rate);
    }
    if (Median(rates) > best) {
      best = Median(rates);
      bestBlock = sendBlock;
    }
  }
  std::printf("ok=1 bytes=%lld mbps=%.1f send_block=%zu runs=%d\n", static_cast<long long>(bytes), best, bestBlock,
              repeat);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ftp_bench probe|retr|stor|list|sessions|idle|flood|tcp|shared [--host H] [--port P]\n"
               "  [--user U] [--pass W] [--timeout S] [--path P] [--bytes N] [--repeat N]\n"
               "  [--clients N] [--seconds S] [--dir D] [--file F] [--cold-file HOSTPATH] [--warmup N]\n"
               "  [--hold S] [--ready-file F] [--release-file F] [--tls 0|1] [--server-pid P] [--cpu-file F]\n"
               "  [--interval-ms N]\n"
               "  shared: --ports P1,P2,... --seed-bytes N [--accounts N] [--user-prefix U] [--pass-prefix W]\n"
               "          [--seed-file F] [--report FILE]\n");
  return 2;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  if (argc < 2) return Usage();
  std::string mode = argv[1];
  Options o;
  if (!o.Parse(argc, argv, 2)) return Usage();
  RaiseFileLimit();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (mode == "probe") return Probe(o);
  if (mode == "retr" || mode == "stor" || mode == "list") return Transfers(mode, o);
  if (mode == "sessions") return Sessions(o);
  if (mode == "shared") return Shared(o);
  if (mode == "idle") return Idle(o);
  if (mode == "flood") return Flood(o);
  if (mode == "tcp") return TcpCeiling(o);
  return Usage();
}
