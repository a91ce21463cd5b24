// The systemd service that the I switch installs: the server runs under a
// system account of its own and keeps the files it writes (settings,
// registry file, start-up log, certificate pair) in that account's state
// folder, which the unit names to it through the settings file's path.
//
// Any thread; reads the environment and looks for the certificate only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/service.h"
#include "platform/settings_lock.h"

inline constexpr char kServiceAccount[] = "velto";

// The service of the server program at programPath (a host path).
plat::ServiceDefinition DaemonServiceDefinition(const std::string& programPath);

// One word for a POSIX shell, whatever it holds: text in single quotes.
std::string ShellWord(const std::string& text);

// The account's or group's name where the user database has one, else its
// number.
std::string AccountName(uid_t uid);
std::string GroupName(gid_t gid);

// The openssl command line that makes a self-signed certificate pair at
// base + ".crt" and base + ".key" (an example subject, for the user to
// replace), run as account when one is named. The key is owner-only, the
// certificate as the umask leaves it.
std::string SelfSignedCertificateCommand(const std::string& base, const std::string& account);

// The command that runs the server program on settingsFile by hand as an
// account and group (names or numbers), keeping only the right to bind
// ports below 1024 and gaining no other, with the unit's umask 077, as the
// unit runs it.
std::string RunAsAccountLine(const std::string& programPath, const std::string& settingsFile,
                             const std::string& account, const std::string& group);

// What to do instead of running the server as root on settingsFile: for
// the service's own file, start the service (and where to read why it
// stops) or the hand run as its account; for another file, the hand run as
// the account given (account: root when none is known, which gets advice
// without a line).
std::string RunItAdvice(const std::string& programPath, const std::string& settingsFile, uid_t uid, gid_t gid);

// What an administrator needs to know about the certificate pair of the
// service: where it goes and, while its state folder holds no certificate,
// how to make one.
std::vector<std::string> CertificateAdvice(const plat::ServiceDefinition& service);

// For a hand run on the settings file beside the program that is not
// there: when the program's settings went to its service (root's file was
// set aside, or the installed unit runs this program), what to tell
// instead of starting a second, empty server whose new file would stop the
// next install: where the service's settings are, how to see and stop it.
// Empty otherwise.
std::vector<std::string> SettingsWentToServiceLines(const std::string& programPath, const std::string& settingsFile);

// Who holds a server's lock, for a line that names it: "the settings file
// F (process P, runtime folder R)", with what its note left out omitted.
std::string RunningServerText(const plat::RunningServer& server, const std::string& settingsFile);

// How an administrator stops the server that runs on settingsFile:
// "systemctl stop <unit>" for the service, else the stop switch of the
// program at programPath with that file.
std::string StopServerLine(const plat::RunningServer& server, const std::string& programPath,
                           const std::string& settingsFile);

// The command line that runs the program at programPath on settingsFile
// with a runtime folder of its own (VELTO_RUNTIME_DIR), beside a server
// that holds the runtime folder now in force: that folder's name with the
// settings file's name added.
std::string OwnRuntimeFolderLine(const std::string& programPath, const std::string& settingsFile);

// What that line's server has as its local administration port: port, as
// the settings file settingsFile names it (named: the key is there, else
// the default). Where othersPort, the server it runs beside holds it, and
// it says that there it has none until the key names another.
std::string AdminPortBesideText(const std::string& settingsFile, int port, bool named, bool othersPort);

// The administration port the settings file at path names ([GLOBAL]
// LocalSetupPortNo, else kDefaultAdminPort); *named says whether it names
// one.
int AdminPortOf(const std::string& path, bool* named);

// Where an install would move or merge files a running server works on:
// the one line that names the server running on settingsFile and how to
// stop it first; empty when none runs on it. ServerOnServiceFiles asks it
// of root's settings file beside the program and, where a file lies
// beside the program to be handed over, of the service's in its state
// folder.
std::string ServerOnFileText(const std::string& settingsFile, const std::string& programPath);
std::string ServerOnServiceFiles(const plat::ServiceDefinition& service);
