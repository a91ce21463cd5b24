/*
 * Describes the server to the service installer and words the advice an administrator reads when
 * an install, a start or a certificate needs attention. The definition comes first: the advice
 * functions take the service's name, account and settings path from it, so a printed command
 * agrees with what is installed. The command builders turn paths and accounts into one-line shell
 * commands, and the text builders set those into sentences. The checks look at the disk and the
 * locks at the moment of the call and answer with empty text or an empty list when there is
 * nothing to say, which callers test before they stop. Nothing here changes a file or keeps state
 * between calls.
 */
#include "server/runtime/daemon_service.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/net/certificate_files.h"
#include "platform/profile.h"
#include "platform/runtime_scope.h"
#include "platform/service_layout.h"
#include "server/runtime/daemon_names.h"

// The initialisers go by position, so their order must follow the fields of the struct. The
// argument list must keep the settings file as its first entry: the advice below, the install
// check and the S switch all take arguments.front() as the service's settings file without testing
// for an empty list.
plat::ServiceDefinition DaemonServiceDefinition(const std::string& programPath) {
  const std::string state = plat::ServiceStateDirectory();
  const std::string certificate = kCertificateBaseName;
  return plat::ServiceDefinition{
      kServiceName,
      "Velto FTP Server",
      "Provides FTP services and allows remote FTP clients to connect to this computer",
      programPath,
      kServiceAccount,
      state,
      {kSettingsFileName, kDrivesFileName, kRegistryFileName, kStartUpLogFileName, certificate + ".crt",
       certificate + ".key"},
      // The registry file, start-up log and certificate pair lie beside
      // the settings file the server runs on.
      {ServiceSettingsFile()},
      kSettingsFileName,
      // Written by the server itself at each start, stop or reload; and
      // the local administration's password, which each side's server
      // makes where it is missing and VeltoAdmin reads from whichever file
      // is kept.
      {{"GLOBAL", "ProcessID"},
       {"GLOBAL", "ReloadSettings"},
       {"GLOBAL", "Version"},
       {"GLOBAL", "LocalSetupPassword"}},
      kDrivesFileName,
      {kStartUpLogFileName},
      // Never shown when the two sides' settings are compared.
      {"Password", "ODBCPassword", "LocalSetupPassword", "ODBCSource", "ScrambleKey", "CertificateKeyPassPhrase",
       "SKEYValues"},
      kHandoverRecordName};
}

// Makes one shell word of any text by single quotes, inside which a shell expands nothing. Empty
// text gives '', still one word, so an argument never vanishes from a printed command.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  // A single quote cannot be escaped inside single quotes, so the word is closed, a backslashed
  // quote added and the word opened again: it's becomes 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The key is written without a passphrase (-nodes), and both files get the same base path. With an
// empty account the command has no runuser prefix, and the files belong to whoever runs it.
std::string SelfSignedCertificateCommand(const std::string& base, const std::string& account) {
  const std::string as = account.empty() ? std::string() : "runuser -u " + account + " -- ";
  return as + "openssl req -x509 -newkey rsa:2048 -sha256 -days 825 -nodes"
              " -subj '/C=US/ST=State/L=City/O=Organisation/OU=FTP/CN=ftp.example.com/emailAddress=ftp@example.com'"
              " -keyout " + ShellWord(base + ".key") + " -out " + ShellWord(base + ".crt");
}

// Falls back to the number in decimal, as "1002", when the lookup fails or no entry exists;
// setpriv takes a number as well as a name. The name found points into the local buffer, so it is
// copied into the returned string before that buffer goes.
std::string AccountName(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return pw.pw_name;
  return std::to_string(uid);
}

// The group's counterpart of AccountName, with the same fallback to the number.
std::string GroupName(gid_t gid) {
  group gr{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return gr.gr_name;
  return std::to_string(gid);
}

// The capability must be in the inheritable set before it can be ambient, and ambient is what
// carries it through the exec of a program run by an account other than root. --clear-groups drops
// the caller's supplementary groups, which the change of ids alone would leave in place. The other
// capabilities leave the bounding set, so the server cannot gain them later.
std::string RunAsAccountLine(const std::string& programPath, const std::string& settingsFile,
                             const std::string& account, const std::string& group) {
  // runuser would drop the capability with the uid: no port below 1024.
  // The unit's umask, so that what the server makes is the account's
  // alone; in a subshell, so that a shell it is typed into keeps its own.
  return "(umask 077 && exec setpriv --reuid=" + ShellWord(account) + " --regid=" + ShellWord(group) +
         " --clear-groups --inh-caps=-all,+net_bind_service --ambient-caps=+net_bind_service"
         " --bounding-set=-all,+net_bind_service --no-new-privs " +
         ShellWord(programPath) + " " + ShellWord(settingsFile) + ")";
}

// Chooses among three answers from the settings file's path and the uid and gid given. The
// service's own file comes first, whoever owns it, because systemctl is then the usual way to
// start it.
std::string RunItAdvice(const std::string& programPath, const std::string& settingsFile, uid_t uid, gid_t gid) {
  const plat::ServiceDefinition service = DaemonServiceDefinition(programPath);
  // The paths are compared as text. If uid is 0, the line for a run by hand names the service's
  // account, for the group too, so that it never tells anyone to run the server as root.
  if (settingsFile == service.arguments.front()) {
    return "It is the service's settings file: start the service with \"systemctl start " + service.name +
           "\" and see why it stops with \"journalctl -u " + service.name + "\", or run it by hand as its account: " +
           RunAsAccountLine(programPath, settingsFile, uid != 0 ? AccountName(uid) : service.account,
                            uid != 0 ? GroupName(gid) : service.account);
  }
  if (uid == 0)
    return "Make it root's alone (no other account may write it or a folder above it), or run the server as the "
           "account it belongs to.";
  return "Run it as the account it belongs to: " +
         RunAsAccountLine(programPath, settingsFile, AccountName(uid), GroupName(gid));
}

// Gives one line on what FTPS needs and, only when the .crt is missing, at most one more on how to
// get it. The .key is not looked for. InstallDaemonService prints these lines after an install
// that succeeded.
std::vector<std::string> CertificateAdvice(const plat::ServiceDefinition& service) {
  const std::string base = plat::ServerFilesFolder(service.arguments.front()) + "/" + kCertificateBaseName;
  struct stat st {};
  // lstat does not follow links, so a link at that name counts as present even where its target is
  // gone.
  const bool certificateMissing = lstat((base + ".crt").c_str(), &st) != 0;
  std::vector<std::string> lines = {"FTPS (AUTH TLS) needs the certificate " + base + ".crt and its key " + base +
                                    ".key, both " + service.account +
                                    "'s; the key owner-only (the certificate is public: every client gets it)."};
  // Keeps the closing '/', so names can be added directly: /opt/velto/VeltoDaemon gives
  // /opt/velto/. Without any '/', npos + 1 is 0 and the folder is empty, which makes the names
  // relative.
  const std::string program = service.binaryPath.substr(0, service.binaryPath.rfind('/') + 1);
  const bool rootsBeside = lstat((program + kCertificateBaseName + ".crt").c_str(), &st) == 0;
  if (certificateMissing && rootsBeside) {
    // A unit written outside the system's folder hands nothing over.
    lines.push_back("Root's pair lies beside the program, " + program + kCertificateBaseName + ".crt and .key: " +
                    "an install into the system's unit folder gives " + service.account + " a copy of it.");
  } else if (certificateMissing) {
    // Made as the account, so that no root step writes into its folder.
    lines.push_back("There is none yet. To make a self-signed one (put your own names in the subject):\n  " +
                    SelfSignedCertificateCommand(base, service.account) +
                    "\nthen restart the service: systemctl restart " + service.name);
  }
  return lines;
}

// DaemonMain asks this for a run by hand that names no settings file, before anything is made. Any
// line returned ends that start; an empty list lets it go on and make a new file.
std::vector<std::string> SettingsWentToServiceLines(const std::string& programPath, const std::string& settingsFile) {
  const std::string folder = programPath.substr(0, programPath.rfind('/') + 1);
  struct stat st {};
  // Only the default file beside the program can have gone to the service, and only if nothing
  // lies at its name now.
  if (settingsFile != folder + kSettingsFileName || lstat(settingsFile.c_str(), &st) == 0) return {};
  const plat::ServiceDefinition service = DaemonServiceDefinition(programPath);
  const std::string aside = plat::SetAsideName(settingsFile);
  const bool setAside = lstat(aside.c_str(), &st) == 0;
  // Either sign is enough: root's earlier file under its set-aside name, or a unit that runs this
  // program. With neither, this is an ordinary first run.
  if (!setAside && !plat::UnitRunsProgram(service)) return {};
  const std::string& served = service.arguments.front();
  std::vector<std::string> lines = {
      "The settings of this program went to the service " + service.name + " when it was installed: it runs on " +
          served + (setAside ? " (root's earlier file is " + aside + ")" : std::string()) +
          ". No new settings file is made here: one would stop the next install.",
      "See the service with: systemctl status " + service.name + " (its log: journalctl -u " + service.name + ")",
      "Stop it with: systemctl stop " + service.name,
      "Run it by hand on its settings, as its account, once it is stopped: " +
          RunAsAccountLine(programPath, served, service.account, service.account),
      "Or run a server of its own here, on a settings file of its own and with a runtime folder of its own (one "
      "server runs per runtime folder, and the service's holds " +
          plat::ConfiguredRuntimeDirectory() + "): " + OwnRuntimeFolderLine(programPath, "<file>"),
      "A new <file> names no local administration port, so it takes the default, " +
          std::to_string(kDefaultAdminPort) +
          ", as the service does unless its settings name another: give <file> a [GLOBAL] LocalSetupPortNo of its "
          "own (a port no other program holds), or beside the service it runs without one."};
  return lines;
}

// Adds only what the note holds, the comma going before each part but the first: process 412 with
// the folder /run/a reads "(process 412, runtime folder /run/a)". An empty note leaves no brackets
// at all.
std::string RunningServerText(const plat::RunningServer& server, const std::string& settingsFile) {
  std::string about;
  if (server.pid > 0) about += "process " + std::to_string(server.pid);
  if (!server.runtimeFolder.empty()) about += (about.empty() ? "" : ", ") + std::string("runtime folder ") + server.runtimeFolder;
  if (!server.service.empty()) about += (about.empty() ? "" : ", ") + std::string("the service ") + server.service;
  return "the settings file " + settingsFile + (about.empty() ? std::string() : " (" + about + ")");
}

// A server that noted a service name is stopped through systemd; another one by the S switch on
// its own settings file, which finds it whatever its runtime folder.
std::string StopServerLine(const plat::RunningServer& server, const std::string& programPath,
                           const std::string& settingsFile) {
  if (!server.service.empty()) return "systemctl stop " + server.service;
  return ShellWord(programPath) + " /S " + ShellWord(settingsFile);
}

// Derives a folder beside the configured one from the settings file's name: with /run/velto/ and
// "/srv/my ftp.ini" it is /run/velto-my_ftp.ini, while the settings path itself is printed in
// quotes.
std::string OwnRuntimeFolderLine(const std::string& programPath, const std::string& settingsFile) {
  std::string name = settingsFile.substr(settingsFile.rfind('/') + 1);
  // A placeholder stays as it is written; any other character that a
  // folder's name should not carry becomes '_'.
  if (name != "<file>") {
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  }
  // Trailing slashes go first, else the suffix would name a folder inside the configured one
  // instead of one beside it. A lone "/" is kept.
  std::string folder = plat::ConfiguredRuntimeDirectory();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string own = folder + "-" + (name == "<file>" ? "<file name>" : name);
  // Quoted only where a shell needs it, so that the line reads as typed; a
  // placeholder stays as written.
  const auto word = [](const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_@%+=:,./-", c) != nullptr;
    });
    return plain || text.find('<') != std::string::npos ? text : ShellWord(text);
  };
  return "VELTO_RUNTIME_DIR=" + word(own) + " " + word(programPath) + " /V " + word(settingsFile);
}

// Takes port and named as AdminPortOf gave them, and othersPort from the caller's look at what the
// other process listens on.
std::string AdminPortBesideText(const std::string& settingsFile, int port, bool named, bool othersPort) {
  const std::string key = "[GLOBAL] LocalSetupPortNo of " + settingsFile;
  const std::string where = std::to_string(port) + " (" + (named ? key : "the default: " + key + " names none") + ")";
  if (!othersPort) return "Its local administration port is " + where + ".";
  return "Its local administration port would be " + where +
         ", which that server holds: beside it this one runs without one, unless that key names a port no other "
         "program holds.";
}

// Writes *named on every call, so the pointer must not be null. A missing key reads as -1, which
// lies outside 1 to 65535 just as 0 and 70000 do: each gives named false and the default port,
// 43958.
int AdminPortOf(const std::string& path, bool* named) {
  constexpr int kUnset = -1;
  const int port = static_cast<int>(plat::GetPrivateProfileInt("GLOBAL", "LocalSetupPortNo", kUnset, path.c_str()));
  *named = port >= 1 && port <= 65535;
  return *named ? port : kDefaultAdminPort;
}

// Empty when no server holds the lock of that settings file. Otherwise the holder's own note
// supplies the process and the right way to stop it.
std::string ServerOnFileText(const std::string& settingsFile, const std::string& programPath) {
  auto lock = plat::FindSettingsLock(settingsFile);
  if (!lock) return {};
  const plat::RunningServer server = plat::ParseRunningServerNote(lock->Note());
  return "a server runs on " + RunningServerText(server, settingsFile) +
         ", and the install moves or merges the files it works on: stop it first with: " +
         StopServerLine(server, programPath, settingsFile) + ", then install again. Nothing was changed";
}

// The file beside the program is checked first and always, the service's own only when the install
// has something to hand over. The first server found is the one reported.
std::string ServerOnServiceFiles(const plat::ServiceDefinition& service) {
  const std::string program = service.binaryPath.substr(0, service.binaryPath.rfind('/') + 1);
  if (std::string text = ServerOnFileText(program + kSettingsFileName, service.binaryPath); !text.empty()) return text;
  // The service's server minds only an install that hands it a file: with
  // nothing beside the program, giving the service again touches nothing.
  const bool handsOver = std::any_of(service.stateFiles.begin(), service.stateFiles.end(), [&program](const auto& name) {
    struct stat st {};
    return lstat((program + name).c_str(), &st) == 0;
  });
  return handsOver ? ServerOnFileText(service.arguments.front(), service.binaryPath) : std::string();
}
