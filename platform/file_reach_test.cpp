#include "platform/file_reach.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive_c_test_fixture.h"
#include "platform/drive_table.h"
#include "platform/fake_clock.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "platform/test_folder.h"
#include "platform/win_files.h"
#include "platform/window.h"

namespace plat {
namespace {

// C: is a temporary folder holding the home C:\home, a folder outside it
// (C:\secret) and links planted in the home that lead out of it, stay in
// it, or come back into it through the outside.
class FileReachTest : public DriveCTest {
 protected:
  void SetUp() override {
    MakeDrive({"c", "c/home", "c/home/sub", "c/secret", "c/secret/dir"});
    if (HasFatalFailure()) return;
    Write("secret/outside.txt", "outside");
    Write("secret/dir/deep.txt", "deep");
    Write("home/sub/inside.txt", "inside");
    Link("home/out.txt", "../secret/outside.txt");
    Link("home/outabs.txt", Host("secret/outside.txt"));
    Link("home/outdir", "../secret/dir");
    Link("home/dangle-out", "../secret/new.txt");
    Link("home/in.txt", "sub/inside.txt");
    Link("home/indir", Host("home/sub"));
    Link("home/dangle-in", "sub/new.txt");
    Link("home/through", "../secret/../home/sub/inside.txt");
    Link("secret/back", "../home/sub");
    Link("home/round", "../secret/back/inside.txt");
    Link("home/loop", "loop");
  }

  // Names a search finds, each with "/" behind a folder and "@" behind a
  // link.
  static std::vector<std::string> Search(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATA data;
    FindHandle find = FindFirstFile(pattern, &data);
    if (find == nullptr) return names;
    do {
      std::string name = data.cFileName;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) name += "/";
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) name += "@";
      names.push_back(name);
    } while (FindNextFile(find, &data));
    FindClose(find);
    return names;
  }
};

TEST_F(FileReachTest, LinksLeadingOutOfTheReachDoNotExist) {
  struct Case {
    const char* path;
    const char* content;  // with the reach
  } cases[] = {
      {"C:\\home\\out.txt", "error 2"},
      {"C:\\home\\OUTABS.TXT", "error 2"},
      {"C:\\home\\outdir\\deep.txt", "error 3"},
      {"C:\\home\\dangle-out", "error 2"},
      {"C:\\home\\loop", "error 2"},
      {"C:\\home\\in.txt", "inside"},
      {"C:\\home\\indir\\inside.txt", "inside"},
      {"C:\\home\\through", "inside"},  // its text passes outside, its end is inside
      {"C:\\home\\round", "inside"},    // through a link that lies outside
      {"C:\\home\\sub\\inside.txt", "inside"},
      {"C:\\secret\\outside.txt", "outside"},  // not below the reach: as the host has it
  };
  {
    FileReach reach({"C:\\home"});
    for (const Case& c : cases) EXPECT_EQ(ReadThrough(c.path), c.content) << c.path;
    EXPECT_EQ(GetFileAttributes("C:\\home\\outdir"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributes("C:\\home\\indir"), FILE_ATTRIBUTE_DIRECTORY);
    std::uint64_t free = 0;
    EXPECT_FALSE(GetDiskFreeSpaceEx("C:\\home\\outdir", &free, nullptr, nullptr));
    EXPECT_TRUE(GetDiskFreeSpaceEx("C:\\home\\indir", &free, nullptr, nullptr));
  }
  // Without a reach the host follows every link.
  EXPECT_EQ(ReadThrough("C:\\home\\out.txt"), "outside");
  EXPECT_EQ(ReadThrough("C:\\home\\outdir\\deep.txt"), "deep");
}

TEST_F(FileReachTest, SearchesLeaveOutLinksLeadingOut) {
  FileReach reach({"C:\\home"});
  EXPECT_EQ(Search("C:\\home\\*"), (std::vector<std::string>{"./", "../", "dangle-in@", "in.txt@", "indir/@",
                                                              "round@", "sub/", "through@"}));
  EXPECT_EQ(Search("C:\\home\\outdir\\*"), std::vector<std::string>{});
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Search("C:\\home\\indir\\*.txt"), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(Search("C:\\home\\out.txt"), std::vector<std::string>{});
}

// In a folder large enough that several threads read the entries' status,
// each link is still checked against the reach.
TEST_F(FileReachTest, LargeSearchesLeaveOutLinksLeadingOut) {
  ASSERT_EQ(::mkdir(Host("home/big").c_str(), 0777), 0);
  std::vector<std::string> expected = {"./", "../"};
  for (int i = 0; i < 2500; ++i) {
    const std::string name = "f" + std::to_string(10000 + i);
    if (i % 500 == 7) {
      Link("home/big/" + name, "../../secret/outside.txt");
    } else if (i % 500 == 9) {
      Link("home/big/" + name, "../sub/inside.txt");
      expected.push_back(name + "@");
    } else {
      Write("home/big/" + name, "x");
      expected.push_back(name);
    }
  }
  FileReach reach({"C:\\home"});
  EXPECT_EQ(Search("C:\\home\\big\\*"), expected);
}

TEST_F(FileReachTest, NothingIsChangedThroughALinkLeadingOut) {
  {
    FileReach reach({"C:\\home"});
    for (const char* path : {"C:\\home\\out.txt", "C:\\home\\dangle-out", "C:\\home\\outdir\\new.txt"}) {
      EXPECT_EQ(CreateFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, 0), nullptr) << path;
    }
    EXPECT_FALSE(DeleteFile("C:\\home\\outdir\\deep.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(CreateDirectory("C:\\home\\outdir\\made"));
    EXPECT_FALSE(CreateDirectory("C:\\home\\outdir"));
    EXPECT_FALSE(MoveFileEx("C:\\home\\sub\\inside.txt", "C:\\home\\outdir\\inside.txt", 0));
    EXPECT_FALSE(SetFileAttributes("C:\\home\\out.txt", FILE_ATTRIBUTE_READONLY));
    FileHandle times = CreateFile("C:\\home\\outdir", GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_EQ(times, nullptr);
    // The links' own names lie in the reach: they move and go themselves,
    // and what they lead to stays.
    EXPECT_TRUE(MoveFileEx("C:\\home\\out.txt", "C:\\home\\moved.txt", 0));
    EXPECT_TRUE(DeleteFile("C:\\home\\moved.txt"));
    EXPECT_TRUE(RemoveDirectory("C:\\home\\outdir"));
  }
  EXPECT_FALSE(Present("home/moved.txt"));
  EXPECT_FALSE(Present("home/outdir"));
  EXPECT_EQ(ReadThrough("C:\\secret\\outside.txt"), "outside");
  EXPECT_EQ(ReadThrough("C:\\secret\\dir\\deep.txt"), "deep");
  EXPECT_FALSE(Present("secret/new.txt"));
  EXPECT_FALSE(Present("secret/dir/new.txt"));
  EXPECT_FALSE(Present("secret/dir/made"));
  EXPECT_FALSE(Present("secret/dir/inside.txt"));
  EXPECT_TRUE(Present("home/sub/inside.txt"));
  struct stat st {};
  ASSERT_EQ(::stat(Host("secret/outside.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(FileReachTest, LinksInsideTheReachWork) {
  FileReach reach({"C:\\home"});
  // Writing through a link writes its target; a dangling one creates it.
  for (const char* path : {"C:\\home\\in.txt", "C:\\home\\dangle-in"}) {
    FileHandle file = CreateFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(file, nullptr) << path;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "new", 3, &written));
    CloseHandle(file);
  }
  EXPECT_EQ(ReadThrough("C:\\home\\sub\\inside.txt"), "new");
  EXPECT_EQ(ReadThrough("C:\\home\\sub\\new.txt"), "new");
  EXPECT_TRUE(CreateDirectory("C:\\home\\indir\\made"));
  EXPECT_TRUE(Present("home/sub/made"));
  EXPECT_TRUE(MoveFileEx("C:\\home\\indir\\new.txt", "C:\\home\\moved.txt", 0));
  EXPECT_EQ(ReadThrough("C:\\home\\moved.txt"), "new");
  // Calls on a name act on the link, not on what it leads to.
  EXPECT_TRUE(DeleteFile("C:\\home\\in.txt"));
  EXPECT_FALSE(Present("home/in.txt"));
  EXPECT_TRUE(Present("home/sub/inside.txt"));
  EXPECT_TRUE(MoveFileEx("C:\\home\\through", "C:\\home\\renamed", 0));
  EXPECT_EQ(ReadThrough("C:\\home\\renamed"), "new");
}

TEST_F(FileReachTest, TheReachFolderAndWhatIsAboveItAreTheAdministrators) {
  // The reach folder is itself a link, and a folder above it is one too.
  Link("alias", "home");
  Link("up", ".");
  FileReach reach({"C:\\up\\alias"});
  EXPECT_EQ(ReadThrough("C:\\UP\\Alias\\in.txt"), "inside");
  EXPECT_EQ(ReadThrough("C:\\up\\alias\\out.txt"), "error 2");
  EXPECT_EQ(ReadThrough("C:\\home\\out.txt"), "outside");  // C:\home is not below the reach
}

// A link at or above the reach folder is the administrator's only when
// root or the server's own account made it: one another account made,
// wherever it lies on the way (the folder itself, above it, in the text of
// root's own link), leaves the folder and everything below it missing,
// and is told once per outermost reach. A link of another account below
// the reach folder is no part of the way: it is checked where it leads.
TEST_F(FileReachTest, ALinkOfAnotherAccountOnTheWayToTheReachIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another account";
  constexpr uid_t kOther = 65534;
  const auto theirs = [this](const std::string& name, const std::string& target) {
    Link(name, target);
    ASSERT_EQ(::lchown(Host(name).c_str(), kOther, kOther), 0) << name;
  };
  theirs("theirs", "home");
  theirs("up", ".");
  Link("mine", "theirs");
  Link("ok", "home");
  theirs("home/below.txt", "sub/inside.txt");
  std::unique_ptr<char, decltype(&::free)> real(::realpath(Host("").c_str(), nullptr), &::free);
  ASSERT_NE(real, nullptr);
  const std::string c = real.get();
  struct Case {
    const char* reach;
    const char* path;
    const char* content;
    std::string refused;  // the link told, if any
  } cases[] = {
      {"C:\\theirs", "C:\\theirs\\in.txt", "error 3", c + "/theirs"},
      {"C:\\theirs", "C:\\THEIRS\\sub\\inside.txt", "error 3", c + "/theirs"},
      {"C:\\UP\\home", "C:\\up\\home\\in.txt", "error 3", c + "/up"},
      {"C:\\mine", "C:\\mine\\sub\\inside.txt", "error 3", c + "/theirs"},
      {"C:\\ok", "C:\\OK\\in.txt", "inside", ""},
      {"C:\\home", "C:\\home\\below.txt", "inside", ""},
  };
  for (const Case& k : cases) {
    FileReach reach({k.reach});
    {
      FileReach nested({k.reach});  // tells through the outermost reach
      EXPECT_EQ(ReadThrough(k.path), k.content) << k.path;
    }
    const std::optional<RefusedLink> told = reach.TakeRefusedLink();
    EXPECT_EQ(told ? told->hostPath : "", k.refused) << k.path;
    if (!told) continue;
    EXPECT_EQ(told->owner, kOther);
    // The folder itself does not exist either, and nothing is made there
    // or through it; all of it told once.
    const std::string folder = k.reach;
    EXPECT_EQ(GetFileAttributes(folder), INVALID_FILE_ATTRIBUTES) << folder;
    EXPECT_EQ(Search(folder + "\\*"), std::vector<std::string>{}) << folder;
    EXPECT_FALSE(CreateDirectory(folder + "\\made")) << folder;
    FileHandle file = CreateFile(folder + "\\new.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    EXPECT_EQ(file, nullptr) << folder;
    if (file != nullptr) CloseHandle(file);
    EXPECT_FALSE(reach.TakeRefusedLink()) << folder;
  }
  EXPECT_FALSE(Present("home/made"));
  EXPECT_FALSE(Present("home/new.txt"));
  {
    FileReach reach({"C:\\ok"});
    EXPECT_EQ(GetFileAttributes("C:\\ok") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  }
  // Root's link handed to another account between two reaches, leading
  // where it led: from the next reach on it is not followed.
  ASSERT_EQ(::lchown(Host("ok").c_str(), kOther, kOther), 0);
  FileReach reach({"C:\\ok"});
  EXPECT_EQ(ReadThrough("C:\\ok\\in.txt"), "error 3");
  EXPECT_EQ(GetFileAttributes("C:\\ok"), INVALID_FILE_ATTRIBUTES);
  // Where the host places a path, such a link stops it, and is named.
  for (const char* path : {"C:\\theirs\\in.txt", "C:\\up\\home", "C:\\mine", "C:\\home\\below.txt"}) {
    std::string location;
    RefusedLink refused;
    EXPECT_FALSE(HostLocation(path, location, &refused)) << path;
    EXPECT_EQ(refused.owner, kOther) << path;
    EXPECT_FALSE(refused.hostPath.empty()) << path;
  }
  std::string location;
  EXPECT_TRUE(HostLocation("C:\\home\\in.txt", location));
}

// Below the reach, names spelt in another letter case than on the host
// still find their entries, and links stay checked whatever the spelling.
TEST_F(FileReachTest, NamesInAnyLetterCaseResolveInsideTheReach) {
  struct Case {
    const char* path;
    const char* content;
  } cases[] = {
      {"C:\\home\\sub\\INSIDE.TXT", "inside"},
      {"C:\\home\\SUB\\inside.txt", "inside"},
      {"C:\\HOME\\Sub\\Inside.txt", "inside"},
      {"C:\\home\\IN.TXT", "inside"},
      {"C:\\home\\InDir\\inside.txt", "inside"},
      {"C:\\home\\Out.txt", "error 2"},
      {"C:\\home\\OutDir\\deep.txt", "error 3"},
      {"C:\\home\\sub\\none.txt", "error 2"},
      {"C:\\home\\none\\inside.txt", "error 3"},
  };
  FileReach reach({"C:\\home"});
  for (const Case& c : cases) EXPECT_EQ(ReadThrough(c.path), c.content) << c.path;
  EXPECT_EQ(Search("C:\\home\\SUB\\*.TXT"), std::vector<std::string>{"inside.txt"});
}

// The reach folder is kept open between reaches, but each new reach
// checks that its path still names it: a home moved away and made anew is
// the new one from the next reach on.
TEST_F(FileReachTest, AReachFolderReplacedBetweenReachesIsFollowed) {
  {
    FileReach reach({"C:\\home"});
    EXPECT_EQ(ReadThrough("C:\\home\\sub\\inside.txt"), "inside");
  }
  ASSERT_EQ(::rename(Host("home").c_str(), Host("old").c_str()), 0);
  ASSERT_EQ(::mkdir(Host("home").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(Host("home/sub").c_str(), 0777), 0);
  Write("home/sub/inside.txt", "new");
  {
    FileReach reach({"C:\\home"});
    EXPECT_EQ(ReadThrough("C:\\home\\sub\\inside.txt"), "new");
    FileHandle file = CreateFile("C:\\home\\made.txt", GENERIC_WRITE, 0, CREATE_NEW, 0);
    ASSERT_NE(file, nullptr);
    CloseHandle(file);
  }
  EXPECT_TRUE(Present("home/made.txt"));
  EXPECT_FALSE(Present("old/made.txt"));
  // Gone without a successor: nothing below it exists.
  ASSERT_EQ(::rename(Host("home").c_str(), Host("older").c_str()), 0);
  FileReach reach({"C:\\home"});
  EXPECT_EQ(ReadThrough("C:\\home\\sub\\inside.txt"), "error 3");
}

// A reach folder kept open must not hold its file system busy for ever:
// unused for half a minute, it is closed by the next purge, a half minute
// later at the most.
TEST_F(FileReachTest, AReachFolderUnusedForAWhileIsClosed) {
  ScopedFakeClock clock;
  auto descriptorsOnHome = [this] {
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(fd.path(), error) == Host("home")) ++count;
    }
    return count;
  };
  // A thread of its own: its loop runs the purge, and no folder kept by an
  // earlier test's thread is in the count.
  std::thread([&] {
    PumpMessagesForTesting();
    {
      FileReach reach({"C:\\home"});
      EXPECT_EQ(ReadThrough("C:\\home\\sub\\inside.txt"), "inside");
    }
    EXPECT_EQ(descriptorsOnHome(), 1);
    clock.Advance(20000);
    PumpMessagesForTesting();
    {
      FileReach reach({"C:\\home"});  // used again: its half minute starts anew
      EXPECT_EQ(ReadThrough("C:\\home\\in.txt"), "inside");
    }
    clock.Advance(20000);
    PumpMessagesForTesting();
    EXPECT_EQ(descriptorsOnHome(), 1);
    clock.Advance(40000);
    PumpMessagesForTesting();
    EXPECT_EQ(descriptorsOnHome(), 0);
  }).join();
}

TEST_F(FileReachTest, TheDeepestFolderHoldsAndTheInnermostReach) {
  Write("home/top.txt", "top");
  Link("home/sub/up.txt", "../top.txt");
  FileReach outer({"C:\\home"});
  {
    FileReach inner({"C:\\", "C:\\home\\sub"});
    EXPECT_EQ(ReadThrough("C:\\home\\out.txt"), "outside");    // held by C:\ only
    EXPECT_EQ(ReadThrough("C:\\home\\indir\\inside.txt"), "inside");
    EXPECT_EQ(ReadThrough("C:\\home\\sub\\up.txt"), "error 2");  // held by C:\home\sub
  }
  EXPECT_EQ(ReadThrough("C:\\home\\out.txt"), "error 2");
  EXPECT_EQ(ReadThrough("C:\\home\\sub\\up.txt"), "top");
  {
    FileReach none({""});
    EXPECT_EQ(ReadThrough("C:\\home\\out.txt"), "outside");
  }
}

TEST_F(FileReachTest, ALinkSwappedInAfterTheCheckFailsTheCall) {
  FileReach reach({"C:\\home"});
  // The file itself becomes a link to the outside.
  internal::SetBeforeOpenForTesting([this] {
    ASSERT_EQ(::rename(Host("home/sub/inside.txt").c_str(), Host("home/sub/was.txt").c_str()), 0);
    Link("home/sub/inside.txt", Host("secret/outside.txt"));
  });
  EXPECT_EQ(CreateFile("C:\\home\\sub\\inside.txt", GENERIC_WRITE, 0, OPEN_EXISTING, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  // A folder on the way becomes one: the call acts in the folder the
  // check opened, wherever it went, never where the link leads.
  internal::SetBeforeOpenForTesting([this] {
    ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/gone").c_str()), 0);
    Link("home/sub", Host("secret/dir"));
  });
  FileHandle created = CreateFile("C:\\home\\sub\\deep.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  ASSERT_NE(created, nullptr);
  CloseHandle(created);
  EXPECT_EQ(ReadThrough("C:\\home\\gone\\deep.txt"), "");
  EXPECT_EQ(ReadThrough("C:\\secret\\outside.txt"), "outside");
  EXPECT_EQ(ReadThrough("C:\\secret\\dir\\deep.txt"), "deep");
}

// The folder the host refuses to go through is named as the host has it;
// an open way names none. Asked as an account other than root, which the
// host refuses nothing.
TEST_F(FileReachTest, TheFolderTheHostRefusesIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another account";
  ASSERT_EQ(::mkdir(Host("home/closed").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Host("home/closed/in").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Host("").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Host("home").c_str(), 0755), 0);
  struct Case {
    const char* path;
    bool refused;
  };
  const Case cases[] = {
      {"C:\\home\\closed\\in\\x", true},
      {"C:\\home\\closed\\in", true},
      {"C:\\home\\sub\\inside.txt", false},
      {"C:\\home\\missing\\x", false},
      {"D:\\x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
      std::string folder;
      const bool refused = HostRefusedFolder(c.path, folder);
      ::_exit(refused ? (folder == Host("home/closed") ? 1 : 4) : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.refused ? 1 : 0);
  }
  std::string folder;
  EXPECT_FALSE(HostRefusedFolder("C:\\home\\closed\\in\\x", folder)) << "root passes everywhere";
}

// The status a call tells is that of the name in the folder it opened,
// not what the walk read by path before a folder on the way was swapped.
TEST_F(FileReachTest, TheStatusToldIsReadInTheOpenedFolder) {
  ASSERT_EQ(::mkdir(Host("home/other").c_str(), 0777), 0);
  Write("home/other/inside.txt", "other file");
  FileReach reach({"C:\\home"});
  // "SUB" in another letter case takes the walk (the quick way gives up
  // before its own open).
  internal::SetBeforeOpenForTesting([this] {
    ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/was").c_str()), 0);
    ASSERT_EQ(::rename(Host("home/other").c_str(), Host("home/sub").c_str()), 0);
  });
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesEx("C:\\home\\SUB\\inside.txt", &data));
  EXPECT_EQ(data.nFileSizeLow, std::string("other file").size());
}

// A search for one name shows the status of what the confined open
// reached, not of what the path's text led to when it was checked.
TEST_F(FileReachTest, ASearchShowsWhatTheOpenReached) {
  ASSERT_EQ(::mkdir(Host("home/real").c_str(), 0777), 0);
  Write("home/real/x.txt", "in");
  Write("secret/dir/x.txt", "outside, and longer");
  Link("home/swap", "../secret/dir");
  FileReach reach({"C:\\home"});
  // The link is in place while the name is checked, a real folder once
  // the folder is opened.
  internal::SetBeforeOpenForTesting([this] {
    ASSERT_EQ(::unlink(Host("home/swap").c_str()), 0);
    ASSERT_EQ(::rename(Host("home/real").c_str(), Host("home/swap").c_str()), 0);
  });
  WIN32_FIND_DATA data;
  FindHandle find = FindFirstFile("C:\\home\\swap\\x.txt", &data);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(data.nFileSizeLow, 2u);
  FindClose(find);
}

// One command's calls on a name share the folder its first look opened:
// whatever takes that folder's place meanwhile (another folder, a link
// out) is met by the next command, never halfway through this one. A
// call of the command that changes names drops what was kept.
TEST_F(FileReachTest, ACommandActsInTheFolderItLookedIn) {
  ASSERT_EQ(::mkdir(Host("home/other").c_str(), 0777), 0);
  Write("home/other/inside.txt", "other file");
  const auto swapFolder = [this] {
    ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/was").c_str()), 0);
    ASSERT_EQ(::rename(Host("home/other").c_str(), Host("home/sub").c_str()), 0);
  };
  const auto swapLink = [this] {
    ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/was").c_str()), 0);
    Link("home/sub", "../secret/dir");
  };
  struct Case {
    const char* title;
    std::function<void()> swap;
    const char* read;        // the name read in C:\home\sub after the swap
    const char* inCommand;   // what the same command reads
    const char* nextCommand; // what the next command reads
  };
  const Case cases[] = {
      {"another folder", swapFolder, "inside.txt", "inside", "other file"},
      {"a link out", swapLink, "deep.txt", "error 2", "error 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = std::string("C:\\home\\sub\\") + c.read;
    {
      const CommandFolders command;
      const FileReach reach({"C:\\home"});
      const std::uint64_t opened = internal::FolderOpensForTesting();
      WIN32_FILE_ATTRIBUTE_DATA data{};
      EXPECT_TRUE(GetFileAttributesEx("C:\\home\\sub\\inside.txt", &data));
      c.swap();
      EXPECT_EQ(ReadThrough(name), c.inCommand);
      EXPECT_EQ(ReadThrough(name), c.inCommand);
      EXPECT_EQ(internal::FolderOpensForTesting() - opened, 1u) << "one open of C:\\home\\sub for the command";
    }
    {
      const CommandFolders command;
      const FileReach reach({"C:\\home"});
      EXPECT_EQ(ReadThrough(name), c.nextCommand);
    }
    if (std::filesystem::is_symlink(Host("home/sub"))) {
      ASSERT_EQ(::unlink(Host("home/sub").c_str()), 0);
    } else {
      ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/other").c_str()), 0);
    }
    ASSERT_EQ(::rename(Host("home/was").c_str(), Host("home/sub").c_str()), 0);
  }
  // The command's own move: the name it looked in is then another folder.
  const CommandFolders command;
  const FileReach reach({"C:\\home"});
  EXPECT_EQ(ReadThrough("C:\\home\\sub\\inside.txt"), "inside");
  ASSERT_TRUE(MoveFileEx("C:\\home\\sub", "C:\\home\\moved", 0));
  ASSERT_TRUE(MoveFileEx("C:\\home\\other", "C:\\home\\sub", 0));
  EXPECT_EQ(ReadThrough("C:\\home\\sub\\inside.txt"), "other file");
  EXPECT_EQ(ReadThrough("C:\\home\\moved\\inside.txt"), "inside");
}

// mv top top2; ln -s top2 top: a kept reach folder below is still the
// same folder, but its real path is another, and links inside are checked
// against that.
TEST_F(FileReachTest, AKeptReachFolderMovedWithALinkLeftIsWhereItIsNow) {
  for (const char* name : {"top", "top/home", "top/home/sub"}) {
    ASSERT_EQ(::mkdir(Host(name).c_str(), 0777), 0) << name;
  }
  Write("top/home/sub/x.txt", "x");
  {
    FileReach reach({"C:\\top\\home"});
    EXPECT_EQ(ReadThrough("C:\\top\\home\\sub\\x.txt"), "x");
  }
  ASSERT_EQ(::rename(Host("top").c_str(), Host("top2").c_str()), 0);
  Link("top", "top2");
  Link("top2/home/abs.txt", Host("top2/home/sub/x.txt"));
  FileReach reach({"C:\\top\\home"});
  internal::HostPath fast, walked;
  ASSERT_EQ(internal::ResolveHostPath("C:\\top\\home\\sub\\x.txt", fast), ERROR_SUCCESS);
  ASSERT_EQ(internal::ResolveHostPath("C:\\top\\home\\abs.txt", walked), ERROR_SUCCESS);
  EXPECT_EQ(fast.realReach, walked.realReach);
  EXPECT_EQ(ReadThrough("C:\\top\\home\\abs.txt"), "x");
  EXPECT_EQ(Search("C:\\top\\home\\*"), (std::vector<std::string>{"./", "../", "abs.txt@", "sub/"}));
}

TEST_F(FileReachTest, HostLocationFollowsEveryLinkAndCaseOnTheWay) {
  ASSERT_EQ(::mkdir(Host("secret/Dir").c_str(), 0777), 0);  // told apart from secret/dir by case
  Link("home/file-link", "sub/inside.txt");
  std::unique_ptr<char, decltype(&::free)> real(::realpath(Host("").c_str(), nullptr), &::free);
  ASSERT_NE(real, nullptr);
  const std::string c = real.get();
  struct Case {
    const char* path;
    bool placed;
    std::string location;
  } cases[] = {
      {"C:\\home\\sub\\inside.txt", true, c + "/home/sub/inside.txt"},
      {"c:/HOME/SUB/Inside.TXT", true, c + "/home/sub/inside.txt"},  // no exact name: the variant
      {"C:\\secret\\Dir\\x", true, c + "/secret/Dir/x"},              // the exact name first
      {"C:\\secret\\dir\\deep.txt", true, c + "/secret/dir/deep.txt"},
      {"C:\\home\\New\\Deeper\\X.txt", true, c + "/home/new/deeper/x.txt"},
      {"C:\\home\\out.txt", true, c + "/secret/outside.txt"},
      {"C:\\home\\OUTABS.TXT", true, c + "/secret/outside.txt"},
      {"C:\\home\\outdir\\deep.txt", true, c + "/secret/dir/deep.txt"},
      {"C:\\home\\outdir\\Later\\x", true, c + "/secret/dir/later/x"},
      {"C:\\home\\dangle-out", true, c + "/secret/new.txt"},
      {"C:\\home\\dangle-out\\x", true, c + "/secret/new.txt/x"},
      {"C:\\home\\round", true, c + "/home/sub/inside.txt"},
      {"C:\\home\\sub\\..\\outdir\\..\\in.txt", true, c + "/home/sub/inside.txt"},  // ".." in the text
      {"C:\\..\\..\\secret", true, c + "/secret"},  // ".." stops at the drive's folder
      {"C:\\", true, c},
      {"C:\\home\\loop", false, ""},
      {"C:\\home\\loop\\x", false, ""},
      {"C:\\home\\sub\\inside.txt\\x", false, ""},
      {"C:\\home\\file-link\\x", false, ""},
      {"D:\\home", false, ""},
      {"home\\sub", false, ""},
      {"C:\\home\\con", false, ""},
  };
  for (const Case& k : cases) {
    std::string location;
    EXPECT_EQ(HostLocation(k.path, location), k.placed) << k.path;
    if (k.placed) {
      EXPECT_EQ(location, k.location) << k.path;
    }
  }
  // A reach on the thread changes nothing: the location is the host's.
  FileReach reach({"C:\\home"});
  std::string location;
  ASSERT_TRUE(HostLocation("C:\\home\\out.txt", location));
  EXPECT_EQ(location, c + "/secret/outside.txt");
  // A drive whose folder is missing places nothing.
  SetDriveTable(DriveTable::Parse("C=" + Host("missing")));
  EXPECT_FALSE(HostLocation("C:\\x", location));
}

// An open file is placed where it lies, whichever links opened it; once
// deleted it lies nowhere.
TEST_F(FileReachTest, AnOpenFileIsPlacedWhereItLies) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(Host("").c_str(), nullptr), &::free);
  ASSERT_NE(real, nullptr);
  FileHandle file = CreateFile("C:\\HOME\\indir\\Inside.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               OPEN_EXISTING, 0);
  ASSERT_NE(file, nullptr);
  std::string location;
  EXPECT_TRUE(HostLocationOf(file, location));
  EXPECT_EQ(location, std::string(real.get()) + "/home/sub/inside.txt");
  ASSERT_EQ(::unlink(Host("home/sub/inside.txt").c_str()), 0);
  EXPECT_FALSE(HostLocationOf(file, location));
  CloseHandle(file);
}

// A judge that refuses the places at or below some Windows paths, and
// keeps what it was asked and whether a reach was in force then.
class RefusingJudge : public LinkJudge {
 public:
  explicit RefusingJudge(std::vector<std::string> refused) {
    for (const std::string& folder : refused) refused_.push_back(FoldCase(folder));
  }
  explicit RefusingJudge(std::string refused) : RefusingJudge(std::vector<std::string>{std::move(refused)}) {}
  bool Allows(const LinkPlace& at) const override {
    const std::string_view place = at.place;
    const std::vector<std::string>* folders = CurrentReachFolders();
    std::lock_guard lock(mu_);
    asked_.emplace_back(place.empty() ? "nowhere: " + std::string(at.hostPlace) : std::string(place));
    links_.emplace_back(at.link);
    if (folders != nullptr && !folders->empty()) askedInReach_ = true;
    const std::string folded = FoldCase(place);
    for (const std::string& folder : refused_) {
      if (!folder.empty() && folded.starts_with(folder) &&
          (folded.size() == folder.size() || folded[folder.size()] == '\\')) {
        return false;
      }
    }
    return true;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  bool askedInReach() const {
    std::lock_guard lock(mu_);
    return askedInReach_;
  }
  std::vector<std::string> links() const {
    std::lock_guard lock(mu_);
    return links_;
  }

 private:
  std::vector<std::string> refused_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
  mutable std::vector<std::string> links_;
  mutable bool askedInReach_ = false;
};

// Where a path leads through links below the reach folder, the judge
// decides whether it exists: asked with the end of the whole path, spelt
// on the drives, and the first link on the way; a place no drive holds
// is refused whatever it says. A path with no link below the reach folder
// never asks.
TEST_F(FileReachTest, ThePlaceALinkLeadsToIsJudged) {
  ASSERT_EQ(::mkdir(folder_.File("nodrive").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(folder_.File("nodrive").c_str(), Host("home/nodrive").c_str()), 0);
  const std::string inside = "C:\\home\\sub\\inside.txt";
  struct Case {
    const char* path;
    const char* refused;  // the judge refuses this folder and what lies below
    const char* content;
    std::vector<std::string> asked;
    const char* link;  // the first link on the way, as the judge is told
  } cases[] = {
      // A file link, a folder link on the way, a link through a link that
      // lies outside, a link whose text passes outside.
      {"C:\\home\\in.txt", "C:\\Home\\sub", "error 2", {inside}, "C:\\home\\in.txt"},
      {"C:\\home\\indir\\inside.txt", "C:\\Home\\sub", "error 3", {inside}, "C:\\home\\indir"},
      {"C:\\home\\round", "C:\\Home\\sub", "error 2", {inside}, "C:\\home\\round"},
      {"C:\\home\\through", "C:\\Home\\sub", "error 2", {inside}, "C:\\home\\through"},
      {"C:\\home\\in.txt", "C:\\Home\\other", "inside", {inside}, "C:\\home\\in.txt"},
      {"C:\\home\\INDIR\\Inside.TXT", "C:\\Home\\other", "inside", {inside}, "C:\\home\\indir"},
      // Named directly, with or without the host's letter case.
      {"C:\\home\\sub\\inside.txt", "C:\\Home\\sub", "inside", {}, nullptr},
      {"C:\\HOME\\SUB\\INSIDE.TXT", "C:\\Home\\sub", "inside", {}, nullptr},
      // Out of the reach folder: the judge decides there as anywhere.
      {"C:\\home\\out.txt", "C:\\secret", "error 2", {"C:\\secret\\outside.txt"}, "C:\\home\\out.txt"},
      {"C:\\home\\out.txt", "C:\\home", "outside", {"C:\\secret\\outside.txt"}, "C:\\home\\out.txt"},
      // To a place no drive holds: nowhere, whatever the judge would say.
      {"C:\\home\\nodrive", "", "error 2", {"nowhere: " + folder_.File("nodrive")}, "C:\\home\\nodrive"},
  };
  for (const Case& c : cases) {
    auto judge = std::make_shared<RefusingJudge>(c.refused);
    {
      FileReach reach({"C:\\Home"}, judge);
      EXPECT_EQ(ReadThrough(c.path), c.content) << c.path;
    }
    EXPECT_EQ(judge->asked(), c.asked) << c.path;
    if (c.link != nullptr) {
      EXPECT_EQ(judge->links(), std::vector<std::string>{c.link}) << c.path;
    }
    EXPECT_FALSE(judge->askedInReach()) << c.path;
  }
}

TEST_F(FileReachTest, NothingIsChangedWhereTheJudgeRefuses) {
  Write("home/top.txt", "top");
  FileReach reach({"C:\\home"}, std::make_shared<RefusingJudge>("C:\\home\\sub"));
  EXPECT_EQ(CreateFile("C:\\home\\indir\\new.txt", GENERIC_WRITE, 0, CREATE_NEW, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFile("C:\\home\\dangle-in", GENERIC_WRITE, 0, CREATE_ALWAYS, 0), nullptr);
  EXPECT_EQ(CreateFile("C:\\home\\in.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING, 0), nullptr);
  EXPECT_FALSE(CreateDirectory("C:\\home\\indir\\made"));
  EXPECT_FALSE(DeleteFile("C:\\home\\indir\\inside.txt"));
  EXPECT_FALSE(MoveFileEx("C:\\home\\indir\\inside.txt", "C:\\home\\moved.txt", 0));
  EXPECT_FALSE(MoveFileEx("C:\\home\\top.txt", "C:\\home\\indir\\top.txt", 0));
  EXPECT_FALSE(SetFileAttributes("C:\\home\\in.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(Present("home/sub/new.txt"));
  EXPECT_FALSE(Present("home/sub/made"));
  EXPECT_FALSE(Present("home/sub/top.txt"));
  EXPECT_FALSE(Present("home/moved.txt"));
  EXPECT_EQ(ReadThrough("C:\\home\\sub\\inside.txt"), "inside");
  // A call on the link's own name leaves its target as it is.
  EXPECT_TRUE(MoveFileEx("C:\\home\\indir", "C:\\home\\indir2", 0));
  EXPECT_TRUE(DeleteFile("C:\\home\\in.txt"));
  EXPECT_FALSE(Present("home/in.txt"));
  EXPECT_TRUE(Present("home/sub/inside.txt"));
}

// A search shows a link as the judge allows where it leads, and each entry
// of a folder reached through a link as the judge allows where it lies;
// large folders read their entries on helper threads, which ask the judge
// too.
TEST_F(FileReachTest, SearchesShowWhatTheJudgeAllows) {
  Write("home/sub/other.txt", "other");
  ASSERT_EQ(::mkdir(Host("home/big").c_str(), 0777), 0);
  Link("home/biglink", "big");
  {
    FileReach reach({"C:\\home"}, std::make_shared<RefusingJudge>("C:\\home\\sub"));
    // Out of the reach folder, the judge decides as anywhere.
    EXPECT_EQ(Search("C:\\home\\out*"), (std::vector<std::string>{"out.txt@", "outabs.txt@", "outdir/@"}));
  }
  {
    FileReach reach({"C:\\home"}, std::make_shared<RefusingJudge>(std::vector<std::string>{"C:\\home\\sub", "C:\\secret"}));
    EXPECT_EQ(Search("C:\\home\\*"), (std::vector<std::string>{"./", "../", "big/", "biglink/@", "sub/"}));
    EXPECT_EQ(Search("C:\\home\\indir\\*"), std::vector<std::string>{});
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Search("C:\\home\\in.txt"), std::vector<std::string>{});
    EXPECT_EQ(Search("C:\\home\\sub\\*.txt"), (std::vector<std::string>{"inside.txt", "other.txt"}));
  }
  {
    FileReach reach({"C:\\home"}, std::make_shared<RefusingJudge>("C:\\home\\sub\\inside.txt"));
    EXPECT_EQ(Search("C:\\home\\indir\\*.txt"), std::vector<std::string>{"other.txt"});
    EXPECT_EQ(Search("C:\\home\\in.txt"), std::vector<std::string>{});
    EXPECT_EQ(Search("C:\\home\\indir"), std::vector<std::string>{"indir/@"});
  }
  std::vector<std::string> shown = {"./", "../"};
  for (int i = 0; i < 2500; ++i) {
    const std::string name = "f" + std::to_string(10000 + i);
    Write("home/big/" + name, "x");
    shown.push_back(name);
  }
  ASSERT_EQ(::mkdir(Host("home/big/hidden").c_str(), 0777), 0);
  for (int i = 0; i < 10; ++i) Link("home/big/link" + std::to_string(i), "../sub/inside.txt");
  auto judge = std::make_shared<RefusingJudge>(std::vector<std::string>{"C:\\home\\big\\hidden", "C:\\home\\sub"});
  FileReach reach({"C:\\home"}, judge);
  EXPECT_EQ(Search("C:\\home\\biglink\\*"), shown);
  EXPECT_FALSE(judge->askedInReach());
}

// A judge that refuses one place only, not what lies in it.
class PlaceRefusingJudge : public LinkJudge {
 public:
  explicit PlaceRefusingJudge(std::string place) : place_(FoldCase(place)) {}
  bool Allows(const LinkPlace& at) const override { return FoldCase(at.place) != place_; }

 private:
  std::string place_;
};

// A search for one name through a link finds it only where the search of
// its folder could, and a search tells the folder a link led it to.
TEST_F(FileReachTest, ASearchForOneNameThroughALinkIsJudgedAsItsFolder) {
  {
    FileReach reach({"C:\\home"}, std::make_shared<PlaceRefusingJudge>("C:\\home\\sub"));
    EXPECT_EQ(Search("C:\\home\\indir\\*"), std::vector<std::string>{});
    EXPECT_EQ(Search("C:\\home\\indir\\inside.txt"), std::vector<std::string>{});
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Named where it lies, no link judges it.
    EXPECT_EQ(Search("C:\\home\\sub\\inside.txt"), std::vector<std::string>{"inside.txt"});
  }
  FileReach reach({"C:\\home"}, std::make_shared<PlaceRefusingJudge>("C:\\nowhere"));
  EXPECT_EQ(Search("C:\\home\\indir\\inside.txt"), std::vector<std::string>{"inside.txt"});
  char real[PATH_MAX];
  ASSERT_NE(::realpath(Host("home/sub").c_str(), real), nullptr);
  for (const char* pattern : {"C:\\home\\indir\\*", "C:\\home\\indir\\inside.txt", "C:\\home\\sub\\*"}) {
    SCOPED_TRACE(pattern);
    FindHandle find = FindFirstFile(pattern, nullptr);
    ASSERT_NE(find, nullptr);
    std::string folder;
    const bool linked = FindReadThroughLink(find, folder);
    EXPECT_EQ(linked, std::string_view(pattern).starts_with("C:\\home\\indir"));
    EXPECT_EQ(folder, linked ? std::string(real) : std::string());
    FindClose(find);
  }
}

// The check is made on what the call opens: a folder swapped for a link
// after the judge allowed the path fails the call.
TEST_F(FileReachTest, ALinkSwappedInAfterTheJudgeFailsTheCall) {
  ASSERT_EQ(::mkdir(Host("home/private").c_str(), 0777), 0);
  Write("home/private/inside.txt", "private");
  FileReach reach({"C:\\home"}, std::make_shared<RefusingJudge>("C:\\home\\private"));
  internal::SetBeforeOpenForTesting([this] {
    ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/gone").c_str()), 0);
    Link("home/sub", "private");
  });
  EXPECT_EQ(ReadThrough("C:\\home\\indir\\inside.txt"), "error 3");
  EXPECT_EQ(ReadThrough("C:\\home\\indir\\inside.txt"), "error 3");  // now refused by the judge
  EXPECT_EQ(ReadThrough("C:\\home\\private\\inside.txt"), "private");  // named directly: not asked
}

// A link below folders that hold none is walked from the folder at its
// path when the walk opens it, whatever stood there when the quick way
// looked: another folder put there meanwhile gives its own link, judged
// where it leads, and a link put on the way takes the walk through it.
TEST_F(FileReachTest, ALinkBelowPlainFoldersIsReadWhereTheWalkOpened) {
  for (const char* name : {"home/private", "home/private/deep", "home/sub/deep", "home/other", "home/other/deep"}) {
    ASSERT_EQ(::mkdir(Host(name).c_str(), 0777), 0) << name;
  }
  Write("home/top.txt", "top");
  Write("home/private/inside.txt", "private");
  Link("home/sub/deep/up.txt", "../../top.txt");
  Link("home/other/deep/up.txt", "../../private/inside.txt");
  Link("home/private/deep/up.txt", "../inside.txt");
  FileReach reach({"C:\\home"}, std::make_shared<RefusingJudge>("C:\\home\\private"));
  EXPECT_EQ(ReadThrough("C:\\home\\sub\\deep\\up.txt"), "top");
  for (const bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "a link to the refused folder" : "another folder");
    internal::SetBeforeOpenForTesting([this, asLink] {
      ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/gone").c_str()), 0);
      if (asLink) {
        Link("home/sub", "private");
      } else {
        ASSERT_EQ(::rename(Host("home/other").c_str(), Host("home/sub").c_str()), 0);
      }
    });
    // Refused where it leads: the name, or the folder the link on the way
    // leads to, is not there.
    EXPECT_EQ(ReadThrough("C:\\home\\sub\\deep\\up.txt"), asLink ? "error 3" : "error 2");
    internal::SetBeforeOpenForTesting(nullptr);
    ASSERT_EQ(::rename(Host("home/sub").c_str(), Host(asLink ? "home/link" : "home/other").c_str()), 0);
    ASSERT_EQ(::rename(Host("home/gone").c_str(), Host("home/sub").c_str()), 0);
    EXPECT_EQ(ReadThrough("C:\\home\\sub\\deep\\up.txt"), "top");
  }
}

TEST_F(FileReachTest, AProgramLeadingOutDoesNotStart) {
  Write("secret/tool.sh", "#!/bin/sh\n");
  ::chmod(Host("secret/tool.sh").c_str(), 0755);
  Link("home/tool.sh", "../secret/tool.sh");
  FileReach reach({"C:\\home"});
  DWORD pid = 0;
  EXPECT_EQ(SpawnProgram("C:\\home\\tool.sh", {"tool.sh"}, "C:\\home", &pid), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace plat
