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

TEST(ServiceLayoutTest, ServerFilesAreInTheStateFolderOnlyOnceTheUnitIsInstalled) {
  char tmpl[] = "/tmp/velto-layout-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  ScopedEnv units("VELTO_UNIT_DIR", root + "/units");
  ScopedEnv state("VELTO_STATE_DIR", root + "/state");
  fs::create_directories(root + "/units");

  EXPECT_EQ(ServiceStateDirectory(), root + "/state");
  EXPECT_EQ(ServerFilesFolder("/opt/velto"), "/opt/velto");
  std::ofstream(root + "/units/Velto.service") << "[Service]\n";
  EXPECT_EQ(ServerFilesFolder("/opt/velto"), root + "/state");
  fs::remove_all(root);
}

TEST(ServiceLayoutTest, AnEmptyStateVariableMeansTheSystemFolder) {
  ScopedEnv state("VELTO_STATE_DIR", "");
  EXPECT_EQ(ServiceStateDirectory(), kSystemStateDirectory);
}

}  // namespace
}  // namespace plat
