#include "platform/trusted_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/service_host.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

constexpr uid_t kOther = 65534;  // an account that is neither root nor ours

bool Root() { return ::geteuid() == 0; }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-2);
}

// What another account can leave at a name in a folder it may write, and
// whether a file opened there is taken for an expected owner.
TEST(TrustedFileTest, TakesOnlyARegularFileWithOneNameOfAnExpectedOwner) {
  TestFolder folder;
  const std::string root = folder.File("root-file");  // stands for a file root keeps elsewhere
  WriteTestFile(root, "ROOT TEXT\n");
  ::chmod(root.c_str(), 0644);
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
    uid_t expected;
    int error;  // 0: taken
    bool needsRoot;
  } cases[] = {
      {"our own file", [](const std::string& p) { WriteTestFile(p, "[GLOBAL]\n"); }, kNoOtherOwner, 0, false},
      {"nothing", [](const std::string&) {}, kNoOtherOwner, ENOENT, false},
      {"a link to root's file", [&](const std::string& p) { ASSERT_EQ(::symlink(root.c_str(), p.c_str()), 0); },
       kNoOtherOwner, ELOOP, false},
      {"a link, the account expected", [&](const std::string& p) { ASSERT_EQ(::symlink(root.c_str(), p.c_str()), 0); },
       kOther, ELOOP, false},
      {"a second name of root's file", [&](const std::string& p) { ASSERT_EQ(::link(root.c_str(), p.c_str()), 0); },
       kOther, EMLINK, false},
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, kNoOtherOwner, EISDIR,
       false},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, kNoOtherOwner, EISDIR, false},
      {"the account's file, not expected",
       [](const std::string& p) {
         WriteTestFile(p, "[GLOBAL]\n");
         ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0);
       },
       kNoOtherOwner, EPERM, true},
      {"the account's file, expected",
       [](const std::string& p) {
         WriteTestFile(p, "[GLOBAL]\n");
         ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0);
       },
       kOther, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !Root()) continue;
    const std::string name = folder.File("planted");
    c.plant(name);
    std::string text;
    errno = 0;
    const bool read = ReadTrustedFile(name, c.expected, &text);
    EXPECT_EQ(read, c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    if (c.error == 0) {
      EXPECT_EQ(text, "[GLOBAL]\n");
    }
    EXPECT_EQ(IsTrustedName(name, c.expected), c.error == 0 || c.error == ENOENT);

    // Narrowing goes through the opened file only: root's file keeps its mode.
    if (c.error == 0) ::chmod(name.c_str(), 0644);
    EXPECT_EQ(KeepTrustedFileOwnerOnly(name, c.expected), c.error == 0 || c.error == ENOENT);
    if (c.error == 0) {
      EXPECT_EQ(ModeOf(name), 0600u);
    }
    EXPECT_EQ(ModeOf(root), 0644u);

    // A write replaces only a file it may take, and never the link's target.
    const bool written = WriteTrustedProfileChanges({{"GLOBAL", "Key", "Value"}}, name.c_str(), c.expected);
    EXPECT_EQ(written, c.error == 0 || c.error == ENOENT);
    EXPECT_EQ(ReadTestFile(root), "ROOT TEXT\n");
    if (written) {
      EXPECT_EQ(ModeOf(name), 0600u);
      EXPECT_NE(ReadTrustedProfile(name.c_str(), c.expected).text().find("Key=Value"), std::string::npos);
      EXPECT_EQ(OwnerOf(name), c.expected == kNoOtherOwner ? ::geteuid() : c.expected) << "the owner stays";
    }
    ::rmdir(name.c_str());
    ::unlink(name.c_str());
  }
}

// Every way root takes a file as its own follows one rule: reading it
// (OpenTrustedFile), judging it to load (IsStrictlyOwnFile), replacing it
// (ReplaceNameLocked) and handing it to a service's account (MoveFile).
// What another account can leave at the name in a sticky shared folder is
// refused by all four alike; each function's own owner passes.
TEST(TrustedFileTest, OneRuleForEveryWayRootTakesAFile) {
  if (!Root()) GTEST_SKIP() << "needs root to plant files of other accounts";
  constexpr uid_t kStranger = 65533;
  TestFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
  TestFolder elsewhere;
  const AccountIds account{kOther, kOther, "nogroup"};
  const struct {
    const char* what;
    std::function<void(const std::string& name, const std::string& decoy)> plant;
    int error;  // 0: taken
  } cases[] = {
      {"the file of the expected owner", [](const std::string& n, const std::string&) { WriteTestFile(n, "old\n"); },
       0},
      {"a link", [](const std::string& n, const std::string& d) { ASSERT_EQ(::symlink(d.c_str(), n.c_str()), 0); },
       ELOOP},
      {"a second name", [](const std::string& n, const std::string& d) { ASSERT_EQ(::link(d.c_str(), n.c_str()), 0); },
       EMLINK},
      {"a file of another account",
       [&](const std::string& n, const std::string&) {
         WriteTestFile(n, "theirs\n");
         ASSERT_EQ(::chown(n.c_str(), kStranger, kStranger), 0);
       },
       EPERM},
      {"a FIFO", [](const std::string& n, const std::string&) { ASSERT_EQ(::mkfifo(n.c_str(), 0666), 0); }, EISDIR},
      {"a folder another account may write",
       [](const std::string& n, const std::string&) {
         ASSERT_EQ(::mkdir(n.c_str(), 0777), 0);
         ASSERT_EQ(::chmod(n.c_str(), 0777), 0);
         ASSERT_EQ(::chown(n.c_str(), kOther, kOther), 0);
       },
       EISDIR},
  };
  // Each way, with the owner whose file it takes.
  const struct {
    const char* way;
    uid_t own;
    std::function<bool(const std::string& name, int* error)> take;
  } ways[] = {
      {"OpenTrustedFile", 0,
       [](const std::string& n, int* error) {
         const int fd = OpenTrustedFile(n, O_RDONLY, kNoOtherOwner);
         *error = fd < 0 ? errno : 0;
         if (fd >= 0) ::close(fd);
         return fd >= 0;
       }},
      {"IsStrictlyOwnFile", 0,
       [](const std::string& n, int*) {
         bool exists = false;
         std::string why;
         const bool taken = IsStrictlyOwnFile(n, &exists, &why) && exists;
         EXPECT_EQ(why.empty(), taken) << why;
         return taken;
       }},
      {"ReplaceNameLocked", 0,
       [](const std::string& n, int* error) {
         const bool taken = file_internal::ReplaceNameLocked(n, "new\n");
         *error = taken ? 0 : errno;
         return taken;
       }},
      {"MoveFile", kOther,
       [&](const std::string& n, int*) {
         const std::string to = elsewhere.File("moved");
         std::string why;
         const bool taken = SystemServiceHost().MoveFile(n, to, "", account, &why) == ServiceHost::Handover::kDone;
         EXPECT_EQ(why.empty(), taken) << why;
         ::unlink(to.c_str());
         return taken;
       }},
  };
  for (const auto& way : ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.way) + ": " + c.what);
      const std::string decoy = elsewhere.File("decoy");
      WriteTestFile(decoy, "DECOY\n");
      ASSERT_EQ(::chown(decoy.c_str(), way.own, way.own), 0);
      const std::string name = folder.File("VeltoStartUpLog.txt");
      c.plant(name, decoy);
      if (c.error == 0) {
        ASSERT_EQ(::chown(name.c_str(), way.own, way.own), 0);
      }
      int error = -1;
      EXPECT_EQ(way.take(name, &error), c.error == 0);
      if (error != -1) {
        EXPECT_EQ(error, c.error) << std::strerror(error);
      }
      EXPECT_EQ(ReadTestFile(decoy), "DECOY\n");
      ::rmdir(name.c_str());
      ::unlink(name.c_str());
      ::unlink(decoy.c_str());
    }
  }
}

// A new file written into a folder of the expected account is that
// account's, so that the service can read what root writes for it.
TEST(TrustedFileTest, ANewFileInTheAccountsFolderIsTheAccounts) {
  if (!Root()) GTEST_SKIP() << "needs root to give a folder to another account";
  TestFolder folder;
  const std::string state = folder.File("state");
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(::chown(state.c_str(), kOther, kOther), 0);
  const std::string ini = state + "/VeltoDaemon.ini";
  ASSERT_TRUE(WriteTrustedProfileChanges({{"GLOBAL", "LocalSetupPortNo", "7"}}, ini.c_str(), kOther));
  EXPECT_EQ(OwnerOf(ini), kOther);
  EXPECT_EQ(ModeOf(ini), 0600u);
}

// The account swaps a link in after the file was taken and before it is
// replaced: the rename replaces the link; its target is never written.
TEST(TrustedFileTest, ALinkSwappedInBeforeTheRenameIsReplaced) {
  TestFolder folder;
  const std::string root = folder.File("root-file");
  WriteTestFile(root, "ROOT TEXT\n");
  ::chmod(root.c_str(), 0644);
  const std::string name = folder.File("VeltoDaemon.ini");
  WriteTestFile(name, "[GLOBAL]\n");
  file_internal::BeforeNextRenameForTest([&] {
    ::unlink(name.c_str());
    ASSERT_EQ(::symlink(root.c_str(), name.c_str()), 0);
  });
  ASSERT_TRUE(WriteTrustedProfileChanges({{"GLOBAL", "Key", "Value"}}, name.c_str(), kNoOtherOwner));
  EXPECT_EQ(ReadTestFile(root), "ROOT TEXT\n");
  EXPECT_EQ(ModeOf(root), 0644u);
  struct stat st {};
  ASSERT_EQ(::lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadTestFile(name), "[GLOBAL]\nKey=Value\n");
}

// Which folders and programs may be trusted not to change under us.
TEST(TrustedFileTest, FoldersAndProgramsThatOnlyRootOrWeMayChange) {
  TestFolder folder;
  const std::string top = folder.File("top");
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  const struct {
    const char* what;
    mode_t topMode;
    uid_t topOwner;  // -1: ours
    mode_t programMode;
    uid_t programOwner;
    bool linked;  // the program is reached through a link of ours
    bool folderTrusted;
    bool programTrusted;
  } cases[] = {
      {"ours, closed", 0755, kNoOtherOwner, 0755, kNoOtherOwner, false, true, true},
      {"reached through our link", 0755, kNoOtherOwner, 0755, kNoOtherOwner, true, true, true},
      {"group-writable program", 0755, kNoOtherOwner, 0775, kNoOtherOwner, false, true, false},
      {"group-writable folder", 0775, kNoOtherOwner, 0755, kNoOtherOwner, false, false, false},
      {"sticky folder open to all", 01777, kNoOtherOwner, 0755, kNoOtherOwner, false, false, false},
      {"shared as an earlier install left it", 01775, kNoOtherOwner, 0755, kNoOtherOwner, false, false, false},
      {"the account's program", 0755, kNoOtherOwner, 0755, kOther, false, true, false},
      {"the account's program through our link", 0755, kNoOtherOwner, 0755, kOther, true, true, false},
      {"the account's folder", 0755, kOther, 0755, kNoOtherOwner, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.topOwner != kNoOtherOwner || c.programOwner != kNoOtherOwner) && !Root()) continue;
    ASSERT_EQ(::chmod(top.c_str(), c.topMode), 0);
    ASSERT_EQ(::chown(top.c_str(), c.topOwner, static_cast<gid_t>(-1)), 0);
    const std::string program = top + "/VeltoTray";
    WriteTestFile(program, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(program.c_str(), c.programMode), 0);
    ASSERT_EQ(::chown(program.c_str(), c.programOwner, static_cast<gid_t>(-1)), 0);
    const std::string link = folder.File("link");
    if (c.linked) {
      ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
    }
    std::string why;
    EXPECT_EQ(IsTrustedFolder(top, &why), c.folderTrusted) << why;
    EXPECT_EQ(IsTrustedProgram(c.linked ? link : program, &why), c.programTrusted) << why;
    if (!c.programTrusted) {
      EXPECT_FALSE(why.empty());
    }
    ::unlink(link.c_str());
    ::unlink(program.c_str());
    ASSERT_EQ(::chown(top.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }
  // Above the last folder, a sticky one open to all (as /tmp) does not
  // matter: nobody else may move the folder of ours in it.
  ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
  ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  EXPECT_TRUE(IsTrustedFolder(top));
  EXPECT_FALSE(IsTrustedFolder(folder.path()));
}

// The way to a file that root takes as its own: what another account can
// do to a name, a folder or a link on it, and who may own the last folder
// and the file.
TEST(TrustedFileTest, ATrustedWayHasNoNameAnotherAccountCouldChange) {
  TestFolder folder;
  const std::string top = folder.File("top");
  const std::string decoy = folder.File("decoy");
  WriteTestFile(decoy, "ROOT TEXT\n");
  ::chmod(decoy.c_str(), 0644);
  const auto own = [](const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
    if (mode != 0) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
  };
  const auto file = [&](const std::string& p, uid_t owner, mode_t mode) {
    WriteTestFile(p, "[GLOBAL]\n");
    own(p, owner, mode);
  };
  const uid_t us = ::geteuid();
  const struct {
    const char* what;
    std::function<void()> plant;  // under top (root's 0755, with sub, root's 0755)
    const char* name;             // the file, under top
    uid_t owner;                  // the one other owner allowed, or kNoOtherOwner
    bool way;                     // IsTrustedWay
    bool exists;
    bool strict;                  // IsStrictlyOwnFile
    const char* why;              // in the reason, when refused
    bool needsRoot;
  } cases[] = {
      {"our file", [&] { file(top + "/sub/f", us, 0644); }, "sub/f", kNoOtherOwner, true, true, true, "", false},
      {"nothing there yet", [] {}, "sub/f", kNoOtherOwner, true, false, true, "", false},
      {"no folder there yet", [] {}, "none/f", kNoOtherOwner, true, false, true, "", false},
      {"a file others may write", [&] { file(top + "/sub/f", us, 0666); }, "sub/f", kNoOtherOwner, true, true,
       false, "may be written by other accounts", false},
      {"a second name of our file", [&] { ASSERT_EQ(::link(decoy.c_str(), (top + "/sub/f").c_str()), 0); },
       "sub/f", kNoOtherOwner, true, true, false, "other names (hard links)", false},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo((top + "/sub/f").c_str(), 0600), 0); }, "sub/f", kNoOtherOwner,
       true, true, false, "not a regular file", false},
      {"a link at the name", [&] { ASSERT_EQ(::symlink(decoy.c_str(), (top + "/sub/f").c_str()), 0); }, "sub/f",
       kNoOtherOwner, false, false, false, "sub/f is a symbolic link", false},
      {"a dangling link at the name", [&] { ASSERT_EQ(::symlink("nothing", (top + "/sub/f").c_str()), 0); },
       "sub/f", kNoOtherOwner, false, false, false, "sub/f is a symbolic link", false},
      {"a link on the way", [&] {
         ASSERT_EQ(::symlink((top + "/sub").c_str(), (top + "/via").c_str()), 0);
         file(top + "/sub/f", us, 0644);
       },
       "via/f", kNoOtherOwner, false, false, false, "via is a symbolic link", false},
      {"up a folder", [&] { file(top + "/f", us, 0644); }, "sub/../f", kNoOtherOwner, false, false, false,
       "goes up a folder", false},
      {"a folder the group may write", [&] { own(top + "/sub", us, 0775); }, "sub/f", kNoOtherOwner, false, false,
       false, "sub may be written by other accounts", false},
      {"a sticky folder open to all above ours", [&] {
         own(top, us, 01777);
         file(top + "/sub/f", us, 0644);
       },
       "sub/f", kNoOtherOwner, true, true, true, "", false},
      {"our file in a sticky folder open to all", [&] {
         own(top + "/sub", us, 01777);
         file(top + "/sub/f", us, 0644);
       },
       "sub/f", kNoOtherOwner, true, true, true, "", false},
      {"nothing yet in a sticky folder open to all", [&] { own(top + "/sub", us, 01777); }, "sub/f", kNoOtherOwner,
       false, false, false, "sub/f is not there yet", false},
      {"the account's file", [&] { file(top + "/sub/f", kOther, 0600); }, "sub/f", kNoOtherOwner, true, true, false,
       "sub/f belongs to another account (uid 65534)", true},
      {"the account's file in a sticky folder", [&] {
         own(top + "/sub", us, 01777);
         file(top + "/sub/f", kOther, 0600);
       },
       "sub/f", kNoOtherOwner, false, false, false, "sub/f belongs to another account (uid 65534)", true},
      {"the account's folder", [&] {
         own(top + "/sub", kOther, 0700);
         file(top + "/sub/f", us, 0600);
       },
       "sub/f", kNoOtherOwner, false, false, false, "sub belongs to another account (uid 65534)", true},
      {"the account's folder, its owner allowed", [&] {
         own(top + "/sub", kOther, 0700);
         file(top + "/sub/f", kOther, 0600);
       },
       "sub/f", kOther, true, true, false, "sub belongs to another account (uid 65534)", true},
      {"the account's folder above the last, its owner allowed", [&] {
         ASSERT_EQ(::mkdir((top + "/sub/deeper").c_str(), 0755), 0);
         own(top + "/sub", kOther, 0755);
       },
       "sub/deeper/f", kOther, false, false, false, "sub belongs to another account (uid 65534)", true},
      {"the account's folder in a sticky folder", [&] {
         own(top, us, 01777);
         own(top + "/sub", kOther, 0755);
       },
       "sub/f", kNoOtherOwner, false, false, false, "sub belongs to another account (uid 65534)", true},
      {"the account's link on the way", [&] {
         ASSERT_EQ(::symlink((top + "/sub").c_str(), (top + "/via").c_str()), 0);
         own(top + "/via", kOther, 0);
       },
       "via/f", kNoOtherOwner, false, false, false, "via is a symbolic link", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !Root()) continue;
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top + "/sub").c_str(), 0755), 0);
    c.plant();
    const std::string path = top + "/" + c.name;
    bool exists = !c.exists;
    std::string why;
    EXPECT_EQ(IsTrustedWay(path, c.owner, &exists, &why), c.way) << why;
    if (c.way) {
      EXPECT_EQ(exists, c.exists);
    }
    why.clear();
    EXPECT_EQ(IsStrictlyOwnFile(path, &exists, &why), c.strict) << why;
    if (!c.strict) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(ReadTestFile(decoy), "ROOT TEXT\n");
    EXPECT_EQ(ModeOf(decoy), 0644u);
    ASSERT_EQ(std::system(("rm -rf '" + top + "'").c_str()), 0);
  }
}

TEST(TrustedFileTest, OwnConfigFolderIsMadeOwnerOnly) {
  TestFolder folder;
  ::setenv("XDG_CONFIG_HOME", folder.File("config").c_str(), 1);
  std::string why;
  const std::string made = OwnConfigFolder("velto", &why);
  EXPECT_EQ(made, folder.File("config/velto")) << why;
  EXPECT_EQ(ModeOf(made), 0700u);
  ASSERT_EQ(::chmod(made.c_str(), 0777), 0);
  EXPECT_EQ(OwnConfigFolder("velto", &why), "") << "others may write it now";
  EXPECT_NE(why.find("may be written by other accounts"), std::string::npos) << why;
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace plat
