#include "server/runtime/log_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/test_folder.h"
#include "server/runtime/confined_test_fixture.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/refusal_memory.h"

namespace {

constexpr std::int64_t kStart = 1000000;

class LogTargetTest : public ConfinedTest {
 protected:
  void SetUp() override {
    ConfinedTest::SetUp();
    ASSERT_EQ(::mkdir(Host("dom/logs").c_str(), 0777), 0);
    // Each test starts with no cause told yet.
    RRefusalMemory::Instance().Forget("Log file C:\\dom\\logs\\d1.log");
  }
  RLogTarget::Confine Reach() const {
    return [this](std::string_view) { return NarrowedReach(); };
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return ::lstat(Host(name).c_str(), &st) == 0;
  }

  // A link planted after the first line: where the next line goes while
  // the folder is held, and once it is opened again ("" nowhere).
  struct PlantCase {
    const char* what;
    std::function<void()> plant;
    const char* held;
    const char* then;
  };
  // Each case with a fresh folder and file, the target made by confine;
  // nothing ever reaches a file outside or a folder the reach leaves out.
  void RunPlants(const std::vector<PlantCase>& cases, const std::function<RLogTarget::Confine()>& confine) {
    for (const PlantCase& c : cases) {
      SCOPED_TRACE(c.what);
      std::filesystem::remove_all(Host("dom/logs"));
      std::filesystem::remove_all(Host("dom/logs.was"));
      std::filesystem::remove(Host("dom/sub/kept.log"));
      std::filesystem::remove(Host("dom/sub/d1.log"));
      ASSERT_EQ(::mkdir(Host("dom/logs").c_str(), 0777), 0);
      RRefusalMemory::Instance().Forget("Log file C:\\dom\\logs\\d1.log");
      Write("dom/sub/kept.log", "");
      RLogTarget target("C:\\dom\\logs\\d1.log", confine());
      ASSERT_TRUE(target.Append("first\n", kStart));
      if (Exists("dom/logs/d1.log")) std::filesystem::remove(Host("dom/logs/d1.log"));
      c.plant();
      EXPECT_EQ(target.Append("held\n", kStart + 1), *c.held != '\0');
      EXPECT_EQ(target.Append("then\n", kStart + RLogTarget::kReopenSeconds + 1), *c.then != '\0');
      if (*c.held != '\0') {
        EXPECT_NE(Read(c.held).find("held\n"), std::string::npos) << c.held;
      }
      if (*c.then != '\0') {
        EXPECT_NE(Read(c.then).find("then\n"), std::string::npos) << c.then;
      }
      EXPECT_EQ(Read("secret/outside.txt"), "outside\n");
      EXPECT_EQ(Read("dom/hidden/secret.txt"), "hidden\n");
      for (const char* never : {"secret/new.log", "secret/d1.log", "dom/hidden/d1.log"}) EXPECT_FALSE(Exists(never));
    }
  }
};

// The log file and its folder, accepted inside the domain's reach, and a
// link made after the first line: the next opening of the folder follows
// it only while it stays inside; until then the folder held open keeps the
// lines, wherever it went.
TEST_F(LogTargetTest, LinksMadeLaterAreFollowedOnlyWhileTheyStayInside) {
  RunPlants({
      {"as accepted", [] {}, "dom/logs/d1.log", "dom/logs/d1.log"},
      {"the file, to a file outside", [this] { LinkAt("dom/logs/d1.log", Host("secret/outside.txt")); }, "", ""},
      {"the file, dangling out", [this] { LinkAt("dom/logs/d1.log", Host("secret/new.log")); }, "", ""},
      {"the file, into a folder the reach leaves out",
       [this] { LinkAt("dom/logs/d1.log", Host("dom/hidden/secret.txt")); }, "", ""},
      {"the file, to one that stays inside", [this] { LinkAt("dom/logs/d1.log", "../sub/kept.log"); },
       "dom/sub/kept.log", "dom/sub/kept.log"},
      {"its folder, to one outside", [this] { LinkAt("dom/logs", Host("secret")); }, "dom/logs.was/d1.log", ""},
      {"its folder, to one the reach leaves out", [this] { LinkAt("dom/logs", "hidden"); }, "dom/logs.was/d1.log",
       ""},
      {"its folder, to one that stays inside", [this] { LinkAt("dom/logs", "sub"); }, "dom/logs.was/d1.log",
       "dom/sub/d1.log"},
  }, [this] { return Reach(); });
}

// A log file that no reach holds (a System administrator's path): once
// its folder is opened again, lines go only to the folder it lay in when
// the setting was loaded, however a link made since leads.
TEST_F(LogTargetTest, OutsideAnyReachOnlyTheFolderItLayInWhenLoaded) {
  RunPlants({
      {"as loaded", [] {}, "dom/logs/d1.log", "dom/logs/d1.log"},
      {"the file, to one in its folder", [this] {
         Write("dom/logs/other.log", "");
         LinkAt("dom/logs/d1.log", "other.log");
       }, "dom/logs/other.log",
       "dom/logs/other.log"},
      {"the file, to one in another folder", [this] { LinkAt("dom/logs/d1.log", "../sub/kept.log"); }, "", ""},
      {"its folder, to one outside", [this] { LinkAt("dom/logs", Host("secret")); }, "dom/logs.was/d1.log", ""},
      {"its folder, to another one", [this] { LinkAt("dom/logs", "sub"); }, "dom/logs.was/d1.log", ""},
      {"its folder moved away and another made in its place",
       [this] {
         ASSERT_EQ(::rename(Host("dom/logs").c_str(), Host("dom/logs.was").c_str()), 0);
         ASSERT_EQ(::mkdir(Host("dom/logs").c_str(), 0777), 0);
       },
       "dom/logs.was/d1.log", ""},
  }, [] { return RLogTarget::WhereItLiesNow("C:\\dom\\logs\\d1.log"); });
}

// A log whose folder was not there when its name was loaded is written
// where the folder is first found, unless another account made it; what
// another account made or planted later never takes a line.
TEST_F(LogTargetTest, AFolderMadeAfterTheLoadByAnotherAccountTakesNoLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's folder needs root to make";
  RRefusalMemory::Instance().Forget("Log file C:\\dom\\later\\d1.log");
  RLogTarget theirs("C:\\dom\\later\\d1.log", RLogTarget::WhereItLiesNow("C:\\dom\\later\\d1.log"));
  EXPECT_FALSE(theirs.Append("lost\n", kStart)) << "nothing there yet";
  ASSERT_EQ(::mkdir(Host("dom/later").c_str(), 0777), 0);
  ASSERT_EQ(::chown(Host("dom/later").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(theirs.Append("a\n", kStart + 1));
  EXPECT_NE(theirs.TakeNote().find("was made since by another account"), std::string::npos);
  EXPECT_FALSE(Exists("dom/later/d1.log"));

  // Made by the server's own account: written there, and held to it.
  ASSERT_EQ(::rmdir(Host("dom/later").c_str()), 0);
  RRefusalMemory::Instance().Forget("Log file C:\\dom\\later\\d1.log");
  RLogTarget own("C:\\dom\\later\\d1.log", RLogTarget::WhereItLiesNow("C:\\dom\\later\\d1.log"));
  ASSERT_EQ(::mkdir(Host("dom/later").c_str(), 0777), 0);
  EXPECT_TRUE(own.Append("b\n", kStart));
  EXPECT_EQ(Read("dom/later/d1.log"), "b\n");
  LinkAt("dom/later", Host("secret"));
  ASSERT_EQ(::lchown(Host("dom/later").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(own.Append("c\n", kStart + RLogTarget::kReopenSeconds));
  EXPECT_EQ(Read("secret/d1.log"), "");
}

// A refusal is told once, not at every line, and again once the file
// worked in between.
TEST_F(LogTargetTest, ARefusalIsNotedOncePerCause) {
  LinkAt("dom/logs/d1.log", Host("secret/outside.txt"));
  RLogTarget target("C:\\dom\\logs\\d1.log", Reach());
  EXPECT_FALSE(target.Append("a\n", kStart));
  EXPECT_EQ(target.TakeNote(), "Log file C:\\dom\\logs\\d1.log is not written: it leads outside the domain's folders");
  EXPECT_FALSE(target.Append("b\n", kStart + 1));
  EXPECT_EQ(target.TakeNote(), "");
  RLogTarget again("C:\\dom\\logs\\d1.log", Reach());  // after a settings change
  EXPECT_FALSE(again.Append("c\n", kStart + 2));
  EXPECT_EQ(again.TakeNote(), "");
  ASSERT_EQ(::unlink(Host("dom/logs/d1.log").c_str()), 0);
  EXPECT_TRUE(again.Append("d\n", kStart + 3));
  LinkAt("dom/logs/d1.log", Host("secret/outside.txt"));
  EXPECT_FALSE(again.Append("e\n", kStart + 4));
  EXPECT_NE(again.TakeNote(), "");
  EXPECT_EQ(Read("secret/outside.txt"), "outside\n");
}

// A log whose folder does not exist loses its lines, but not without a
// word: the note names the folder, once, for a Windows path and a host
// path alike; made later, the folder takes the next line.
TEST_F(LogTargetTest, AMissingFolderIsToldOnce) {
  struct Case {
    std::string name;
    RLogTarget::Confine confine;
    std::string folder;
  };
  const std::string host = Host("dom/absent-host") + "/d1.log";
  for (const Case& c : {Case{"C:\\dom\\absent\\d1.log", Reach(), "C:\\dom\\absent"},
                        Case{host, RLogTarget::WhereItLiesNow(host), Host("dom/absent-host")}}) {
    SCOPED_TRACE(c.name);
    RRefusalMemory::Instance().Forget("Log file " + c.name);
    RLogTarget target(c.name, c.confine);
    EXPECT_FALSE(target.Append("a\n", kStart));
    EXPECT_EQ(target.TakeNote(), "Log file " + c.name + " is not written: its folder " + c.folder +
                                     " does not exist, and the server makes no folder for a log: make it, writable "
                                     "by the server's account " + AccountName(::geteuid()) +
                                     ", or name a log file in a folder that exists");
    EXPECT_FALSE(target.Append("b\n", kStart + 1));
    EXPECT_EQ(target.TakeNote(), "") << "told once";
    const std::string made = c.folder == Host("dom/absent-host") ? c.folder : Host("dom/absent");
    ASSERT_EQ(::mkdir(made.c_str(), 0777), 0);
    EXPECT_TRUE(target.Append("c\n", kStart + 2));
    EXPECT_TRUE(target.TakeWrittenAgain());
  }
}

// A folder removed and made anew is found at the next line; one that does
// not come back is looked for once a second, not at every line.
TEST_F(LogTargetTest, AFolderRemovedIsOpenedAgain) {
  RLogTarget target("C:\\dom\\logs\\d1.log", Reach());
  ASSERT_TRUE(target.Append("a\n", kStart));
  std::filesystem::remove_all(Host("dom/logs"));
  EXPECT_FALSE(target.Append("b\n", kStart + 1));
  ASSERT_EQ(::mkdir(Host("dom/logs").c_str(), 0777), 0);
  EXPECT_FALSE(target.Append("c\n", kStart + 1)) << "tried this second already";
  EXPECT_TRUE(target.Append("d\n", kStart + 2));
  EXPECT_EQ(Read("dom/logs/d1.log"), "d\n");
}

// An idle server holds no log folder open for long.
TEST_F(LogTargetTest, AHeldFolderIsLetGo) {
  auto held = [this] {
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(fd.path(), error) == real_ + "/dom/logs") ++count;
    }
    return count;
  };
  RLogTarget target("C:\\dom\\logs\\d1.log", Reach());
  ASSERT_TRUE(target.Append("a\n", kStart));
  EXPECT_EQ(held(), 1);
  target.ReleaseHeldFolder(kStart + RLogTarget::kReopenSeconds - 1);
  EXPECT_EQ(held(), 1);
  target.ReleaseHeldFolder(kStart + RLogTarget::kReopenSeconds);
  EXPECT_EQ(held(), 0);
  EXPECT_TRUE(target.Append("b\n", kStart + RLogTarget::kReopenSeconds));
  EXPECT_EQ(Read("dom/logs/d1.log"), "a\nb\n");
}

TEST_F(LogTargetTest, ReplacingEmptiesTheFileFirst) {
  RLogTarget target("C:\\dom\\logs\\ip.txt", RLogTarget::WhereItLiesNow("C:\\dom\\logs\\ip.txt"));
  ASSERT_TRUE(target.Replace("10.0.0.1\n10.0.0.2\n", kStart));
  ASSERT_TRUE(target.Replace("10.0.0.3\n", kStart));
  EXPECT_EQ(Read("dom/logs/ip.txt"), "10.0.0.3\n");
}

// A host path (outside every drive): its folder as the host has it, no
// link followed in the file's own place.
TEST_F(LogTargetTest, AHostPathFollowsNoLinkInItsOwnPlace) {
  LinkAt("linked", Host("dom/logs"));
  RLogTarget target(Host("linked/h.log"), RLogTarget::WhereItLiesNow(Host("linked/h.log")));
  ASSERT_TRUE(target.Append("a\n", kStart));
  EXPECT_EQ(Read("dom/logs/h.log"), "a\n");
  LinkAt("dom/logs/h.log", Host("secret/outside.txt"));
  EXPECT_FALSE(target.Append("b\n", kStart + 1));
  EXPECT_EQ(target.TakeNote(), "Log file " + Host("linked/h.log") + " is not written: a host link stands in its place");
  EXPECT_EQ(Read("secret/outside.txt"), "outside\n");
}

// A log this account may not write (root's file left in the log folder
// before the server ran as its own account) is told once, at the check a
// start makes and not again at each line, naming the file, whose it is
// and the line that gives it to the server; a file the account may write
// is told nothing.
TEST(LogTargetRights, AFileTheAccountMayNotWriteIsToldOnceWithTheLineThatFixesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  const plat::TestFolder top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string logs = top.File("logs");
  const std::string file = logs + "/d1.log";
  const std::string fix = "chown '" + AccountName(65534) + "':'" + GroupName(65534) + "' ";
  const struct {
    const char* what;
    uid_t fileOwner;  // 0 with fileMade false: no file, root's folder
    bool fileMade;
    const char* note;  // after "Log file <file> is not written: "; "" none
    bool written;
  } cases[] = {
      {"root's file, 0644", 0, true, "which is root's (mode 0644)", false},
      {"no file, in root's folder", 0, false, "may not make it in", false},
      {"the account's own file", 65534, true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(logs);
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    if (c.fileMade) {
      plat::WriteTestFile(file, "");
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
      ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
      RLogTarget target(file, RLogTarget::WhereItLiesNow(file));
      target.Check(kStart);
      const std::string atStart = target.TakeNote();
      const bool written = target.Append("line\n", kStart + 1);
      const std::string atLine = target.TakeNote();
      const std::string said = atStart + "\n" + (written ? "written" : "not written") + "\n" + atLine;
      ::_exit(::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 4);
    }
    ::close(out[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string atStart = said.substr(0, said.find('\n'));
    const std::string rest = said.substr(said.find('\n') + 1);
    EXPECT_EQ(rest, std::string(c.written ? "written" : "not written") + "\n") << "told once, not at the line";
    if (*c.note == '\0') {
      EXPECT_EQ(atStart, "");
      continue;
    }
    EXPECT_EQ(atStart.rfind("Log file " + file + " is not written: the server's account " + AccountName(65534) +
                                " may not ", 0),
              0u)
        << atStart;
    EXPECT_NE(atStart.find(c.note), std::string::npos) << atStart;
    EXPECT_NE(atStart.find(fix + "'" + (c.fileMade ? file : logs) + "'"), std::string::npos) << atStart;
  }
}

}  // namespace
