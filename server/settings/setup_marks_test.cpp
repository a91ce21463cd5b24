#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "server/runtime/confined_open.h"
#include "server/settings/hub_test_fixture.h"

namespace {

// Domain 1's sign-on message lies in C:\dom\msgs, a folder no account's
// rules name: it was judged when it was set, and opens only where it lay.
class DomainFileMarkTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ASSERT_FALSE(drive_.path().empty());
    for (const char* name : {"c", "c/dom", "c/dom/msgs", "c/elsewhere"}) {
      ASSERT_EQ(::mkdir(drive_.File(name).c_str(), 0777), 0) << name;
    }
    std::ofstream(drive_.File("c/dom/msgs/motd.txt")) << "welcome\n";
    std::ofstream(drive_.File("c/elsewhere/motd.txt")) << "planted\n";
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + drive_.File("c")));
    Put(kThreeDomains);
    RSetupManager& hub = Hub();
    RDomainSettings s;
    ASSERT_TRUE(hub.LoadDomainSettings(s, 1));
    s.SignOn = kMotd;
    ASSERT_TRUE(hub.SaveDomainSettings(s, "0.0.0.0", 21));
  }
  void TearDown() override {
    plat::SetDriveTable(plat::DriveTable::FromEnvironment());
    HubTest::TearDown();
  }

  // What the domain's sign-on open reads, or why it failed.
  std::string Read() {
    RConfinedResult result;
    const RConfinement where = RConfinement::Marked(hub_->LoadedMark(1, kMotd));
    plat::FileHandle file = OpenConfined(kMotd, where, plat::GENERIC_READ, plat::FILE_SHARE_READ,
                                         plat::OPEN_EXISTING, 0, result);
    if (file == nullptr) return "not opened: " + ConfinedFailureText(result, where);
    char text[64] = {};
    plat::DWORD got = 0;
    const bool read = plat::ReadFile(file, text, sizeof text - 1, &got);
    plat::CloseHandle(file);
    return read ? std::string(text, got) : "unread";
  }

  static constexpr const char* kMotd = "C:\\dom\\msgs\\motd.txt";
  plat::TestFolder drive_;
};

TEST_F(DomainFileMarkTest, AMessageOpensOnlyInTheFolderItLayInWhenAccepted) {
  EXPECT_EQ(Read(), "welcome\n") << "no account's rules need to hold it";
  // Its folder replaced by a link another account made: nothing opens.
  ASSERT_EQ(::rename(drive_.File("c/dom/msgs").c_str(), drive_.File("c/dom/msgs.was").c_str()), 0);
  ASSERT_EQ(::symlink(drive_.File("c/elsewhere").c_str(), drive_.File("c/dom/msgs").c_str()), 0);
  if (::geteuid() == 0) ASSERT_EQ(::lchown(drive_.File("c/dom/msgs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(Read(), "not opened: it leads outside the folder it was set in");
  // Loaded again, the mark is kept, and taken anew only when accepted again.
  hub_->ReloadAccounts();
  EXPECT_EQ(Read(), "not opened: it leads outside the folder it was set in");
  if (::geteuid() != 0) return;
  RDomainSettings s;
  ASSERT_TRUE(hub_->LoadDomainSettings(s, 1));
  ASSERT_TRUE(hub_->SaveDomainSettings(s, "0.0.0.0", 21));
  EXPECT_NE(Read().find("not opened: a link on its way belongs to another account"), std::string::npos)
      << "accepted again through another account's link, it is not taken";
}

}  // namespace
