/*
 * Runs the real system host on a temporary folder and checks what changes hands, what is refused
 * and what stays untouched. Each test plants files, links or folders, calls a host step and
 * compares its result, and where it matters the error text, owner and mode. The larger tests walk
 * tables of cases. Run as root, files really pass between different owners; without root the
 * account is the runner itself, so some cases expect another result and some tests are skipped.
 */
#include "platform/service_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/test_folder.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// The machine's own steps on files of a temporary folder. Root hands them
// to uid 65534; anyone else to itself, which shows most of the same checks.
class SystemHostTest : public ::testing::Test {
 protected:
  // Without root, chown to another account is refused, so the account is the runner itself. The
  // group name can stay empty, since the steps tested with account_ go by the numbers.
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
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // anything reads it.
    std::ofstream(path) << text;
    // Sets the mode whatever the umask is, so the later checks for 0644 compare with a known
    // start.
    chmod(path.c_str(), 0644);
    return path;
  }
  // A file of the owner (its group the same number) with the text.
  void Plant(const std::string& path, const std::string& text, uid_t owner) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0644);
    // Without root the owner is ignored and the file stays the runner's, which is why several
    // cases choose their expected result by geteuid().
    if (geteuid() == 0) {
      // An owner of 12345 gives 12345:12345, while the account gets its own group. A failed ASSERT
      // leaves only this helper, not the calling test.
      ASSERT_EQ(chown(path.c_str(), owner, owner == account_.uid ? account_.gid : owner), 0);
    }
  }
  // A missing file reads as empty text; the comparisons of before and after count on that for
  // names that do not exist.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    // lstat, so a link shows its own owner and mode rather than its target's.
    lstat(path.c_str(), &st);
    return st;
  }

  TestFolder folder_;
  // Members are initialised in the order declared, so folder_ must stay above this line.
  const std::string& root_ = folder_.path();
  AccountIds account_;
  ServiceHost& host_ = SystemServiceHost();
};

TEST_F(SystemHostTest, MovesOnlyAPlainFileOfTheAccountOrRootAndReplacesNothing) {
  const std::string state = root_ + "/state";
  fs::create_directory(state);
  const std::string outside = Write("outside", "not the service's");
  const std::string shared = Write("shared", "also elsewhere");
  // Names planted in the state folder before the move.
  const std::string kept = root_ + "/state/kept.ini";
  // Sits where the kept.ini case wants to move its file, so a move that replaced it would change
  // this text.
  std::ofstream(kept) << "already here";
  // A move that wrote through this link would alter outside, which the end of the test checks.
  fs::create_symlink(outside, state + "/planted-link.ini");

  struct Case {
    const char* name;
    // Called with the path the file is to be moved from.
    std::function<void(const std::string& path)> plant;  // null: nothing there
    ServiceHost::Handover result;
    const char* why;  // in the error
    bool aside = false;  // root's file is to be set aside
  } cases[] = {
      {"account.ini", [&](const std::string& p) { Plant(p, "[GLOBAL]\n", account_.uid); },
       ServiceHost::Handover::kDone, ""},
      // Root's data is not the account's to have, wherever it lies.
      {"root.ini", [&](const std::string& p) { Plant(p, "root's\n", 0); },
       geteuid() == 0 ? ServiceHost::Handover::kRootsLeft : ServiceHost::Handover::kDone, ""},
      // From a folder root alone writes, root's file goes as a copy and
      // stays whole under its aside name.
      {"root-aside.ini", [&](const std::string& p) { Plant(p, "root's settings\n", 0); },
       geteuid() == 0 ? ServiceHost::Handover::kRootsSetAside : ServiceHost::Handover::kDone, "", true},
      {"aside-taken.ini",
       [&](const std::string& p) {
         Plant(p, "root's settings\n", 0);
         // The aside name is taken beforehand. For root the move must fail and leave this text;
         // without root the file is not root's, so the aside name plays no part and the move
         // succeeds.
         Plant(p + ".aside", "planted\n", account_.uid);
       },
       geteuid() == 0 ? ServiceHost::Handover::kFailed : ServiceHost::Handover::kDone,
       geteuid() == 0 ? "aside-taken.ini.aside is there already and is not replaced" : "", true},
      {"missing.ini", nullptr, ServiceHost::Handover::kAbsent, ""},
      {"symlink.ini", [&](const std::string& p) { fs::create_symlink(outside, p); },
       ServiceHost::Handover::kFailed, "symbolic link"},
      {"hardlink.ini", [&](const std::string& p) { fs::create_hard_link(shared, p); },
       ServiceHost::Handover::kFailed, "hard links"},
      {"fifo.ini", [&](const std::string& p) { mkfifo(p.c_str(), 0600); }, ServiceHost::Handover::kFailed,
       "not a regular file"},
      {"folder.ini", [&](const std::string& p) { fs::create_directory(p); }, ServiceHost::Handover::kFailed,
       "not a regular file"},
      {"foreign.ini", [&](const std::string& p) { Plant(p, "someone's\n", 12345); },
       ServiceHost::Handover::kFailed, "another account (uid 12345)"},
      {"kept.ini", [&](const std::string& p) { Plant(p, "beside the program\n", account_.uid); },
       ServiceHost::Handover::kFailed, "is there already and is not replaced"},
      {"planted-link.ini", [&](const std::string& p) { Plant(p, "beside the program\n", account_.uid); },
       ServiceHost::Handover::kFailed, "is there already and is not replaced"},
  };
  // A null function means that nothing is planted, as for missing.ini.
  for (const Case& c : cases) {
    if (c.plant != nullptr) c.plant(root_ + "/" + c.name);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can make a file of another account.
    if (geteuid() != 0 && c.name == std::string("foreign.ini")) continue;
    const std::string from = root_ + "/" + c.name;
    const std::string to = state + "/" + c.name;
    // Looks at the name itself and lets only plain files be read: opening the FIFO for reading
    // would block until a writer came.
    const bool plainBefore = fs::is_regular_file(fs::symlink_status(from));
    const std::string text = plainBefore ? Read(from) : "";
    // True for kept.ini and planted-link.ini, whose names are planted in the state folder, and
    // false for the others. A link counts as present whatever it leads to.
    const bool takenBefore = fs::exists(fs::symlink_status(to));
    const std::string aside = c.aside ? from + ".aside" : "";
    const std::string asideBefore = c.aside && fs::exists(aside) ? Read(aside) : "";
    std::string error;
    EXPECT_EQ(host_.MoveFile(from, to, aside, account_, &error), c.result) << error;
    // An empty text is found in every string, so cases with no expected message pass here.
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    if (c.result == ServiceHost::Handover::kRootsSetAside) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
      EXPECT_EQ(Read(aside), text) << "root's file, whole";
      EXPECT_EQ(Stat(aside).st_uid, 0u);
      // Renaming leaves owner and mode alone, so root's file still has the planted 0644 while the
      // copy at to has 0600.
      EXPECT_EQ(Stat(aside).st_mode & 07777, 0644u);
      EXPECT_EQ(Read(to), text);
      EXPECT_EQ(Stat(to).st_uid, account_.uid);
      EXPECT_EQ(Stat(to).st_mode & 07777, 0600u);
    } else if (c.result == ServiceHost::Handover::kDone) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
      EXPECT_EQ(Read(to), text);
      EXPECT_EQ(Stat(to).st_uid, account_.uid);
      EXPECT_EQ(Stat(to).st_gid, account_.gid);
      EXPECT_EQ(Stat(to).st_mode & 07777, 0600u);
    } else {
      // A refusal must neither leave a half-made copy nor remove what was there: absent before
      // means absent after, and taken stays taken.
      EXPECT_EQ(fs::exists(fs::symlink_status(to)), takenBefore) << "nothing made in the state folder";
      if (plainBefore) {
        EXPECT_EQ(Read(from), text) << "left where it was";
      }
      // Reached with an aside name when root runs aside-taken.ini, whose planted text must
      // survive.
      if (c.aside) {
        EXPECT_EQ(Read(aside), asideBefore) << "an aside name is never replaced";
      }
    }
  }
  EXPECT_EQ(Read(kept), "already here");
  EXPECT_EQ(Read(outside), "not the service's") << "no link's target is written";
  EXPECT_EQ(Stat(outside).st_mode & 07777, 0644u);
  // Had a chown followed one of the links, outside would now belong to the account when root runs
  // the test.
  EXPECT_EQ(Stat(outside).st_uid, geteuid());
  // A mode set through the second name hardlink.ini would show here as 0600, since both names
  // share one file.
  EXPECT_EQ(Stat(shared).st_mode & 07777, 0644u);
}

TEST_F(SystemHostTest, GivesAFolderTheAccountMayWriteBackToRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to root";
  using Reclaim = ServiceHost::Reclaim;
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
    // The exact bits given to the folder, with the sticky bit as the leading 1 in 01775.
    mode_t mode;
    Reclaim result;
    const char* said;  // for a folder left open to others
  } cases[] = {
      {"as the earlier install left it", 0, account_.gid, 01775, Reclaim::kReclaimed, ""},
      {"group-writable only", 0, account_.gid, 0775, Reclaim::kReclaimed, ""},
      {"sticky only", 0, account_.gid, 01755, Reclaim::kReclaimed, ""},
      {"the account's own", account_.uid, 0, 0755, Reclaim::kReclaimed, ""},
      {"root's already", 0, 0, 0755, Reclaim::kKept, ""},
      {"the account's group, read-only", 0, account_.gid, 0755, Reclaim::kKept, ""},
      // Not the account's: said, and left to the administrator.
      {"another group's", 0, 12345, 0775, Reclaim::kOpenToOthers, "program may be written by other accounts"},
      {"open to all", 0, 0, 0777, Reclaim::kOpenToOthers, "program may be written by other accounts"},
      {"another account's", 12345, 0, 0755, Reclaim::kOpenToOthers,
       "program belongs to another account (uid 12345)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root_ + "/program";
    // Starts afresh, so owner and mode of the case before do not carry over.
    fs::remove_all(folder);
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), c.uid, c.gid), 0);
    // The mode from create_directory depends on the umask, so the exact bits are set here.
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    std::string text;
    EXPECT_EQ(host_.ReclaimFolder(folder, account_, &text), c.result) << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    const struct stat st = Stat(folder);
    if (c.result == Reclaim::kReclaimed) {
      // Whatever let the account write, the outcome is the same: 0:12345-style ownership does not
      // survive and 01775 becomes 0755 under 0:0.
      EXPECT_EQ(std::make_tuple(st.st_uid, st.st_gid, st.st_mode & 07777), std::make_tuple(0u, 0u, 0755u));
    } else {
      // A folder that is kept or only reported must be untouched: one planted as 0:12345 with 0775
      // still has just that.
      EXPECT_EQ(std::make_tuple(st.st_uid, st.st_gid, st.st_mode & 07777),
                std::make_tuple(c.uid, c.gid, static_cast<unsigned>(c.mode)));
    }
  }

  // A link planted in place of the folder leads nowhere.
  const std::string elsewhere = root_ + "/elsewhere";
  // Gets the owner, group and mode of the first reclaimed case, so following the link would
  // succeed and turn 01775 into 0755. The unchanged mode shows that the link was refused.
  fs::create_directory(elsewhere);
  ASSERT_EQ(chown(elsewhere.c_str(), 0, account_.gid), 0);
  ASSERT_EQ(chmod(elsewhere.c_str(), 01775), 0);
  fs::create_directory_symlink(elsewhere, root_ + "/link");
  std::string error;
  EXPECT_EQ(host_.ReclaimFolder(root_ + "/link", account_, &error), Reclaim::kFailed);
  EXPECT_EQ(Stat(elsewhere).st_mode & 07777, 01775u);
  // A missing folder is a failure, not something to create.
  EXPECT_EQ(host_.ReclaimFolder(root_ + "/none", account_, &error), Reclaim::kFailed);
}

// Root's set-aside file takes its name again only as root's own plain file
// with one name, never over a file there; the account's copy goes unless
// the caller keeps it.
TEST_F(SystemHostTest, PutsBackOnlyRootsPlainSetAsideFileAndReplacesNothing) {
  const std::string original = root_ + "/VeltoDaemon.ini";
  const std::string aside = original + ".before-service";
  const std::string copy = root_ + "/state-copy.ini";
  const struct {
    const char* what;
    std::function<void()> plant;  // at aside (and original)
    // When set, the call passes an empty copy name, which tells PutBack to leave the copy alone.
    bool keepCopy;
    // The expected return value, and with it whether root's file has its first name again.
    bool back;
    const char* said;  // in *error
  } cases[] = {
      {"root's file", [&] { Plant(aside, "root's", geteuid()); }, false, true, ""},
      {"the copy kept", [&] { Plant(aside, "root's", geteuid()); }, true, true, ""},
      {"a file at the name",
       [&] {
         Plant(aside, "root's", geteuid());
         Plant(original, "made meanwhile", geteuid());
       },
       false, false, " exists"},
      {"a link", [&] { fs::create_symlink("/etc/passwd", aside); }, false, false, "not root's own plain file"},
      {"a second name",
       [&] {
         Plant(aside, "root's", geteuid());
         // The second name raises the link count to 2, which is enough to refuse the file although
         // owner and kind are right.
         fs::create_hard_link(aside, root_ + "/other-name");
       },
       false, false, "not root's own plain file"},
      {"another account's", [&] { Plant(aside, "theirs", 65534); }, false, geteuid() != 0, ""},
      {"nothing", [] {}, false, false, "not root's own plain file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // fs::remove takes a link itself and not its target, and a missing name is no error, so each
    // case starts with none of the four names.
    for (const std::string& path : {original, aside, copy, root_ + "/other-name"}) fs::remove(path);
    Plant(copy, "the account's", account_.uid);
    c.plant();
    // What original held before the call: made meanwhile where the name was taken, empty where
    // there was nothing.
    const std::string had = fs::is_symlink(aside) ? "" : Read(original);
    std::string error;
    EXPECT_EQ(host_.PutBack(original, aside, c.keepCopy ? "" : copy, &error), c.back) << error;
    // Without root, Plant leaves the file with the runner and the put-back succeeds, so this
    // message cannot stand in the table and is checked for root alone.
    if (geteuid() == 0 && std::string(c.what) == "another account's") {
      EXPECT_NE(error.find("not root's own plain file"), std::string::npos) << error;
    }
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    if (c.back) {
      EXPECT_EQ(Read(original), std::string(c.what) == "another account's" ? "theirs" : "root's");
      EXPECT_FALSE(fs::exists(aside));
      // The copy must be gone exactly when its name was passed.
      EXPECT_EQ(fs::exists(copy), c.keepCopy);
    } else {
      EXPECT_EQ(Read(original), had) << "nothing replaced";
      EXPECT_TRUE(fs::exists(copy)) << "the copy stays while root's file is not back";
      if (fs::is_symlink(aside)) {
        // Renaming the link itself would have put it at original, so that name must still be free.
        EXPECT_FALSE(fs::exists(original));
      }
    }
  }
}

TEST_F(SystemHostTest, NamesWhatTheAccountOwnsInAFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files of another account";
  const std::string folder = root_ + "/program";
  fs::create_directory(folder);
  Plant(folder + "/qt6.conf", "[Paths]\n", account_.uid);
  Plant(folder + "/VeltoAdmin", "root's\n", 0);
  // The link will belong to the account while its target is not the account's, so the listing
  // shows which of the two owners is asked.
  fs::create_symlink("/etc/passwd", folder + "/VeltoTray");
  // lchown changes the link; chown would reach through it to its target.
  ASSERT_EQ(lchown((folder + "/VeltoTray").c_str(), account_.uid, account_.gid), 0);
  // VeltoAdmin is root's and so left out. The order is by byte value, where the capital V comes
  // before q.
  const std::vector<std::string> owned = {"VeltoTray", "qt6.conf"};
  EXPECT_EQ(host_.OwnedNames(folder, account_), owned);
  // A folder that cannot be opened gives an empty list, the same as one with no matching names.
  EXPECT_TRUE(host_.OwnedNames(root_ + "/none", account_).empty());
}

TEST_F(SystemHostTest, MakesTheAccountsFolderOwnerOnlyButNotThroughALink) {
  std::string error;
  const std::string logs = root_ + "/logs";
  ASSERT_TRUE(host_.MakeAccountFolder(logs, account_, &error)) << error;
  EXPECT_EQ(Stat(logs).st_uid, account_.uid);
  EXPECT_EQ(Stat(logs).st_mode & 07777, 0700u);
  // Loosens the mode, so the second call must set 0700 on a folder that mkdir reports as existing.
  chmod(logs.c_str(), 0755);
  ASSERT_TRUE(host_.MakeAccountFolder(logs, account_, &error)) << "made again: " << error;
  EXPECT_EQ(Stat(logs).st_mode & 07777, 0700u);

  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directory(elsewhere);
  chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, root_ + "/linked");
  // mkdir finds the name taken and goes on; the refusal comes from the open that follows no link.
  EXPECT_FALSE(host_.MakeAccountFolder(root_ + "/linked", account_, &error));
  // Through a followed link this folder would have become 0700.
  EXPECT_EQ(Stat(elsewhere).st_mode & 07777, 0755u);
  EXPECT_EQ(Stat(elsewhere).st_uid, geteuid());
}

TEST_F(SystemHostTest, FindsAccountsByName) {
  AccountIds ids;
  // Only reads the account database, so it needs no root; it relies on uid 0 being called root
  // with a primary group of that name, as is usual on Linux.
  ASSERT_TRUE(host_.FindAccount("root", &ids));
  EXPECT_EQ(ids.uid, 0u);
  EXPECT_EQ(ids.group, "root");
  // An unknown name is reported by a null entry and not by an error code, which FindAccount must
  // turn into false.
  EXPECT_FALSE(host_.FindAccount("velto-no-such-account", &ids));
}

}  // namespace
}  // namespace plat
