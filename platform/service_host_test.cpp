#include "platform/service_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/test_folder.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// The machine's own steps on files of a temporary folder. Root hands them
// to uid 65534; anyone else to itself, which shows the same checks.
class SystemHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    if (geteuid() == 0) {
      account_ = {65534, 65534, "nogroup"};
    } else {
      account_ = {geteuid(), getegid(), ""};
    }
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), 0644);
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
  }

  TestFolder folder_;
  const std::string& root_ = folder_.path();
  AccountIds account_;
  ServiceHost& host_ = SystemServiceHost();
};

TEST_F(SystemHostTest, GivesOnlyAPlainFileOwnerOnly) {
  const std::string settings = Write("VeltoDaemon.ini", "[GLOBAL]\n");
  const std::string outside = Write("outside", "not the service's");
  const std::string shared = Write("shared", "also elsewhere");
  fs::create_hard_link(shared, root_ + "/hardlink");
  fs::create_symlink(outside, root_ + "/symlink");
  ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0600), 0);
  fs::create_directory(root_ + "/folder");

  std::string error;
  EXPECT_EQ(host_.GiveFile(settings, account_, &error), ServiceHost::Handover::kDone) << error;
  EXPECT_EQ(Stat(settings).st_uid, account_.uid);
  EXPECT_EQ(Stat(settings).st_gid, account_.gid);
  EXPECT_EQ(Stat(settings).st_mode & 07777, 0600u);
  EXPECT_EQ(host_.GiveFile(root_ + "/missing", account_, &error), ServiceHost::Handover::kAbsent);

  // A name planted where a file is expected leads nowhere.
  for (const char* name : {"symlink", "hardlink", "fifo", "folder"}) {
    error.clear();
    EXPECT_EQ(host_.GiveFile(root_ + "/" + name, account_, &error), ServiceHost::Handover::kFailed) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  EXPECT_EQ(Stat(outside).st_mode & 07777, 0644u) << "the link's target is left alone";
  EXPECT_EQ(Stat(outside).st_uid, geteuid());
  EXPECT_EQ(Stat(shared).st_mode & 07777, 0644u);
  EXPECT_EQ(Read(outside), "not the service's");
}

TEST_F(SystemHostTest, SharesAFolderWithTheGroupStickyAndKeepsItsOwner) {
  const std::string folder = root_ + "/program";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0755);
  std::string error;
  ASSERT_TRUE(host_.ShareFolder(folder, account_.gid, &error)) << error;
  const struct stat st = Stat(folder);
  EXPECT_EQ(st.st_mode & 07777, 01775u);
  EXPECT_EQ(st.st_gid, account_.gid);
  EXPECT_EQ(st.st_uid, geteuid());

  fs::create_directory_symlink(folder, root_ + "/link");
  EXPECT_FALSE(host_.ShareFolder(root_ + "/link", account_.gid, &error));
  EXPECT_FALSE(host_.ShareFolder(root_ + "/none", account_.gid, &error));
}

TEST_F(SystemHostTest, MakesTheAccountsFolderOwnerOnlyButNotThroughALink) {
  std::string error;
  const std::string logs = root_ + "/logs";
  ASSERT_TRUE(host_.MakeAccountFolder(logs, account_, &error)) << error;
  EXPECT_EQ(Stat(logs).st_uid, account_.uid);
  EXPECT_EQ(Stat(logs).st_mode & 07777, 0700u);
  chmod(logs.c_str(), 0755);
  ASSERT_TRUE(host_.MakeAccountFolder(logs, account_, &error)) << "made again: " << error;
  EXPECT_EQ(Stat(logs).st_mode & 07777, 0700u);

  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directory(elsewhere);
  chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, root_ + "/linked");
  EXPECT_FALSE(host_.MakeAccountFolder(root_ + "/linked", account_, &error));
  EXPECT_EQ(Stat(elsewhere).st_mode & 07777, 0755u);
  EXPECT_EQ(Stat(elsewhere).st_uid, geteuid());
}

TEST_F(SystemHostTest, FindsAccountsByName) {
  AccountIds ids;
  ASSERT_TRUE(host_.FindAccount("root", &ids));
  EXPECT_EQ(ids.uid, 0u);
  EXPECT_EQ(ids.group, "root");
  EXPECT_FALSE(host_.FindAccount("velto-no-such-account", &ids));
}

}  // namespace
}  // namespace plat
