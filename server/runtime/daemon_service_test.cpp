#include "server/runtime/daemon_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(DaemonServiceTest, TheAccountKeepsTheFilesTheServerWritesInItsStateFolder) {
  struct Case {
    const char* stateVariable;  // null: unset
    const char* folder;
  } cases[] = {{nullptr, "/var/lib/velto"}, {"", "/var/lib/velto"}, {"/srv/velto state", "/srv/velto state"}};
  for (const Case& c : cases) {
    if (c.stateVariable != nullptr) setenv("VELTO_STATE_DIR", c.stateVariable, 1); else unsetenv("VELTO_STATE_DIR");
    const plat::ServiceDefinition service = DaemonServiceDefinition("/opt/velto/VeltoDaemon");
    EXPECT_EQ(service.name, "Velto");
    EXPECT_EQ(service.binaryPath, "/opt/velto/VeltoDaemon");
    EXPECT_EQ(service.account, "velto");
    EXPECT_EQ(service.stateFolder, c.folder);
    const std::vector<std::string> files = {"VeltoDaemon.ini", "VeltoRegistry.dat", "VeltoStartUpLog.txt",
                                            "VirezIrez.crt", "VirezIrez.key"};
    EXPECT_EQ(service.stateFiles, files);
    // The server takes the rest of its files' places from the settings file's.
    const std::vector<std::string> arguments = {std::string(c.folder) + "/VeltoDaemon.ini"};
    EXPECT_EQ(service.arguments, arguments);
  }
  unsetenv("VELTO_STATE_DIR");
}

TEST(DaemonServiceTest, CertificateAdviceSaysWhereThePairGoesAndHowToMakeOne) {
  char tmpl[] = "/tmp/velto-it's-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  plat::ServiceDefinition service = DaemonServiceDefinition("/opt/velto/VeltoDaemon");
  service.stateFolder = folder;

  std::vector<std::string> advice = CertificateAdvice(service);
  ASSERT_EQ(advice.size(), 2u);
  EXPECT_NE(advice[0].find(folder + "/VirezIrez.crt and its key " + folder + "/VirezIrez.key"), std::string::npos)
      << advice[0];
  const std::string quoted = "'" + folder.substr(0, folder.find('\'')) + "'\\''" +
                             folder.substr(folder.find('\'') + 1);
  for (const std::string& part :
       {std::string("runuser -u velto -- openssl req -x509 -newkey rsa:2048"), std::string(" -nodes "),
        " -keyout " + quoted + "/VirezIrez.key'", " -out " + quoted + "/VirezIrez.crt'",
        std::string("systemctl restart Velto")})
    EXPECT_NE(advice[1].find(part), std::string::npos) << part << " in " << advice[1];

  // The line makes what the first one says: an owner-only key beside a
  // certificate that stays readable.
  EXPECT_NE(advice[0].find("; the key owner-only (the certificate is public"), std::string::npos) << advice[0];
  const std::string prefix = "runuser -u velto -- ";
  const std::size_t from = advice[1].find(prefix) + prefix.size();
  const std::string make = advice[1].substr(from, advice[1].find('\n', from) - from);
  ASSERT_EQ(std::system(("umask 022 && " + make + " 2>/dev/null").c_str()), 0) << make;
  struct stat key {}, certificate {};
  ASSERT_EQ(stat((folder + "/VirezIrez.key").c_str(), &key), 0);
  ASSERT_EQ(stat((folder + "/VirezIrez.crt").c_str(), &certificate), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(certificate.st_mode & 0777, 0644u);
  fs::remove(folder + "/VirezIrez.crt");

  std::ofstream(folder + "/VirezIrez.crt") << "a certificate";
  advice = CertificateAdvice(service);
  EXPECT_EQ(advice.size(), 1u) << "nothing to make once there is one";
  fs::remove_all(folder);
}

}  // namespace
