// The systemd service that the I switch installs: the server runs under a
// system account of its own and keeps the files it writes (settings,
// registry file, start-up log, certificate pair) in that account's state
// folder, which the unit names to it through the settings file's path.
//
// Any thread; reads the environment and looks for the certificate only.
#pragma once

#include <string>
#include <vector>

#include "platform/service.h"

inline constexpr char kServiceAccount[] = "velto";

// The service of the server program at programPath (a host path).
plat::ServiceDefinition DaemonServiceDefinition(const std::string& programPath);

// One word for a POSIX shell, whatever it holds: text in single quotes.
std::string ShellWord(const std::string& text);

// The openssl command line that makes a self-signed certificate pair at
// base + ".crt" and base + ".key" (an example subject, for the user to
// replace), run as account when one is named. The key is owner-only, the
// certificate as the umask leaves it.
std::string SelfSignedCertificateCommand(const std::string& base, const std::string& account);

// The command that runs the service's server by hand as its account, with
// the settings file its unit names (runuser -u <account> -- ...).
std::string RunAsServiceLine(const plat::ServiceDefinition& service);

// What an administrator needs to know about the certificate pair of the
// service: where it goes and, while its state folder holds no certificate,
// how to make one.
std::vector<std::string> CertificateAdvice(const plat::ServiceDefinition& service);
