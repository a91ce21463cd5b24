#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/folder_mark.h"
#include "platform/scoped_drive_table.h"
#include "platform/test_folder.h"
#include "server/runtime/confinement.h"
#include "server/settings/hub_test_fixture.h"

namespace {

// Domain 1's sign-on message lies in C:\dom\msgs, where its account may
// read; C:\dom\other lies beside it. The message was judged when it was
// set, and opens only where it lay, whatever the accounts may read.
class DomainFileMarkTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ASSERT_FALSE(drive_.path().empty());
    for (const char* name : {"c", "c/dom", "c/dom/msgs", "c/dom/other", "c/sys"}) {
      ASSERT_EQ(::mkdir(drive_.File(name).c_str(), 0777), 0) << name;
    }
    std::ofstream(drive_.File("c/dom/msgs/motd.txt")) << "welcome\n";
    std::ofstream(drive_.File("c/dom/other/motd.txt")) << "planted\n";
    std::ofstream(drive_.File("c/sys/bye.txt")) << "bye\n";
    drives_ = std::make_unique<plat::ScopedDriveTable>("C=" + drive_.File("c"));
    Put(kThreeDomains);
    RSetupManager& hub = Hub();
    RUserSettings reader = User("reader");
    reader.Access = {"C:\\dom|RLP"};
    ASSERT_TRUE(hub.SaveUser(reader, "", 1));
    RDomainSettings s;
    ASSERT_TRUE(hub.LoadDomainSettings(s, 1));
    s.SignOn = kMotd;
    s.SignOff = kBye;  // where no account's rules reach: as a System administrator sets it
    ASSERT_TRUE(hub.SaveDomainSettings(s, "0.0.0.0", 21));
  }
  void TearDown() override {
    HubTest::TearDown();
    drives_.reset();
  }

  // Whether the domain's sign-on confinement takes the file that lies at
  // a host path (name below C:'s folder) now, the way an open that reached
  // it would be judged; or why it takes nothing.
  std::string Takes(const std::string& name, const char* setting = kMotd) {
    const RConfinement where = RConfinement::Marked(hub_->LoadedMark(1, setting));
    if (!where.refused.empty()) return where.refused;
    std::unique_ptr<char, decltype(&::free)> real(::realpath(drive_.File("c/" + name).c_str(), nullptr), &::free);
    if (real == nullptr || where.mark == nullptr) return "nothing there";
    return plat::LiesAtOrIn(real.get(), *where.mark) ? "taken" : "not taken";
  }

  static constexpr const char* kMotd = "C:\\dom\\msgs\\motd.txt";
  static constexpr const char* kBye = "C:\\sys\\bye.txt";
  plat::TestFolder drive_;
  std::unique_ptr<plat::ScopedDriveTable> drives_;
};

TEST_F(DomainFileMarkTest, AMessageOpensOnlyInTheFolderItLayInWhenAccepted) {
  EXPECT_EQ(Takes("dom/msgs/motd.txt"), "taken");
  EXPECT_EQ(Takes("sys/bye.txt", kBye), "taken") << "taken as set: no account's rules need to hold it";
  // Its folder replaced by a link another account made, to a folder the
  // account may read: neither the file the link leads to nor the one moved
  // away is taken.
  ASSERT_EQ(::rename(drive_.File("c/dom/msgs").c_str(), drive_.File("c/dom/msgs.was").c_str()), 0);
  ASSERT_EQ(::symlink("other", drive_.File("c/dom/msgs").c_str()), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(drive_.File("c/dom/msgs").c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(Takes("dom/msgs/motd.txt"), "not taken");
  EXPECT_EQ(Takes("dom/msgs.was/motd.txt"), "not taken");
  // Read again, the settings keep the mark they had.
  RDomainSettings s;
  ASSERT_TRUE(hub_->LoadDomainSettings(s, 1));
  EXPECT_EQ(Takes("dom/msgs/motd.txt"), "not taken");
  if (::geteuid() != 0) return;
  // Accepted again through another account's link: it marks nothing.
  ASSERT_TRUE(hub_->SaveDomainSettings(s, "0.0.0.0", 21));
  EXPECT_NE(Takes("dom/msgs/motd.txt").find("a link on its way belongs to another account"), std::string::npos);
}

}  // namespace
