#include "platform/service.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/runtime_scope.h"
#include "platform/service_host.h"
#include "platform/service_layout.h"
#include "platform/trusted_file.h"

extern char** environ;

namespace plat {
namespace {

bool HasEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// ExecStart takes a quoted word; '%' and '$' would otherwise be expanded.
bool QuoteExecPath(const std::string& path, std::string* out) {
  out->assign("\"");
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (c == '\\' || c == '"') out->push_back('\\');
    if (c == '%') out->push_back('%');
    if (c == '$') out->push_back('$');
    out->push_back(c);
  }
  out->push_back('"');
  return true;
}

// The notify protocol: one datagram of "KEY=value" lines to the socket
// named by NOTIFY_SOCKET, a path or, after '@', an abstract name. True when
// it went out or there is no such socket.
bool Notify(const std::string& text) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, name, length);
  if (name[0] == '@') addr.sun_path[0] = '\0';  // abstract: the name is counted, not ended
  const auto addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent;
  do {
    sent = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), addrLength);
  } while (sent < 0 && errno == EINTR);
  close(fd);
  return sent == static_cast<ssize_t>(text.size());
}

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

bool IsServiceMode() { return HasEnv("NOTIFY_SOCKET") || HasEnv("INVOCATION_ID"); }

namespace {

// The running text and whether the last report was SERVICE_RUNNING: the
// server thread sets the one while the main thread reports the other.
std::mutex g_statusLock;
std::string g_runningText;
std::map<std::string, std::string> g_statusNotes;  // by key
bool g_running = false;

// One line: a line break would start another notify key.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  return text;
}

// The running status with the first note; under g_statusLock.
std::string RunningStatus() {
  std::string line = g_runningText.empty() ? std::string("Running") : g_runningText;
  if (g_statusNotes.empty()) return line;
  line += "; " + g_statusNotes.begin()->second;
  if (g_statusNotes.size() > 1) line += " (and " + std::to_string(g_statusNotes.size() - 1) + " more: see the start-up log)";
  return line;
}

}  // namespace

bool SetServiceRunningText(const std::string& given) {
  const std::string text = OneLine(given);
  std::lock_guard<std::mutex> hold(g_statusLock);
  if (g_runningText == text) return true;
  g_runningText = text;
  return !g_running || Notify("STATUS=" + RunningStatus());
}

bool SetServiceStatusNote(const std::string& key, const std::string& note) {
  std::lock_guard<std::mutex> hold(g_statusLock);
  const auto at = g_statusNotes.find(key);
  if (note.empty() ? at == g_statusNotes.end() : at != g_statusNotes.end() && at->second == OneLine(note)) return true;
  if (note.empty())
    g_statusNotes.erase(at);
  else
    g_statusNotes[key] = OneLine(note);
  return !g_running || Notify("STATUS=" + RunningStatus());
}

bool SetServiceStatus(const SERVICE_STATUS& status) {
  std::lock_guard<std::mutex> hold(g_statusLock);
  g_running = status.dwCurrentState == SERVICE_RUNNING;
  std::string text;
  switch (status.dwCurrentState) {
    case SERVICE_START_PENDING: text = "STATUS=Starting"; break;
    case SERVICE_RUNNING: text = "READY=1\nSTATUS=" + RunningStatus(); break;
    case SERVICE_PAUSE_PENDING: text = "STATUS=Pausing"; break;
    case SERVICE_PAUSED: text = "STATUS=Paused"; break;
    case SERVICE_CONTINUE_PENDING: text = "STATUS=Continuing"; break;
    case SERVICE_STOP_PENDING: text = "STOPPING=1\nSTATUS=Stopping"; break;
    case SERVICE_STOPPED:
      text = "STOPPING=1\nSTATUS=Stopped";
      if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
        text += " (service-specific exit code " +
                std::to_string(status.dwServiceSpecificExitCode) + ")";
      } else if (status.dwWin32ExitCode != 0) {
        text += " (error " + std::to_string(status.dwWin32ExitCode) + ")\nERRNO=" +
                std::to_string(status.dwWin32ExitCode);
      }
      break;
    default: return false;
  }
  return Notify(text);
}

ControlChannel::ControlChannel(int signalFd, int wakeFd, int servingFd)
    : signalFd_(signalFd), wakeFd_(wakeFd), servingFd_(servingFd) {}

ControlChannel::~ControlChannel() {
  close(signalFd_);
  close(wakeFd_);
  close(servingFd_);
}

std::unique_ptr<ControlChannel> ControlChannel::Create() {
  sigset_t set = ControlSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return nullptr;
  // A closed terminal or a dead pipe reader must not end the server.
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return nullptr;
  int efd = eventfd(0, EFD_CLOEXEC);
  int served = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0 || served < 0) {
    const int error = errno;
    close(sfd);
    if (efd >= 0) close(efd);
    if (served >= 0) close(served);
    errno = error;
    return nullptr;
  }
  return std::unique_ptr<ControlChannel>(new ControlChannel(sfd, efd, served));
}

DWORD ControlChannel::Wait() {
  for (;;) {
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}, {servingFd_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return kWoken;  // cannot wait any more: let the caller look at the server
    }
    // The wake-up is never read, so it stays set like a manual-reset event.
    if (fds[0].revents != 0) return kWoken;
    if (fds[2].revents != 0) {
      std::uint64_t count = 0;
      if (read(servingFd_, &count, sizeof count) == sizeof count) return kServing;
    }
    if (fds[1].revents == 0) continue;
    signalfd_siginfo info{};
    if (read(signalFd_, &info, sizeof info) != sizeof info) continue;
    switch (info.ssi_signo) {
      case SIGTERM:
      case SIGINT: return SERVICE_CONTROL_STOP;
      case SIGUSR1: return SERVICE_CONTROL_PAUSE;
      case SIGUSR2: return SERVICE_CONTROL_CONTINUE;
      default: break;
    }
  }
}

void ControlChannel::Wake() {
  std::uint64_t one = 1;
  // Cannot fail short of a counter overflow, which one wake-up never reaches.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void ControlChannel::MarkServing() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(servingFd_, &one, sizeof one);
}

namespace {

constexpr char kLogRoot[] = "/var/log/";

bool HasLineBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// systemd expands '%' specifiers in most values.
std::string EscapePercent(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

// Account and group names as useradd makes them; anything else could
// carry a second directive or an option.
bool IsAccountName(const std::string& name) {
  if (name.empty() || name.size() > 32 || !(std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::islower(u) && !std::isdigit(u) && c != '_' && c != '-') return false;
  }
  return true;
}

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// One word for a POSIX shell: the text in single quotes.
std::string Quoted(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The unit's text; false when a value cannot be written into it safely.
bool UnitText(const ServiceDefinition& service, const std::string& group, std::string* text) {
  std::string exec;
  if (HasLineBreak(service.description) || HasLineBreak(service.displayName) ||
      !QuoteExecPath(service.binaryPath, &exec))
    return false;
  for (const std::string& argument : service.arguments) {
    std::string word;
    if (!QuoteExecPath(argument, &word)) return false;
    exec += " " + word;
  }
  *text = "# " + service.description + "\n" +
          "[Unit]\n"
          "Description=" + EscapePercent(service.displayName) + "\n"
          "After=network.target\n"
          "\n"
          "[Service]\n"
          "Type=notify\n"
          "ExecStart=" + exec + "\n";
  if (!service.account.empty()) {
    if (!IsAccountName(service.account) || !IsAccountName(group)) return false;
    *text += "User=" + service.account + "\n" +
             "Group=" + group + "\n" +
             "# Binding ports below 1024 is the only privilege the server keeps.\n"
             "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
             "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
             "NoNewPrivileges=yes\n"
             "# The single-instance lock and the stop request, made for the account.\n"
             "RuntimeDirectory=" + Basename(kSystemRuntimeDirectory) + "\n" +
             "RuntimeDirectoryMode=0700\n";
    if (!service.stateFolder.empty()) {
      *text += "# The files the server writes: settings, registry, start-up log, certificate.\n"
               "StateDirectory=" + Basename(kSystemStateDirectory) + "\n" +
               "StateDirectoryMode=0700\n";
    }
    *text += "LogsDirectory=" + service.account + "\n" +
             "LogsDirectoryMode=0700\n"
             "# Hardening that keeps every feature: served folders may lie anywhere the\n"
             "# account may reach, homes too; listing the machine's addresses takes AF_NETLINK.\n"
             "ProtectSystem=full\n"
             "PrivateTmp=yes\n"
             "PrivateDevices=yes\n"
             "PrivateMounts=yes\n"
             "ProtectClock=yes\n"
             "ProtectHostname=yes\n"
             "ProtectProc=invisible\n"
             "ProcSubset=pid\n"
             "ProtectKernelTunables=yes\n"
             "ProtectKernelModules=yes\n"
             "ProtectKernelLogs=yes\n"
             "ProtectControlGroups=yes\n"
             "RestrictSUIDSGID=yes\n"
             "RestrictNamespaces=yes\n"
             "RestrictRealtime=yes\n"
             "LockPersonality=yes\n"
             "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
             "SystemCallArchitectures=native\n"
             "UMask=0077\n";
  }
  *text += "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

// Where root's file meets the service's of an earlier install, and which
// side changed which item an administrator set since the service was last
// given.
struct Meeting {
  enum class Verdict { kSame, kLog, kDiffers };
  std::string from, to;
  StateFileKind kind = StateFileKind::kWhole;
  Verdict verdict = Verdict::kDiffers;
  std::vector<ItemChange> changes = {};  // kDiffers: the items that differ
  std::string servicesText = {};         // what a merge is based on
};

StateFileKind KindOf(const ServiceDefinition& service, const std::string& file) {
  if (file == service.settingsFile) return StateFileKind::kSettings;
  if (file == service.drivesFile) return StateFileKind::kDriveTable;
  if (std::find(service.logFiles.begin(), service.logFiles.end(), file) != service.logFiles.end())
    return StateFileKind::kLog;
  return StateFileKind::kWhole;
}

std::string HandoverRecordPath(const ServiceDefinition& service) {
  return service.handoverRecord.empty() ? std::string() : InFolder(FolderOf(service.binaryPath), service.handoverRecord);
}

HandoverRecord ReadHandoverRecord(const ServiceDefinition& service, ServiceHost& host) {
  std::string text;
  const std::string path = HandoverRecordPath(service);
  if (path.empty() || !host.ReadText(path, 0, &text)) return {};
  return ParseHandoverRecord(text);
}

std::vector<AdministeredItem> ItemsOf(const ServiceDefinition& service, const std::string& file,
                                      const std::string& text) {
  return AdministeredItems(KindOf(service, file), text, service.bookkeepingKeys);
}

// Reads one side of a meeting; a file past kStateTextLimit sets *refused.
bool ReadSide(ServiceHost& host, const std::string& path, uid_t owner, std::string* text, std::string* refused) {
  errno = 0;
  if (host.ReadText(path, owner, text)) return true;
  if (errno == EFBIG && refused->empty())
    *refused = path + " holds more than " + std::to_string(kStateTextLimit >> 20) +
               " MiB, which no file of the server's reaches, so it was not read; look at it and move it away, then "
               "install again. Nothing was moved or set aside";
  return false;
}

// Both sides, each read even where the other cannot be, so that a file
// too large is told whichever it is.
bool ReadSides(ServiceHost& host, Meeting& m, const AccountIds& ids, std::string* roots, std::string* refused) {
  const bool rootsRead = ReadSide(host, m.from, 0, roots, refused);
  const bool servicesRead = ReadSide(host, m.to, ids.uid, &m.servicesText, refused);
  return rootsRead && servicesRead;
}

// Each file of root's that meets the service's, judged item by item
// against the record. *refused says why none can be judged.
std::vector<Meeting> Meetings(const ServiceDefinition& service, ServiceHost& host, const AccountIds& ids,
                              std::string* refused) {
  const std::string folder = FolderOf(service.binaryPath);
  const HandoverRecord record = ReadHandoverRecord(service, host);
  std::vector<Meeting> met;
  for (const std::string& file : service.stateFiles) {
    Meeting m{.from = InFolder(folder, file), .to = InFolder(service.stateFolder, file),
              .kind = KindOf(service, file)};
    const ServiceHost::Clash clash = host.Clashing(m.from, m.to, ids);
    if (clash == ServiceHost::Clash::kNone) continue;
    std::string roots;
    if (m.kind == StateFileKind::kLog) {
      m.verdict = Meeting::Verdict::kLog;
    } else if (clash == ServiceHost::Clash::kSame) {
      m.verdict = Meeting::Verdict::kSame;
    } else if (ReadSides(host, m, ids, &roots, refused)) {
      const auto handed = record.find(file);
      m.changes = JudgeItems(ItemsOf(service, file, roots), ItemsOf(service, file, m.servicesText),
                             handed == record.end() ? nullptr : &handed->second);
      if (m.changes.empty()) m.verdict = Meeting::Verdict::kSame;
    } else {
      // Unread: asked about as a whole, its content never shown.
      m.changes.push_back(
          {.name = "", .changed = ChangedSide::kBoth, .roots = AdministeredItem{}, .service = AdministeredItem{}});
    }
    met.push_back(std::move(m));
  }
  return met;
}

bool FromRoots(const ItemChange& change, ClashChoice choice) {
  return TakesFromRoots(change, choice == ClashChoice::kKeepRoots);
}

bool WholeRoots(const ItemChange& change, ClashChoice choice) {
  return WholeFromRoots(change, choice == ClashChoice::kKeepRoots);
}

bool AnyChanged(const std::vector<ItemChange>& changes, ChangedSide side) {
  return std::any_of(changes.begin(), changes.end(), [side](const ItemChange& c) { return c.changed == side; });
}

bool AllChanged(const std::vector<ItemChange>& changes, ChangedSide side) {
  return std::all_of(changes.begin(), changes.end(), [side](const ItemChange& c) { return c.changed == side; });
}

// A few dozen names tell which; a file of a million keys is not listed.
constexpr std::size_t kNamesTold = 30;

std::string NamesOf(const std::vector<ItemChange>& changes) {
  std::vector<std::string> names;
  for (const ItemChange& change : changes)
    if (!change.name.empty() && !change.follows) names.push_back(change.name);  // "": the file as a whole
  return NameList(names, kNamesTold);
}

std::string Parenthesised(const std::string& text) { return text.empty() ? text : " (" + text + ")"; }

// The items side changed alone (or with the other, merged by entries):
// what keeping the other side's whole file would drop.
std::string ChangedAloneBy(const std::vector<ItemChange>& changes, ChangedSide side) {
  std::vector<ItemChange> alone;
  for (const ItemChange& change : changes)
    if (change.changed == side || change.changed == ChangedSide::kMerged) alone.push_back(change);
  return NamesOf(alone);
}

// Each item with the side it came from, as the report tells it: one line
// per side and way.
std::vector<std::string> SidesLines(const std::vector<ItemChange>& changes, ClashChoice choice) {
  struct Group {
    const char* said;
    bool (*in)(const ItemChange&, ClashChoice);
  };
  static constexpr Group kGroups[] = {
      {"root's, changed there alone",
       [](const ItemChange& c, ClashChoice) { return c.changed == ChangedSide::kRoots; }},
      {"root's, as chosen",
       [](const ItemChange& c, ClashChoice k) {
         return c.changed == ChangedSide::kBoth && k == ClashChoice::kKeepRoots;
       }},
      {"the service's, changed there alone",
       [](const ItemChange& c, ClashChoice) { return c.changed == ChangedSide::kService; }},
      {"both, merged entry by entry",
       [](const ItemChange& c, ClashChoice) { return c.changed == ChangedSide::kMerged; }},
      {"the service's, kept at an earlier install",
       [](const ItemChange& c, ClashChoice) { return c.changed == ChangedSide::kNeither; }},
      {"the service's, as chosen",
       [](const ItemChange& c, ClashChoice k) {
         return c.changed == ChangedSide::kBoth && k != ClashChoice::kKeepRoots;
       }},
  };
  std::vector<std::string> lines;
  for (const Group& group : kGroups) {
    std::vector<std::string> names;
    for (const ItemChange& change : changes)
      if (group.in(change, choice) && !change.name.empty() && !change.follows) names.push_back(change.name);
    if (!names.empty()) lines.push_back(std::string(group.said) + ": " + NameList(names, kNamesTold));
  }
  return lines;
}

std::string SidesText(const std::vector<ItemChange>& changes, ClashChoice choice) {
  std::string text;
  for (const std::string& line : SidesLines(changes, choice)) text += (text.empty() ? "" : "; ") + line;
  return text;
}

// The items both sides changed, each with both values, secrets not shown.
std::string BothChangedText(const std::vector<ItemChange>& changes, const std::vector<std::string>& secretKeys) {
  std::vector<std::string> told;
  for (const ItemChange& change : changes) {
    if (change.changed != ChangedSide::kBoth || change.name.empty() || change.follows) continue;
    for (std::string& text : BothChangedTexts(change, secretKeys)) told.push_back(std::move(text));
  }
  return NameList(told, kNamesTold, "; ");
}

std::function<bool(const std::string&)> TakenOn(ServiceHost& host) {
  return [&host](const std::string& name) { return host.NameTaken(name); };
}

// Root's file set aside by an earlier install that is still there (its
// take-back could not put it back) keeps a name that says when, so that
// the name is free for root's file of now.
bool DateEarlierAside(ServiceHost& host, const std::string& original, std::time_t now, InstallReport* report) {
  const std::string aside = SetAsideName(original);
  if (!host.NameTaken(aside)) return true;
  const std::string dated = DatedName(original, "before-service", now, TakenOn(host));
  std::string error;
  if (!host.Rename(aside, dated, &error)) {
    report->failure = error;
    return false;
  }
  report->done.push_back("Root's earlier " + aside + " is kept as " + dated + ".");
  return true;
}

// Keeps the service's file as it is; root's goes aside.
bool KeepServices(const Meeting& m, ServiceHost& host, std::time_t now, const std::string& why,
                  InstallReport* report) {
  const std::string aside = SetAsideName(m.from);
  std::string error;
  if (!DateEarlierAside(host, m.from, now, report)) return false;
  if (!host.Rename(m.from, aside, &error)) {
    report->failure = error;
    return false;
  }
  report->setAside.push_back({m.from, aside, ""});
  report->done.push_back("Kept the service's " + m.to + why + "; root's " + m.from + " is now " + aside + ".");
  return true;
}

// Keeps the service's file of before under a dated name; root's whole
// file then goes to the service as any file root hands over.
bool GiveRoots(const Meeting& m, ServiceHost& host, std::time_t now, const std::string& why, InstallReport* report) {
  const std::string kept = EarlierServiceName(m.to, now, TakenOn(host));
  std::string error;
  if (!host.Rename(m.to, kept, &error)) {
    report->failure = error;
    return false;
  }
  report->keptAside.push_back({m.to, kept});
  report->done.push_back("Gave the service root's " + m.from + why + "; the service's earlier file is kept as " + kept +
                         ".");
  return true;
}

// The service's file with root's items in it: the service's of before
// is kept under a dated name, root's goes aside, and the merged text takes
// the service's name as its account's new file.
bool Merge(const Meeting& m, ServiceHost& host, const AccountIds& ids, ClashChoice choice, std::time_t now,
           InstallReport* report) {
  std::vector<ItemChange> fromRoots;
  for (const ItemChange& change : m.changes)
    if (FromRoots(change, choice)) fromRoots.push_back(change);
  const std::string merged = MergedText(m.kind, m.servicesText, fromRoots, choice == ClashChoice::kKeepRoots);
  const std::string kept = EarlierServiceName(m.to, now, TakenOn(host));
  const std::string aside = SetAsideName(m.from);
  std::string error;
  if (!DateEarlierAside(host, m.from, now, report)) return false;
  if (!host.Rename(m.to, kept, &error)) {
    report->failure = error;
    return false;
  }
  report->keptAside.push_back({m.to, kept});
  if (!host.Rename(m.from, aside, &error)) {
    report->failure = error;
    return false;
  }
  // A failure from here on removes the merged file before the service's
  // of before takes its name again.
  report->setAside.push_back({m.from, aside, m.to});
  if (!host.WriteAccountFile(m.to, merged, ids, &error)) {
    report->failure = error;
    return false;
  }
  // A line per side: a box of thirty names in one paragraph is not read.
  report->done.push_back("Merged root's " + m.from + " into the service's " + m.to + " item by item:");
  for (const std::string& side : SidesLines(m.changes, choice)) report->done.push_back("  " + side);
  report->done.push_back("Root's " + m.from + " is now " + aside + "; the service's earlier file is kept as " + kept +
                         ".");
  return true;
}

// Where root's files meet the service's of an earlier install: each item
// an administrator set that differs comes from the side that alone changed
// it since the service was last given (from the service's where neither
// did); where both changed it, as chosen. A file all of whose items come
// from one side is that side's whole; else the service's takes root's items.
// Logs and files the same in what an administrator set stay the
// service's. Every file is judged before anything is renamed, so a refusal
// changes nothing.
bool SettleClashes(const ServiceDefinition& service, ServiceHost& host, const AccountIds& ids, ClashChoice choice,
                   InstallReport* report) {
  using Verdict = Meeting::Verdict;
  std::string refused;
  const std::vector<Meeting> met = Meetings(service, host, ids, &refused);
  if (!refused.empty()) {
    report->failure = refused;
    return false;
  }
  const std::time_t now = std::time(nullptr);
  std::string told;
  for (const Meeting& m : met) {
    if (!AnyChanged(m.changes, ChangedSide::kBoth)) continue;
    const std::string aside = SetAsideName(m.from);
    const std::string dateFirst =
        host.NameTaken(aside)
            ? "mv -n " + Quoted(aside) + " " +
                  Quoted(DatedName(m.from, "before-service", now, TakenOn(host))) + " && "
            : std::string();
    told += "\n  " + m.from + " (root's) and " + m.to + " (the service's) both changed since the service was last "
            "given" + Parenthesised(BothChangedText(m.changes, service.secretKeys)) +
            ": to keep the service's, run: " + dateFirst + "mv -n " + Quoted(m.from) + " " + Quoted(aside) +
            "; to give the service root's, run: runuser -u " + service.account + " -- mv -n " + Quoted(m.to) + " " +
            Quoted(EarlierServiceName(m.to, now, TakenOn(host)));
    const std::string rootsAlone = ChangedAloneBy(m.changes, ChangedSide::kRoots);
    const std::string serviceAlone = ChangedAloneBy(m.changes, ChangedSide::kService);
    if (!rootsAlone.empty()) told += "\n    keeping the service's whole drops what root's alone changed: " + rootsAlone;
    if (!serviceAlone.empty())
      told += "\n    giving the service root's whole drops what the service's alone changed: " + serviceAlone;
  }
  if (!told.empty() && choice == ClashChoice::kRefuse) {
    report->failure = "root's files and the service's in its state folder both changed; for each, one of the two "
                      "lines keeps both files, the one not used under the name it gives, then install again:" +
                      told +
                      "\nEach line keeps one side's file whole: what only the other side changed in it goes out of "
                      "force. Run on a terminal, the install asks instead, and the answer decides only the keys both "
                      "changed.\nNothing was moved or set aside";
    return false;
  }
  for (const Meeting& m : met) {
    if (m.verdict == Verdict::kSame) {
      if (!KeepServices(m, host, now, ": what an administrator set in it is the same as in root's", report))
        return false;
      continue;
    }
    if (m.verdict == Verdict::kLog) {
      if (!KeepServices(m, host, now, ", a log of its own", report)) return false;
      continue;
    }
    const bool anyRoots = std::any_of(m.changes.begin(), m.changes.end(),
                                      [choice](const ItemChange& c) { return FromRoots(c, choice); });
    const bool allRoots = std::all_of(m.changes.begin(), m.changes.end(),
                                      [choice](const ItemChange& c) { return WholeRoots(c, choice); });
    const std::string names = NamesOf(m.changes);
    std::string why;
    if (!anyRoots) {
      why = AllChanged(m.changes, ChangedSide::kService)
                ? ": only it changed since the service was last given" + Parenthesised(names)
            : AllChanged(m.changes, ChangedSide::kBoth) ? ", as chosen" + Parenthesised(names)
                                                        : " (" + SidesText(m.changes, choice) + ")";
      if (!KeepServices(m, host, now, why, report)) return false;
    } else if (allRoots) {
      why = AllChanged(m.changes, ChangedSide::kRoots)
                ? ": only root's changed since the service was last given" + Parenthesised(names)
            : AllChanged(m.changes, ChangedSide::kBoth) ? ", as chosen" + Parenthesised(names)
                                                        : " (" + SidesText(m.changes, choice) + ")";
      if (!GiveRoots(m, host, now, why, report)) return false;
    } else if (!Merge(m, host, ids, choice, now, report)) {
      return false;
    }
  }
  return true;
}

// What each side holds once the install has moved the files, item by
// item: what the next install judges "changed since" by.
HandoverRecord HandedNow(const ServiceDefinition& service, ServiceHost& host, const AccountIds& ids) {
  const std::string folder = FolderOf(service.binaryPath);
  HandoverRecord record;
  for (const std::string& file : service.stateFiles) {
    if (KindOf(service, file) == StateFileKind::kLog) continue;
    std::string servicesText, rootsText;
    // A side that cannot be read counts as holding nothing: the next
    // install then asks about every item of the other.
    if (!host.ReadText(InFolder(service.stateFolder, file), ids.uid, &servicesText)) servicesText.clear();
    if (!host.ReadText(SetAsideName(InFolder(folder, file)), 0, &rootsText)) rootsText.clear();
    record[file] = HandedItems(ItemsOf(service, file, servicesText), ItemsOf(service, file, rootsText));
  }
  return record;
}

// Kept only once the install has completed: a failed one puts the files
// back, and a record of what it would have handed would make the next
// install take the wrong side without asking.
void KeepHandoverRecord(const ServiceDefinition& service, ServiceHost& host, const HandoverRecord& record,
                        InstallReport* report) {
  const std::string path = HandoverRecordPath(service);
  if (path.empty()) return;
  std::string error;
  if (!host.WriteRootsFile(path, HandoverRecordText(record), &error))
    report->done.push_back("Could not keep the record of what the service was given (" + error +
                           "): giving it again asks about every file that differs.");
}

// The account's part of the install, for a name UnitText took; false with
// report->failure set.
bool SetUpAccount(const ServiceDefinition& service, ServiceHost& host, AccountIds* ids, ClashChoice choice,
                  InstallReport* report, std::optional<HandoverRecord>* handed) {
  const std::string& name = service.account;
  if (host.FindAccount(name, ids)) {
    if (ids->uid == 0) {
      report->failure = "the account " + name + " is root (uid 0); the service needs an account of its own";
      return false;
    }
    report->done.push_back("The service runs as the existing account " + name + " (uid " +
                           std::to_string(ids->uid) + ").");
  } else {
    std::string error;
    if (!host.MakeAccount(name, service.displayName, &error) || !host.FindAccount(name, ids)) {
      report->failure = "cannot make the system account " + name + (error.empty() ? "" : ": " + error);
      return false;
    }
    report->done.push_back("Made the system account " + name + " (uid " + std::to_string(ids->uid) +
                           "): no login shell, no home.");
  }

  // Root runs the programs of this folder: nothing the account may write
  // can stay in it.
  const std::string folder = FolderOf(service.binaryPath);
  std::string error;
  // Only where root alone wrote the folder are root's files there the
  // administrator's own, and so the service's to take.
  bool rootsAlone = false;
  switch (host.ReclaimFolder(folder, *ids, &error)) {
    case ServiceHost::Reclaim::kFailed:
      report->failure = "cannot give the program's folder " + folder + " back to root: " + error;
      return false;
    case ServiceHost::Reclaim::kReclaimed:
      report->done.push_back("The program's folder " + folder + " is root's again (root:root, 0755): " + name +
                             " may no longer add or change files there.");
      break;
    case ServiceHost::Reclaim::kOpenToOthers:
      report->done.push_back("Left the program's folder " + folder + " as it is, but " + error +
                             ": root runs programs from it, so make it and every folder above it root's and "
                             "writable by root alone.");
      break;
    case ServiceHost::Reclaim::kKept:
      rootsAlone = true;
      break;
  }

  if (!service.stateFolder.empty()) {
    const std::string& state = service.stateFolder;
    if (!host.MakeAccountFolder(state, *ids, &error)) {
      report->failure = "cannot make the state folder " + state + ": " + error;
      return false;
    }
    report->done.push_back("The state folder " + state + " is " + name +
                           "'s, owner-only: the server keeps its own files there.");
    if (rootsAlone && !SettleClashes(service, host, *ids, choice, report)) return false;
    const std::time_t now = std::time(nullptr);
    for (const std::string& file : service.stateFiles) {
      if (rootsAlone && host.NameTaken(InFolder(folder, file)) &&
          !DateEarlierAside(host, InFolder(folder, file), now, report))
        return false;
    }
    // Every name first: a refusal halfway would leave root's settings
    // set aside and the program without them.
    for (const std::string& file : service.stateFiles) {
      const std::string from = InFolder(folder, file);
      if (std::string taken = host.TakenName(from, InFolder(state, file), rootsAlone ? SetAsideName(from) : "");
          !taken.empty()) {
        report->failure = "cannot move " + from + " to the state folder: " + taken +
                          "; nothing was moved or set aside";
        return false;
      }
    }
    for (const std::string& file : service.stateFiles) {
      const std::string from = InFolder(folder, file);
      const std::string to = InFolder(state, file);
      const std::string aside = rootsAlone ? SetAsideName(from) : std::string();
      switch (host.MoveFile(from, to, aside, *ids, &error)) {
        case ServiceHost::Handover::kDone:
          report->done.push_back("Moved " + from + " to " + to + ", " + name + "'s, owner-only.");
          break;
        case ServiceHost::Handover::kRootsSetAside:
          report->done.push_back("Copied root's " + from + " to " + to + ", " + name + "'s, owner-only; root's file is now " +
                                 aside + ".");
          report->setAside.push_back({from, aside, to});
          break;
        case ServiceHost::Handover::kAbsent:
          break;
        case ServiceHost::Handover::kRootsLeft:
          report->done.push_back("Left " + from + " where it is: it is root's, and " + name +
                                 " could write that folder before, so root's files there are not handed to " +
                                 name + ". If it is the service's, give it to " + name + " and move it to " + to +
                                 " yourself.");
          break;
        case ServiceHost::Handover::kFailed:
          report->failure = "cannot move " + from + " to the state folder: " + error;
          return false;
      }
    }
  }
  if (rootsAlone && !service.stateFolder.empty()) *handed = HandedNow(service, host, *ids);
  for (const std::string& left : host.OwnedNames(folder, *ids)) {
    report->done.push_back("Left " + InFolder(folder, left) + " where it is: it belongs to " + name +
                           ", so root's programs must not use it; remove it unless you put it there.");
  }

  const std::string logs = kLogRoot + name;
  if (!host.MakeAccountFolder(logs, *ids, &error)) {
    report->failure = "cannot make the log folder " + logs + ": " + error;
    return false;
  }
  report->done.push_back("The log folder " + logs + " is " + name + "'s, owner-only.");
  // A log a hand run as root left there would take no line of the
  // service's: the server says so when it starts, and so does the install.
  for (const std::string& left : host.OthersNames(logs, *ids)) {
    const std::string path = InFolder(logs, left);
    report->done.push_back("Left " + path + " where it is: it is not " + name + "'s, so the service cannot write "
                           "it. If the service is to log there, give it to " + name + ": chown " + name + ":" +
                           (ids->group.empty() ? std::to_string(ids->gid) : ids->group) + " " + Quoted(path));
  }
  return true;
}

}  // namespace

std::string SetAsideName(const std::string& path) { return path + ".before-service"; }

std::string EarlierServiceName(const std::string& path, std::time_t when,
                               const std::function<bool(const std::string&)>& taken) {
  return DatedName(path, "service-earlier", when, taken);
}

std::string EnabledLine(const std::string& serviceName, const std::string& startedBy) {
  const std::string unit = "Enabled " + serviceName + ".service";
  if (!startedBy.empty()) return unit + "; " + startedBy + " has started it.";
  return unit + ": \"systemctl start " + serviceName + "\" starts it.";
}

namespace {

// After a failed step: root's files set aside take their names again, so
// that root's next start by hand runs on its own settings.
void PutBackSetAside(ServiceHost& host, InstallReport* report) {
  std::vector<InstallReport::SetAside> left;
  for (const InstallReport::SetAside& file : report->setAside) {
    std::string error;
    if (host.PutBack(file.original, file.aside, file.copy, &error)) {
      report->done.push_back("Put root's " + file.original + " back under its name, as the install did not " +
                             "complete" + (error.empty() ? "; removed the copy " + file.copy : "; but " + error) +
                             ".");
    } else {
      report->done.push_back("Could not put root's " + file.original + " back (" + error + "): it is still " +
                             file.aside + "; rename it back by hand.");
      left.push_back(file);
    }
  }
  report->setAside = std::move(left);
  for (const InstallReport::Kept& file : report->keptAside) {
    std::string error;
    if (host.Rename(file.kept, file.file, &error))
      report->done.push_back("Put the service's " + file.file + " back under its name.");
    else
      report->done.push_back("Could not put the service's " + file.file + " back (" + error + "): it is still " +
                             file.kept + ".");
  }
  report->keptAside.clear();
}

bool Install(const ServiceDefinition& service, ServiceHost& host, ClashChoice choice, InstallReport* report) {
  if (service.name.empty() || service.name.find('/') != std::string::npos || service.binaryPath.empty() ||
      service.binaryPath[0] != '/') {
    report->failure = "no unit can be written for this program";
    return false;
  }
  // Checked before anything on the machine changes; the account's group
  // is known only once the account is.
  std::string text;
  if (!UnitText(service, service.account, &text)) {
    report->failure = "no unit can be written for this program";
    return false;
  }
  const bool system = host.IsSystemUnitFolder();
  AccountIds ids;
  std::optional<HandoverRecord> handed;
  if (system && !service.account.empty()) {
    if (!SetUpAccount(service, host, &ids, choice, report, &handed)) return false;
    if (!UnitText(service, ids.group, &text)) {
      report->failure = "the group " + ids.group + " cannot be named in a unit";
      return false;
    }
  }
  const std::string unit = service.name + ".service";
  const std::string path = host.UnitFolder() + "/" + unit;
  if (!host.WriteUnit(path, text)) {
    report->failure = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!system) {
    report->done.push_back("Wrote " + path +
                           " (systemd does not read that folder: no account made, nothing handed over, not enabled).");
    return true;
  }
  report->done.push_back("Wrote " + path +
                         (service.account.empty() ? std::string(".")
                                                  : ": it runs the server as " + service.account +
                                                        ", which may bind ports below 1024 and gains no other "
                                                        "privilege."));
  // The folders the service works in, as they are, one line each.
  if (!service.account.empty()) {
    report->done.push_back("Its runtime folder (its lock and stop request): " + std::string(kSystemRuntimeDirectory) +
                           ", which systemd makes at each start and removes at stop.");
  }
  if (!service.account.empty() && !service.stateFolder.empty()) {
    report->done.push_back("Its state folder (settings, drive table, registry file, start-up log, certificate): " +
                           service.stateFolder +
                           (service.stateFolder == kSystemStateDirectory
                                ? std::string(", which systemd keeps for it.")
                                : std::string(" (systemd's own, ") + kSystemStateDirectory + ", is not used)."));
  }
  if (!host.SystemdRuns()) {
    report->done.push_back("systemd does not run here: the unit is not enabled.");
    if (handed) KeepHandoverRecord(service, host, *handed, report);
    return true;
  }
  if (!host.Systemctl({"daemon-reload"}) || !host.Systemctl({"enable", unit})) {
    report->failure = "systemctl could not enable " + unit;
    return false;
  }
  if (handed) KeepHandoverRecord(service, host, *handed, report);
  report->done.push_back(EnabledLine(service.name));
  report->enabled = true;
  return true;
}

}  // namespace

bool InstallService(const ServiceDefinition& service, ServiceHost& host, InstallReport* report,
                    ClashChoice choice) {
  if (Install(service, host, choice, report)) return true;
  PutBackSetAside(host, report);
  return false;
}

std::vector<ClashingFile> ServiceClashes(const ServiceDefinition& service, ServiceHost& host) {
  std::vector<ClashingFile> clashes;
  AccountIds ids;
  if (service.stateFolder.empty() || !host.FindAccount(service.account, &ids)) return clashes;
  std::string refused;
  const std::vector<Meeting> met = Meetings(service, host, ids, &refused);
  if (!refused.empty()) return clashes;  // no answer helps: the install says why
  for (const Meeting& m : met) {
    if (!AnyChanged(m.changes, ChangedSide::kBoth)) continue;
    ClashingFile clash{m.from, m.to, {}};
    for (const ItemChange& change : m.changes) {
      if (change.follows) continue;
      if (change.list && change.changed == ChangedSide::kBoth) {
        // Each entry both changed, with both values.
        for (const std::string& text : BothChangedTexts(change, service.secretKeys))
          clash.keys.push_back({text, ChangedSide::kBoth, "", ""});
        continue;
      }
      clash.keys.push_back({change.name, change.changed, ShownValue(change.roots, service.secretKeys),
                            ShownValue(change.service, service.secretKeys)});
    }
    clashes.push_back(std::move(clash));
  }
  return clashes;
}

namespace {

// Every name, none left out: "[S] a, b; [T] c", the keys of one section
// after its name once, so that a long list stays readable.
std::string EveryNameBySection(const std::vector<std::string>& names) {
  std::string text, section;
  for (const std::string& name : names) {
    const std::size_t close = name.starts_with('[') ? name.find("] ") : std::string::npos;
    const std::string own = close == std::string::npos ? std::string() : name.substr(0, close + 2);
    if (!own.empty() && own == section) {
      text += ", " + name.substr(own.size());
      continue;
    }
    text += (text.empty() ? "" : "; ") + name;
    section = own;
  }
  return text;
}

}  // namespace

std::string ServiceClashQuestion(const std::vector<ClashingFile>& clashes) {
  if (clashes.empty()) return {};
  // Short lines: whole paths would wrap inside their names.
  const auto folderOf = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
  const auto nameOf = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  // A box of a screen's height however many keys a file holds.
  // Those both changed with their values; those either way by name, all
  // of them, since the answer decides nothing of them.
  constexpr std::size_t kBothShown = 6;
  std::string note = "Root's files and the service's of before both changed these since the service was last given:";
  for (const ClashingFile& file : clashes) {
    note += "\n" + nameOf(file.roots) + ":";
    std::vector<std::string> both, roots, service, merged;
    for (const ClashingKey& key : file.keys) {
      const std::string name = key.name.empty() ? "the file as a whole" : key.name;
      switch (key.changed) {
        case ChangedSide::kBoth:
          // A list's entry comes told whole, its values quoted.
          both.push_back(key.roots.empty() && key.service.empty() ? key.name
                                                                  : BothValuesText(key.name, key.roots, key.service));
          break;
        case ChangedSide::kRoots: roots.push_back(name); break;
        case ChangedSide::kService: service.push_back(name); break;
        case ChangedSide::kMerged: merged.push_back(name); break;
        case ChangedSide::kNeither: break;  // kept earlier: no side changed it since
      }
    }
    for (std::size_t i = 0; i < both.size() && i < kBothShown; ++i) note += "\n  " + both[i];
    if (both.size() > kBothShown) note += "\n  and " + std::to_string(both.size() - kBothShown) + " more";
    if (!roots.empty())
      note += "\n  Root's either way (the service's did not change them): " + EveryNameBySection(roots);
    if (!service.empty())
      note += "\n  The service's either way (root's did not change them): " + EveryNameBySection(service);
    if (!merged.empty())
      note += "\n  Both sides' entries either way (neither changed an entry the other did): " +
              EveryNameBySection(merged);
  }
  const ClashingFile& first = clashes.front();
  return note + "\n\nYes keeps the service's values of these; No gives the service root's.\n\nThe service's files lie "
         "in its state folder " + folderOf(first.service) + ", left there when it was taken back; root's lie beside "
         "the program in " + folderOf(first.roots) + ". Root's are kept there as " +
         SetAsideName(nameOf(first.roots)) + " and so on; a file of the service's that changes is kept in its "
         "state folder under a name that says when, as " + nameOf(first.service) +
         ".service-earlier-<date and time>.";
}

bool UnitRunsProgram(const ServiceDefinition& service) {
  std::string program;
  if (!QuoteExecPath(service.binaryPath, &program)) return false;
  std::ifstream unit(UnitDirectory() + "/" + service.name + ".service");
  for (std::string line; std::getline(unit, line);) {
    if (line.rfind("ExecStart=", 0) != 0) continue;
    const std::string exec = line.substr(std::strlen("ExecStart="));
    return exec.rfind(program, 0) == 0 && (exec.size() == program.size() || exec[program.size()] == ' ');
  }
  return false;
}

bool InstallService(const ServiceDefinition& service) {
  InstallReport report;
  return InstallService(service, SystemServiceHost(), &report);
}

namespace {

bool IsUnitName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name[0] != '-' && name.find('/') == std::string::npos;
}

constexpr std::size_t kToldMax = 2000;

// Runs systemctl with arguments, without a shell, keeping what it writes
// (cut to kToldMax) for the user. The exit status, or -1 when it could not
// run or did not exit.
int RunSystemctl(const std::vector<std::string>& arguments, std::string* told) {
  const char* program = nullptr;
  for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (access(candidate, X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program == nullptr) {
    *told = "systemctl is not installed";
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    *told = "systemctl could not run";
    return -1;
  }
  // Read to the end, so that a talkative systemctl never blocks on a full
  // pipe; only the start is kept.
  char block[4096];
  for (;;) {
    const ssize_t n = read(out[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    told->append(block, std::min(static_cast<std::size_t>(n), kToldMax - std::min(kToldMax, told->size())));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  while (!told->empty() && std::isspace(static_cast<unsigned char>(told->back()))) told->pop_back();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ControlUnit(const std::string& name, const char* verb, std::string* why) {
  std::string ignored;
  std::string& told = why != nullptr ? *why : ignored;
  told.clear();
  if (!IsServiceInstalled(name)) {
    told = "the unit " + name + ".service is not in " + UnitDirectory();
    return false;
  }
  if (!SystemServiceHost().IsSystemUnitFolder()) {
    told = "systemd does not read units from " + UnitDirectory();
    return false;
  }
  const int status = RunSystemctl({"systemctl", verb, name + ".service"}, &told);
  if (status == 0) return true;
  if (told.empty()) told = "systemctl " + std::string(verb) + " ended with " + std::to_string(status);
  return false;
}

}  // namespace

bool IsServiceInstalled(const std::string& name) {
  struct stat st {};
  return IsUnitName(name) && stat((UnitDirectory() + "/" + name + ".service").c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

bool StartService(const std::string& name, std::string* why) { return ControlUnit(name, "start", why); }

bool StopService(const std::string& name, std::string* why) { return ControlUnit(name, "stop", why); }

bool RemoveService(const std::string& name) {
  if (!IsUnitName(name)) return false;
  ServiceHost& host = SystemServiceHost();
  const bool system = host.IsSystemUnitFolder();
  if (system) (void)host.Systemctl({"disable", name + ".service"});
  const std::string path = host.UnitFolder() + "/" + name + ".service";
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  if (system) (void)host.Systemctl({"daemon-reload"});
  return true;
}

std::string GetModuleFileName() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace plat
