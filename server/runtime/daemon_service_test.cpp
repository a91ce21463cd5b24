#include "server/runtime/daemon_service.h"

#include <gtest/gtest.h>

namespace {

TEST(DaemonServiceTest, TheAccountKeepsTheFilesTheServerWritesBesideItsProgram) {
  const plat::ServiceDefinition service = DaemonServiceDefinition("/opt/velto/VeltoDaemon");
  EXPECT_EQ(service.name, "Velto");
  EXPECT_EQ(service.binaryPath, "/opt/velto/VeltoDaemon");
  EXPECT_EQ(service.account, "velto");
  const std::vector<std::string> files = {
      "/opt/velto/VeltoDaemon.ini", "/opt/velto/VeltoRegistry.dat", "/opt/velto/VeltoStartUpLog.txt",
      "/opt/velto/VirezIrez.crt",   "/opt/velto/VirezIrez.key"};
  EXPECT_EQ(service.accountFiles, files);
}

}  // namespace
