#include "platform/service_layout.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace plat {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope, then takes it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Beside the settings file the server runs on, wherever that is: whether a
// unit is installed, or who started the server, does not change it.
TEST(ServiceLayoutTest, TheServersFilesLieBesideItsSettingsFile) {
  char tmpl[] = "/tmp/velto-layout-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  ScopedEnv units("VELTO_UNIT_DIR", root + "/units");
  fs::create_directories(root + "/units");
  const struct {
    const char* settings;
    const char* folder;
  } cases[] = {{"/opt/velto/VeltoDaemon.ini", "/opt/velto"},
               {"/var/lib/velto/VeltoDaemon.ini", "/var/lib/velto"},
               {"/srv/ftp/site.ini", "/srv/ftp"},
               {"/VeltoDaemon.ini", "/"},
               {"VeltoDaemon.ini", "."}};
  for (bool unit : {false, true}) {
    if (unit) std::ofstream(root + "/units/Velto.service") << "[Service]\n";
    ScopedEnv invocation("INVOCATION_ID", unit ? "0123" : "");
    for (const auto& c : cases) EXPECT_EQ(ServerFilesFolder(c.settings), c.folder) << c.settings << " unit " << unit;
  }
  fs::remove_all(root);
}

TEST(ServiceLayoutTest, AnEmptyStateVariableMeansTheSystemFolder) {
  ScopedEnv state("VELTO_STATE_DIR", "");
  EXPECT_EQ(ServiceStateDirectory(), kSystemStateDirectory);
}

}  // namespace
}  // namespace plat
