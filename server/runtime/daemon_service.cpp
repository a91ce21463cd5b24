#include "server/runtime/daemon_service.h"

#include "common/net/certificate_files.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/ftps_logger.h"

plat::ServiceDefinition DaemonServiceDefinition(const std::string& programPath) {
  const std::string folder = programPath.substr(0, programPath.rfind('/'));
  const std::string certificate = folder + "/" + kCertificateBaseName;
  return plat::ServiceDefinition{
      kServiceName,
      "Velto FTP Server",
      "Provides FTP services and allows remote FTP clients to connect to this computer",
      programPath,
      kServiceAccount,
      {folder + "/" + kSettingsFileName, folder + "/" + kRegistryFileName, StartUpLogPath(folder),
       certificate + ".crt", certificate + ".key"}};
}
