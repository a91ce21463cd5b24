#include "server/runtime/daemon_service.h"

#include <sys/stat.h>

#include "common/net/certificate_files.h"
#include "server/runtime/daemon_names.h"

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
      {kSettingsFileName, kRegistryFileName, kStartUpLogFileName, certificate + ".crt", certificate + ".key"},
      // The registry file, start-up log and certificate pair follow the
      // settings file's folder when the server runs as a service.
      {state + "/" + kSettingsFileName}};
}

std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string SelfSignedCertificateCommand(const std::string& base, const std::string& account) {
  const std::string as = account.empty() ? std::string() : "runuser -u " + account + " -- ";
  return as + "openssl req -x509 -newkey rsa:2048 -sha256 -days 825 -nodes"
              " -subj '/C=US/ST=State/L=City/O=Organisation/OU=FTP/CN=ftp.example.com/emailAddress=ftp@example.com'"
              " -keyout " + ShellWord(base + ".key") + " -out " + ShellWord(base + ".crt");
}

std::string RunAsServiceLine(const plat::ServiceDefinition& service) {
  std::string line = "runuser -u " + service.account + " -- " + ShellWord(service.binaryPath);
  for (const std::string& argument : service.arguments) line += " " + ShellWord(argument);
  return line;
}

std::vector<std::string> CertificateAdvice(const plat::ServiceDefinition& service) {
  const std::string base = service.stateFolder + "/" + kCertificateBaseName;
  struct stat st {};
  const bool certificateMissing = lstat((base + ".crt").c_str(), &st) != 0;
  std::vector<std::string> lines = {"FTPS (AUTH TLS) needs the certificate " + base + ".crt and its key " + base +
                                    ".key, both " + service.account +
                                    "'s; the key owner-only (the certificate is public: every client gets it)."};
  if (certificateMissing) {
    // Made as the account, so that no root step writes into its folder.
    lines.push_back("There is none yet. To make a self-signed one (put your own names in the subject):\n  " +
                    SelfSignedCertificateCommand(base, service.account) +
                    "\nthen restart the service: systemctl restart " + service.name);
  }
  return lines;
}
