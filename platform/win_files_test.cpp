#include "platform/win_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive_table.h"
#include "platform/file_reach.h"
#include "platform/held_place.h"
#include "platform/host_path.h"
#include "platform/planted_fifo.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

// C: and \\host\pub are folders of a temporary folder; D: is unmapped.
class WinFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ::mkdir(folder_.File("c").c_str(), 0777);
    ::mkdir(folder_.File("share").c_str(), 0777);
    SetDriveTable(DriveTable::Parse("C=" + folder_.File("c") + ";\\\\host\\pub=" + folder_.File("share")));
  }
  void TearDown() override { SetDriveTable(DriveTable::Parse("C=/")); }

  std::string Host(const std::string& name) const { return folder_.File("c/" + name); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Host(name)) << text; }
  std::string Read(const std::string& name) const {
    std::ifstream in(Host(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Names found by a search, in order.
  static std::vector<std::string> Search(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATA data;
    FindHandle find = FindFirstFile(pattern, &data);
    if (find == nullptr) return names;
    do {
      names.push_back(data.cFileName);
    } while (FindNextFile(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(find);
    return names;
  }

  // D: mapped to a new folder on another file system than C:'s, for the
  // caller to remove; empty, with why, when there is none.
  std::string OtherFileSystemAsD(std::string& why) const {
    char pattern[] = "/dev/shm/velto-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why = "no /dev/shm";
      return {};
    }
    struct stat here {}, there {};
    ::stat(Host("").c_str(), &here);
    ::stat(pattern, &there);
    if (here.st_dev == there.st_dev) {
      ::rmdir(pattern);
      why = "one file system";
      return {};
    }
    SetDriveTable(DriveTable::Parse("C=" + folder_.File("c") + ";D=" + pattern));
    return pattern;
  }

  TestFolder folder_;
};

TEST_F(WinFilesTest, NamesMatchWithoutRegardToCase) {
  ::mkdir(Host("Pub").c_str(), 0777);
  Write("Pub/Read.Me", "x");
  Write("Pub/read.me", "y");  // an exact match wins, else the first in byte order
  Write("Pub/b.TXT", "b");
  EXPECT_EQ(GetFileAttributes("C:\\PUB\\READ.ME"), FILE_ATTRIBUTE_NORMAL);
  struct Case {
    const char* path;
    const char* content;
  } cases[] = {{"C:\\pub\\read.me", "y"}, {"C:\\pub\\Read.Me", "x"}, {"C:\\PUB\\READ.ME", "x"}, {"c:/pub/B.txt", "b"}};
  for (const Case& c : cases) {
    FileHandle f = CreateFile(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_NE(f, nullptr) << c.path;
    char buffer[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(f, buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), c.content) << c.path;
    CloseHandle(f);
  }
  // Creating reuses the existing variant.
  FileHandle f = CreateFile("C:\\PUB\\B.Txt", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(f, "new", 3, &written));
  CloseHandle(f);
  EXPECT_EQ(Read("Pub/b.TXT"), "new");
  EXPECT_FALSE(CreateDirectory("C:\\pUB"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CreateDirectory("C:\\pub\\New"));
  EXPECT_EQ(GetFileAttributes("C:\\PUB\\NEW"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(WinFilesTest, MissingAndUnreachablePathsGiveWindowsErrors) {
  Write("file", "x");
  struct Case {
    const char* path;
    DWORD error;
  } cases[] = {
      {"C:\\none", ERROR_FILE_NOT_FOUND},     {"C:\\none\\x", ERROR_PATH_NOT_FOUND},
      {"C:\\file\\x", ERROR_PATH_NOT_FOUND},  {"D:\\x", ERROR_PATH_NOT_FOUND},
      {"C:\\aux.txt", ERROR_FILE_NOT_FOUND},  {"\\\\host\\nope\\x", ERROR_PATH_NOT_FOUND},
      {"C:\\a\"b", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileAttributes(c.path), INVALID_FILE_ATTRIBUTES) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // '..' stays inside the drive: this names C:\file, not the folder above.
  EXPECT_EQ(GetFileAttributes("C:\\..\\..\\file"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributes("C:\\"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributes("\\\\host\\pub"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(WinFilesTest, SearchGivesSortedEntriesWithAttributes) {
  ::mkdir(Host("dir").c_str(), 0777);
  ::mkdir(Host("dir/Sub").c_str(), 0777);
  for (const char* name : {"b.txt", "A.txt", "a.TXT", "c.log", ".hidden", "trail.", "co:lon"}) {
    std::ofstream(Host(std::string("dir/") + name)) << "12345";
  }
  ::chmod(Host("dir/c.log").c_str(), 0444);
  EXPECT_EQ(Search("C:\\DIR\\*.*"),
            (std::vector<std::string>{".", "..", ".hidden", "A.txt", "a.TXT", "b.txt", "c.log", "Sub"}));
  EXPECT_EQ(Search("C:\\dir\\*.TXT"), (std::vector<std::string>{"A.txt", "a.TXT", "b.txt"}));
  EXPECT_EQ(Search("C:\\dir\\?.log"), (std::vector<std::string>{"c.log"}));
  EXPECT_EQ(Search("C:\\dir\\SUB"), (std::vector<std::string>{"Sub"}));
  // A name without wildcards finds the entry a path of that name opens.
  EXPECT_EQ(Search("C:\\dir\\a.TXT"), (std::vector<std::string>{"a.TXT"}));
  EXPECT_EQ(Search("C:\\dir\\a.txt"), (std::vector<std::string>{"A.txt"}));
  EXPECT_TRUE(Search("C:\\dir\\trail.").empty());
  // Drive and share roots have no "." and "..".
  EXPECT_EQ(Search("C:\\*"), (std::vector<std::string>{"dir"}));
  EXPECT_TRUE(Search("\\\\host\\pub\\*.*").empty());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Search("C:\\none\\*.*").empty());
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  struct Case {
    const char* name;
    DWORD attributes;
    DWORD size;
  } cases[] = {{"b.txt", FILE_ATTRIBUTE_NORMAL, 5},
               {"c.log", FILE_ATTRIBUTE_READONLY, 5},
               {".hidden", FILE_ATTRIBUTE_HIDDEN, 5},
               {"Sub", FILE_ATTRIBUTE_DIRECTORY, 0}};
  for (const Case& c : cases) {
    WIN32_FIND_DATA data;
    FindHandle find = FindFirstFile(std::string("C:\\dir\\") + c.name, &data);
    ASSERT_NE(find, nullptr) << c.name;
    EXPECT_EQ(data.dwFileAttributes, c.attributes) << c.name;
    EXPECT_EQ(data.nFileSizeLow, c.size) << c.name;
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_GE(FileTimeValue(data.ftLastWriteTime), FileTimeValue(data.ftCreationTime) - 20000000) << c.name;
    EXPECT_GT(FileTimeValue(data.ftLastWriteTime), 130000000000000000u) << c.name;  // after 2012
    FindClose(find);
  }
}

// A folder large enough that its entries' status is read by several
// threads: every name still comes once, in case-insensitive name order,
// with its own status. The names share a long prefix and differ only far
// into it, in letter case alone, or by one being the start of another.
TEST_F(WinFilesTest, LargeFolderSearchKeepsOrderAndEachEntrysStatus) {
  ::mkdir(Host("big").c_str(), 0777);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("entry-" + std::to_string(i * 7919 % 3000));
  for (const char* name : {"entry-same-eight-bytes-b", "entry-same-eight-bytes-a", "ENTRY-1", "Entry-10x", "entry-",
                           "ENTRY-same-eight-bytes-a"}) {
    names.push_back(name);
  }
  for (std::size_t i = 0; i < names.size(); ++i) Write("big/" + names[i], std::string(i % 97, 'x'));
  ::mkdir(Host("big/entry-folder").c_str(), 0777);

  std::vector<std::string> expected = {".", ".."};
  std::vector<std::string> sorted = names;
  sorted.push_back("entry-folder");
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return FoldCase(a) != FoldCase(b) ? FoldCase(a) < FoldCase(b) : a < b;
  });
  expected.insert(expected.end(), sorted.begin(), sorted.end());
  EXPECT_EQ(Search("C:\\big\\*.*"), expected);

  std::size_t checked = 0;
  WIN32_FIND_DATA data;
  FindHandle find = FindFirstFile("C:\\big\\*", &data);
  ASSERT_NE(find, nullptr);
  do {
    const std::string name = data.cFileName;
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) continue;
    EXPECT_EQ(data.nFileSizeLow, static_cast<DWORD>((at - names.begin()) % 97)) << name;
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << name;
    ++checked;
  } while (FindNextFile(find, &data));
  FindClose(find);
  EXPECT_EQ(checked, names.size());
  EXPECT_EQ(GetFileAttributes("C:\\big\\entry-folder"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(WinFilesTest, LargeSizesKeepBothHalves) {
  FileHandle f = CreateFile("C:\\big", GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(SetFilePointerEx(f, 5'000'000'000, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(f));
  std::int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(f, &size));
  EXPECT_EQ(size, 5'000'000'000);
  WIN32_FILE_ATTRIBUTE_DATA open;
  ASSERT_TRUE(GetFileInformationByHandle(f, &open));
  EXPECT_EQ(FileSizeOf(open), 5'000'000'000);
  EXPECT_FALSE(SetFilePointerEx(f, -1, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  CloseHandle(f);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesEx("C:\\BIG", &data));
  EXPECT_EQ((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, 5'000'000'000u);
}

TEST_F(WinFilesTest, ReadOnlyFilesRefuseWritesAndDeletes) {
  Write("ro", "keep");
  ASSERT_TRUE(SetFileAttributes("C:\\RO", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributes("C:\\ro"), FILE_ATTRIBUTE_READONLY);
  struct Case {
    DWORD access;
    DWORD creation;
  } cases[] = {{GENERIC_WRITE, OPEN_EXISTING}, {GENERIC_READ, CREATE_ALWAYS}, {GENERIC_READ, TRUNCATE_EXISTING},
               {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS}};
  for (const Case& c : cases) {
    EXPECT_EQ(CreateFile("C:\\ro", c.access, 7, c.creation, 0), nullptr) << c.access << " " << c.creation;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(DeleteFile("C:\\ro"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read("ro"), "keep");
  // Hidden follows the name and cannot be set on another.
  EXPECT_FALSE(SetFileAttributes("C:\\ro", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributes("C:\\ro", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFile("C:\\ro"));
  // Folders are neither opened as files nor deleted as files.
  EXPECT_TRUE(CreateDirectory("C:\\d"));
  EXPECT_EQ(CreateFile("C:\\d", GENERIC_READ, 7, OPEN_EXISTING, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFile("C:\\d"));
  // A folder marked read-only still takes new files: no write bit goes.
  struct stat before {};
  ASSERT_EQ(::stat(Host("d").c_str(), &before), 0);
  EXPECT_TRUE(SetFileAttributes("C:\\d", FILE_ATTRIBUTE_READONLY));
  struct stat after {};
  ASSERT_EQ(::stat(Host("d").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  FileHandle inside = CreateFile("C:\\d\\new", GENERIC_WRITE, 0, CREATE_NEW, 0);
  EXPECT_NE(inside, nullptr);
  if (inside != nullptr) CloseHandle(inside);
}

TEST_F(WinFilesTest, ShareModesOfOpenFilesConflict) {
  Write("f", "data");
  const DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {GENERIC_WRITE, 0, GENERIC_READ, kAll, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, kAll, true},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, kAll, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, kAll, GENERIC_WRITE, FILE_SHARE_WRITE, false},  // the second denies the first's reading
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, kAll, true},
  };
  for (const Case& c : cases) {
    FileHandle first = CreateFile("C:\\f", c.firstAccess, c.firstShare, OPEN_EXISTING, 0);
    ASSERT_NE(first, nullptr);
    FileHandle second = CreateFile("C:\\F", c.secondAccess, c.secondShare, OPEN_EXISTING, 0);
    EXPECT_EQ(second != nullptr, c.secondOpens) << c.firstAccess << "/" << c.firstShare << " then "
                                                 << c.secondAccess << "/" << c.secondShare;
    if (second == nullptr) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    if (second != nullptr) CloseHandle(second);
    CloseHandle(first);
  }
  // A refused CREATE_ALWAYS leaves the content alone.
  FileHandle reader = CreateFile("C:\\f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_EQ(CreateFile("C:\\f", GENERIC_WRITE, kAll, CREATE_ALWAYS, 0), nullptr);
  EXPECT_EQ(Read("f"), "data");
  // Delete and move need delete sharing.
  EXPECT_FALSE(DeleteFile("C:\\f"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileEx("C:\\f", "C:\\g", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(reader);
  FileHandle shared = CreateFile("C:\\f", GENERIC_READ, kAll, OPEN_EXISTING, 0);
  EXPECT_TRUE(DeleteFile("C:\\f"));
  CloseHandle(shared);
}

// An upload that replaces a file: the close of the emptied file runs
// behind, but the file is free to open at once and holds exactly what was
// written.
TEST_F(WinFilesTest, AFileEmptiedAndWrittenAgainIsWholeAndFreeAfterItsClose) {
  Write("f", std::string(1 << 20, 'o'));
  for (int round = 0; round < 3; ++round) {
    const std::string fresh(300000 + round, static_cast<char>('a' + round));
    FileHandle file = CreateFile("C:\\f", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(file, nullptr) << round;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, fresh.data(), static_cast<DWORD>(fresh.size()), &written));
    ASSERT_TRUE(CloseHandle(file));
    FileHandle alone = CreateFile("C:\\f", GENERIC_READ, 0, OPEN_EXISTING, 0);
    ASSERT_NE(alone, nullptr) << "no share left by the closed handle, round " << round;
    std::int64_t size = 0;
    EXPECT_TRUE(GetFileSizeEx(alone, &size));
    EXPECT_EQ(size, static_cast<std::int64_t>(fresh.size()));
    CloseHandle(alone);
    EXPECT_TRUE(Read("f") == fresh) << round;
  }
}

// Rewrites of existing files close in the background on one thread, not
// on a thread each, and every descriptor is closed in the end.
TEST_F(WinFilesTest, RewrittenFilesCloseOnOneBackgroundThread) {
  auto count = [](const char* folder) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.exists() ? 1 : 0;
    return n;
  };
  const std::size_t descriptors = count("/proc/self/fd");
  Write("warm", "x");
  FileHandle warm = CreateFile("C:\\warm", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  ASSERT_NE(warm, nullptr);
  ASSERT_TRUE(CloseHandle(warm));  // the closer runs from here on
  const std::size_t threads = count("/proc/self/task");
  for (int i = 0; i < 200; ++i) {
    const std::string name = "r" + std::to_string(i % 20);
    Write(name, "old content");
    FileHandle file = CreateFile("C:\\" + name, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(file, nullptr) << i;
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_LE(count("/proc/self/task"), threads) << i;
  }
  for (int wait = 0; wait < 500 && count("/proc/self/fd") > descriptors; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Not equal: a descriptor an earlier test's reach kept may close meanwhile.
  EXPECT_LE(count("/proc/self/fd"), descriptors);
}

TEST_F(WinFilesTest, APipeInAFilesPlaceIsRefusedAtOnce) {
  // A local account may leave one where the server reads or writes files;
  // opening it would wait for a peer that never comes.
  PlantedFifo fifo(PlantedFifo::HostPath{Host("pipe")});
  ASSERT_TRUE(fifo.made());
  const struct {
    const char* what;
    DWORD access;
    DWORD creation;
  } cases[] = {
      {"read", GENERIC_READ, OPEN_EXISTING},
      {"write", GENERIC_WRITE, OPEN_ALWAYS},
      {"append", GENERIC_WRITE | FILE_APPEND_DATA, OPEN_ALWAYS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileHandle file = nullptr;
    DWORD error = 0;
    EXPECT_TRUE(fifo.FinishesWithin(
        [&] {
          file = CreateFile("C:\\pipe", c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, c.creation, 0);
          error = GetLastError();
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    if (file != nullptr) CloseHandle(file);
  }
}

// Two handles appending to one file: each write lands at the end, after
// what the other wrote.
TEST_F(WinFilesTest, AppendedWritesGoToTheEnd) {
  Write("log.txt", "0\n");
  const DWORD append = GENERIC_WRITE | FILE_APPEND_DATA;
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  FileHandle a = CreateFile("C:\\log.txt", append, all, OPEN_ALWAYS, 0);
  FileHandle b = CreateFile("C:\\log.txt", append, all, OPEN_ALWAYS, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(a, "a\n", 2, &written));
  EXPECT_TRUE(WriteFile(b, "b\n", 2, &written));
  EXPECT_TRUE(WriteFile(a, "c\n", 2, &written));
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(Read("log.txt"), "0\na\nb\nc\n");
}

// A file in a host folder held open: the folder is reached as the host has
// it, links and all; the name itself is never a link to follow, wherever
// it leads.
TEST_F(WinFilesTest, HostFilesFollowNoLinkInTheirOwnPlace) {
  ::mkdir(Host("logs").c_str(), 0777);
  ::mkdir(Host("other").c_str(), 0777);
  Write("other/target.log", "");
  ::symlink("other", Host("linked").c_str());
  ::symlink("../other/target.log", Host("logs/out.log").c_str());
  ::symlink("kept.log", Host("logs/in.log").c_str());
  Write("logs/kept.log", "");
  ::symlink("../other/new.log", Host("logs/dangling.log").c_str());
  struct Case {
    std::string folder;
    const char* name;
    DWORD error;  // 0: opened
    const char* lands;  // the file that holds the line
  } cases[] = {
      {Host("logs"), "a.log", 0, "logs/a.log"},
      {Host("logs"), "a.log", 0, "logs/a.log"},  // appended, not emptied
      {Host("linked"), "b.log", 0, "other/b.log"},  // a link on the way is the administrator's
      {Host("logs"), "out.log", ERROR_CANT_RESOLVE_FILENAME, nullptr},
      {Host("logs"), "in.log", ERROR_CANT_RESOLVE_FILENAME, nullptr},
      {Host("logs"), "dangling.log", ERROR_CANT_RESOLVE_FILENAME, nullptr},
      {Host("missing"), "x.log", ERROR_PATH_NOT_FOUND, nullptr},
      {Host("logs"), "../escape.log", ERROR_INVALID_NAME, nullptr},
      {Host("logs"), "..", ERROR_INVALID_NAME, nullptr},
  };
  for (const Case& c : cases) {
    FileHandle folder = OpenHostFolder(c.folder);
    FileHandle file = folder == nullptr ? nullptr
                                        : CreateFileIn(folder, c.name, GENERIC_WRITE | FILE_APPEND_DATA,
                                                       FILE_SHARE_READ, OPEN_ALWAYS);
    const DWORD error = GetLastError();
    if (folder != nullptr) CloseHandle(folder);
    SetLastError(error);
    if (c.error != 0) {
      EXPECT_EQ(file, nullptr) << c.name;
      EXPECT_EQ(GetLastError(), c.error) << c.name;
      continue;
    }
    ASSERT_NE(file, nullptr) << c.folder << " " << c.name;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "x", 1, &written));
    CloseHandle(file);
  }
  EXPECT_EQ(Read("logs/a.log"), "xx");
  EXPECT_EQ(Read("other/b.log"), "x");
  EXPECT_EQ(Read("other/target.log"), "");
  EXPECT_EQ(Read("logs/kept.log"), "");
  EXPECT_FALSE(std::filesystem::exists(Host("other/new.log")));
}

// A file opened in a folder held open lands in that folder, wherever it
// went since, and never through a link in its own place.
TEST_F(WinFilesTest, FilesInAHeldFolderStayInIt) {
  ::mkdir(Host("logs").c_str(), 0777);
  ::mkdir(Host("other").c_str(), 0777);
  Write("other/target.log", "");
  FileHandle folder = CreateFile("C:\\LOGS", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, nullptr);
  ASSERT_EQ(::rename(Host("logs").c_str(), Host("moved").c_str()), 0);
  ::symlink("other", Host("logs").c_str());
  ::symlink("../other/target.log", Host("moved/out.log").c_str());
  const DWORD append = GENERIC_WRITE | FILE_APPEND_DATA;
  FileHandle file = CreateFileIn(folder, "a.log", append, FILE_SHARE_READ, OPEN_ALWAYS);
  ASSERT_NE(file, nullptr);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "x", 1, &written));
  CloseHandle(file);
  EXPECT_EQ(Read("moved/a.log"), "x");
  EXPECT_EQ(CreateFileIn(folder, "out.log", append, FILE_SHARE_READ, OPEN_ALWAYS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(CreateFileIn(folder, "../x.log", append, FILE_SHARE_READ, OPEN_ALWAYS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  CloseHandle(folder);
  EXPECT_EQ(Read("other/target.log"), "");
}

// A log line's way: one write at the end, the file made when missing,
// never through a link, and never waiting on a FIFO put in its place.
TEST_F(WinFilesTest, LinesAppendInAHeldOrAHostFolder) {
  ::mkdir(Host("logs").c_str(), 0777);
  Write("outside.txt", "");
  ::symlink("../outside.txt", Host("logs/out.log").c_str());
  ::symlink("a.log", Host("logs/in.log").c_str());
  ASSERT_EQ(::mkfifo(Host("logs/fifo.log").c_str(), 0600), 0);
  FileHandle folder = CreateFile("C:\\logs", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(AppendToFileIn(folder, "a.log", "1\n"));
  FileHandle host = OpenHostFolder(Host("logs"));
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(AppendToFileIn(host, "a.log", "2\n"));
  EXPECT_TRUE(AppendToFileIn(folder, "a.log", "3\n"));
  EXPECT_EQ(Read("logs/a.log"), "1\n2\n3\n");
  struct stat st {};
  ASSERT_EQ(::stat(Host("logs/a.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  for (const char* name : {"out.log", "in.log"}) {
    EXPECT_FALSE(AppendToFileIn(folder, name, "x\n")) << name;
    EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME) << name;
    EXPECT_FALSE(AppendToFileIn(host, name, "x\n")) << name;
    EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME) << name;
  }
  EXPECT_FALSE(AppendToFileIn(folder, "fifo.log", "x\n"));
  EXPECT_EQ(OpenHostFolder(Host("missing")), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(AppendToFileIn(folder, "../a.log", "x\n"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  CloseHandle(folder);
  CloseHandle(host);
  EXPECT_EQ(Read("outside.txt"), "");
}

// The background closer holds a bounded number of files: past the bound
// the caller closes at once, and the count says how many closes are left.
TEST_F(WinFilesTest, BackgroundClosesAreBoundedAndCounted) {
  auto settled = [] {
    for (int wait = 0; wait < 500 && PendingBackgroundCloses() > 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return PendingBackgroundCloses() == 0;
  };
  ASSERT_TRUE(settled()) << "closes of earlier tests";
  struct Restore {
    ~Restore() {
      PauseBackgroundClosesForTesting(false);
      SetBackgroundCloseLimitForTesting(kBackgroundCloseLimit);
    }
  } restore;
  constexpr std::size_t kLimit = 3;
  SetBackgroundCloseLimitForTesting(kLimit);
  PauseBackgroundClosesForTesting(true);
  std::vector<int> held;
  for (std::size_t i = 0; i < kLimit + 2; ++i) {
    Write("r", "old content");
    FileHandle file = CreateFile("C:\\r", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(file, nullptr) << i;
    const int fd = FileDescriptor(file);
    ASSERT_TRUE(CloseHandle(file)) << i;
    const bool stillOpen = ::fcntl(fd, F_GETFD) != -1;
    EXPECT_EQ(stillOpen, i < kLimit) << i;
    EXPECT_EQ(PendingBackgroundCloses(), std::min(i + 1, kLimit)) << i;
    if (stillOpen) held.push_back(fd);
  }
  // A file its open did not empty closes at once and is not counted.
  FileHandle fresh = CreateFile("C:\\fresh", GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(CloseHandle(fresh));
  EXPECT_EQ(PendingBackgroundCloses(), kLimit);

  PauseBackgroundClosesForTesting(false);
  EXPECT_TRUE(settled());
  for (int fd : held) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
}

TEST_F(WinFilesTest, MovesNeverReplaceATarget) {
  Write("a", "A");
  Write("b", "B");
  EXPECT_FALSE(MoveFileEx("C:\\a", "C:\\B", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read("b"), "B");
  // Only the letter case changes: the file itself is renamed.
  EXPECT_TRUE(MoveFileEx("C:\\a", "C:\\A", 0));
  EXPECT_EQ(folder_.Names().size(), 2u);  // c and share
  EXPECT_EQ(Read("A"), "A");
  EXPECT_TRUE(CreateDirectory("C:\\sub"));
  EXPECT_TRUE(MoveFileEx("C:\\a", "C:\\SUB\\moved", 0));
  EXPECT_EQ(Read("sub/moved"), "A");
  EXPECT_FALSE(MoveFileEx("C:\\none", "C:\\x", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileEx("C:\\b", "C:\\nodir\\x", 0));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Refuses the places at or below one Windows folder.
class RefusingFolder : public LinkJudge {
 public:
  explicit RefusingFolder(std::string folder) : folder_(Folded(folder)) {}
  bool Allows(const LinkPlace& at) const override {
    const std::string place = Folded(at.place);
    return !place.starts_with(folder_) || (place.size() > folder_.size() && place[folder_.size()] != '\\');
  }

 private:
  static std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
  }
  std::string folder_;
};

// A call on a name that is a host link acts on the link alone, wherever it
// leads and whether or not the reach follows it: a link the reach follows
// to a folder is a folder (removed, not deleted), one it follows to a file
// is a file, and any other is only itself. What links lead to stays.
TEST_F(WinFilesTest, ACallOnALinksNameActsOnTheLinkAlone) {
  for (const char* folder : {"home", "home/box", "out", "out/dir"}) ::mkdir(Host(folder).c_str(), 0777);
  Write("home/box/inner.txt", "INNER");
  Write("home/note.txt", "NOTE");
  Write("out/secret.txt", "SECRET");
  ::chmod(Host("out/secret.txt").c_str(), 0444);  // a link is not read-only for it
  TestFolder elsewhere;  // no drive holds it
  ::mkdir(elsewhere.File("dir").c_str(), 0777);
  const std::vector<std::pair<std::string, std::string>> links = {
      {"flink", "../out/secret.txt"}, {"dlink", "../out/dir"},      {"boxlink", "box"},
      {"notelink", "note.txt"},       {"dangle", "../out/gone.txt"}, {"away", elsewhere.File("dir")},
      {"loop", "loop"},               {"via", "../out"},
  };
  struct Row {
    const char* name;  // below C:\home
    DWORD deleted;     // DeleteFile: 0 when it goes, else the error
    DWORD removed;     // RemoveDirectory
  } rows[] = {
      {"flink", 0, 0},  // leads out: only itself
      {"dlink", 0, 0},
      {"BoxLink", ERROR_ACCESS_DENIED, 0},  // followed to a folder, named in another letter case
      {"notelink", 0, ERROR_DIRECTORY},     // followed to a file
      {"dangle", 0, 0},
      {"away", 0, 0},
      {"loop", 0, 0},
      {"via\\secret.txt", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},  // behind a link not followed
  };
  const auto plant = [&] {
    for (const auto& [name, target] : links) {
      ::unlink(Host("home/" + name).c_str());
      ASSERT_EQ(::symlink(target.c_str(), Host("home/" + name).c_str()), 0);
    }
  };
  const auto untouched = [&] {
    EXPECT_EQ(Read("out/secret.txt"), "SECRET");
    EXPECT_EQ(Read("home/note.txt"), "NOTE");
    EXPECT_EQ(Read("home/box/inner.txt"), "INNER");
    EXPECT_TRUE(std::filesystem::is_directory(Host("out/dir")));
    EXPECT_TRUE(std::filesystem::is_directory(elsewhere.File("dir")));
    struct stat st {};
    EXPECT_EQ(::stat(Host("out/secret.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
  };
  const std::string lower = "c:\\home\\";
  struct Reach {
    const char* title;
    std::vector<std::string> folders;
    std::shared_ptr<const LinkJudge> judge;
  } reaches[] = {
      {"locked, no judge", {"C:\\home"}, nullptr},
      {"judged", {"C:\\"}, std::make_shared<RefusingFolder>("C:\\out")},
  };
  for (const Reach& reach : reaches) {
    const FileReach in(reach.folders, reach.judge);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(reach.title) + ": " + row.name);
      const std::string path = std::string("C:\\home\\") + row.name;
      std::string link = row.name;
      for (char& c : link) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool itself = link.find('\\') == std::string::npos;
      plant();
      EXPECT_EQ(IsLinkName(path), itself);
      EXPECT_EQ(DeleteFile(path), row.deleted == 0);
      if (row.deleted != 0) {
        EXPECT_EQ(GetLastError(), row.deleted);
      }
      EXPECT_EQ(std::filesystem::is_symlink(Host("home/" + link)), row.deleted != 0 && itself);
      plant();
      EXPECT_EQ(RemoveDirectory(path), row.removed == 0);
      if (row.removed != 0) {
        EXPECT_EQ(GetLastError(), row.removed);
      }
      EXPECT_EQ(std::filesystem::is_symlink(Host("home/" + link)), row.removed != 0 && itself);
      if (!itself) continue;
      plant();
      ASSERT_TRUE(MoveFileEx(path, "C:\\home\\moved", MOVEFILE_COPY_ALLOWED));
      EXPECT_FALSE(std::filesystem::is_symlink(Host("home/" + link)));
      EXPECT_EQ(std::filesystem::read_symlink(Host("home/moved")), std::filesystem::path(
                    std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.first == link; })->second));
      ::unlink(Host("home/moved").c_str());
      untouched();
    }
    // Only the letter case changes: the link itself is renamed.
    plant();
    EXPECT_TRUE(MoveFileEx("C:\\home\\flink", "C:\\home\\FLINK", 0)) << reach.title;
    EXPECT_EQ(std::filesystem::read_symlink(Host("home/FLINK")), std::filesystem::path("../out/secret.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(Host("home/flink")));
    ::unlink(Host("home/FLINK").c_str());
  }
  untouched();
}

// A link swapped for a folder or a file after the walk looked: the call
// acts on what lies at the name then, as that kind, never through it.
TEST_F(WinFilesTest, ALinksNameSwappedAfterTheLookIsTakenAsWhatItIsThen) {
  for (const char* folder : {"home", "out"}) ::mkdir(Host(folder).c_str(), 0777);
  Write("out/secret.txt", "SECRET");
  const FileReach in({"C:\\"}, std::make_shared<RefusingFolder>("C:\\out"));
  const auto swapTo = [&](bool folder) {
    internal::SetBeforeOpenForTesting([this, folder] {
      ::unlink(Host("home/l").c_str());
      if (folder) {
        ::mkdir(Host("home/l").c_str(), 0777);
        Write("home/l/kept.txt", "KEPT");
      } else {
        Write("home/l", "FILE");
      }
    });
  };
  const auto plant = [&] {
    std::filesystem::remove_all(Host("home/l"));
    ASSERT_EQ(::symlink("../out", Host("home/l").c_str()), 0);
  };
  plant();
  swapTo(true);
  EXPECT_FALSE(DeleteFile("C:\\home\\l"));
  EXPECT_EQ(Read("home/l/kept.txt"), "KEPT");
  plant();
  swapTo(true);
  EXPECT_FALSE(RemoveDirectory("C:\\home\\l"));
  EXPECT_EQ(Read("home/l/kept.txt"), "KEPT");
  plant();
  swapTo(false);
  EXPECT_FALSE(RemoveDirectory("C:\\home\\l"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_EQ(Read("home/l"), "FILE");
  internal::SetBeforeOpenForTesting(nullptr);
  EXPECT_EQ(Read("out/secret.txt"), "SECRET");
}

// What stands at a name when a delete, a removal or a move acts is what
// it judged, or nothing happens: a name exchanged after the look (a link for
// a read-only file, a file for another) keeps what was exchanged in, and
// what was judged stays too, under its own name or the other.
TEST_F(WinFilesTest, ANameExchangedAfterTheLookIsNeitherRemovedNorLost) {
  for (const char* folder : {"home", "home/real"}) ::mkdir(Host(folder).c_str(), 0777);
  const FileReach in({"C:\\"});  // a dangling link is only itself
  const auto exchange = [this](const char* a, const char* b) {
    SetBeforeNameTakenForTesting([this, a, b] {
      ASSERT_EQ(::renameat2(AT_FDCWD, Host(a).c_str(), AT_FDCWD, Host(b).c_str(), RENAME_EXCHANGE), 0);
    });
  };
  struct Row {
    const char* judged;  // what C:\home\n is at the look
    char call;           // DeleteFile, RemoveDirectory or MoveFileEx to C:\home\m
    const char* other;   // what is exchanged in before the act
  } rows[] = {
      {"link", 'd', "readonly"}, {"link", 'r', "readonly"}, {"link", 'r', "folder"}, {"file", 'd', "readonly"},
      {"file", 'd', "link"},     {"link", 'd', "file"},     {"link", 'm', "readonly"}, {"folder", 'm', "file"},
  };
  const auto make = [this](const char* kind, const std::string& name) {
    const std::string at = Host("home/" + name);
    if (std::string(kind) == "link") {
      ASSERT_EQ(::symlink("../gone.txt", at.c_str()), 0);
    } else if (std::string(kind) == "folder") {
      ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
    } else {
      Write("home/" + name, kind);
      if (std::string(kind) == "readonly") ::chmod(at.c_str(), 0444);
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.judged) + " " + row.call + " " + row.other);
    for (const char* name : {"home/n", "home/o"}) std::filesystem::remove_all(Host(name));
    make(row.judged, "n");
    make(row.other, "o");
    struct stat judged {}, other {};
    ::lstat(Host("home/n").c_str(), &judged);
    ::lstat(Host("home/o").c_str(), &other);
    exchange("home/n", "home/o");
    const char* n = "C:\\home\\n";
    EXPECT_FALSE(row.call == 'd'   ? DeleteFile(n)
                 : row.call == 'r' ? RemoveDirectory(n)
                                   : MoveFileEx(n, "C:\\home\\m", 0));
    // Both stand where the exchange left them; nothing else lies beside.
    struct stat atN {}, atO {};
    ASSERT_EQ(::lstat(Host("home/n").c_str(), &atN), 0);
    ASSERT_EQ(::lstat(Host("home/o").c_str(), &atO), 0);
    EXPECT_EQ(atN.st_ino, other.st_ino);
    EXPECT_EQ(atO.st_ino, judged.st_ino);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host("home"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"n", "o", "real"}));
  }
  SetBeforeNameTakenForTesting(nullptr);
  // Nothing exchanged: the call acts.
  for (const char* name : {"home/n", "home/o"}) std::filesystem::remove_all(Host(name));
  make("link", "n");
  EXPECT_TRUE(MoveFileEx("C:\\home\\n", "C:\\home\\o", 0));
  EXPECT_TRUE(std::filesystem::is_symlink(Host("home/o")));
  make("link", "n");
  EXPECT_TRUE(DeleteFile("C:\\home\\n"));
  make("link", "n");
  EXPECT_TRUE(RemoveDirectory("C:\\home\\n"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host("home/n"))));
  EXPECT_TRUE(std::filesystem::is_directory(Host("home/real")));
}

// When another program takes the name while a call puts back what was
// exchanged in, the thing stays beside the name, or under a short private
// name beside it when no ".kept-" name fits, and the held place tells
// which: the path it tells is where the thing lies, in the folder as the
// path named it.
TEST_F(WinFilesTest, AThingThatCannotBePutBackIsToldWhereItLies) {
  ::mkdir(Host("home").c_str(), 0777);
  const FileReach in({"C:\\"});
  const std::string longName(240, 'n');  // no ".kept-<hex>" name fits beside it
  struct Row {
    const char* given;  // the folder as the call names it
    std::string name;   // the name judged, exchanged, then taken
    char call;          // DeleteFile, RemoveDirectory, MoveFileEx to m
    const char* judged;
    const char* left;  // a pattern of where the exchanged-in thing stays
  } rows[] = {
      {"C:\\home\\", "n", 'd', "file", "n.kept-"},
      {"C:\\HOME\\", "n", 'd', "link", "n.kept-"},
      {"C:\\home\\", "n", 'r', "link", "n.kept-"},
      {"C:\\home\\", "n", 'm', "file", "n.kept-"},
      {"C:\\home\\", longName, 'd', "file", ".velto-aside-"},
      {"C:\\home\\", longName, 'm', "link", ".velto-aside-"},
      {"C:\\home\\", longName, 'm', "file", ".velto-aside-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.given) + row.name.substr(0, 8) + " " + row.call + " " + row.judged);
    std::filesystem::remove_all(Host("home"));
    ::mkdir(Host("home").c_str(), 0777);
    const std::string n = Host("home/" + row.name), o = Host("home/o");
    if (std::string(row.judged) == "link") {
      ASSERT_EQ(::symlink("gone", n.c_str()), 0);
    } else {
      Write("home/" + row.name, "JUDGED");
    }
    Write("home/o", "OTHER");
    struct stat other {};
    ::lstat(o.c_str(), &other);
    SetBeforeNameTakenForTesting(
        [&] { ASSERT_EQ(::renameat2(AT_FDCWD, n.c_str(), AT_FDCWD, o.c_str(), RENAME_EXCHANGE), 0); });
    SetBeforePutBackForTesting([&] { std::ofstream(n) << "TAKEN"; });
    HeldPlace place(row.given + row.name), target(std::string(row.given) + "m");
    EXPECT_FALSE(row.call == 'd'   ? DeleteFile(place)
                 : row.call == 'r' ? RemoveDirectory(place)
                                   : MoveFileEx(place, target, 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    SetBeforeNameTakenForTesting(nullptr);
    SetBeforePutBackForTesting(nullptr);
    ASSERT_TRUE(place.leftAt().starts_with(row.given)) << place.leftAt();
    const std::string left = place.leftAt().substr(std::string(row.given).size());
    EXPECT_TRUE(left.starts_with(row.left)) << left;
    EXPECT_EQ(left.size(), std::string(row.left).size() + 24) << left;
    struct stat there {};
    ASSERT_EQ(::lstat(Host("home/" + left).c_str(), &there), 0) << left;
    EXPECT_EQ(there.st_ino, other.st_ino);
    EXPECT_EQ(Read("home/" + row.name), "TAKEN");
    EXPECT_EQ(Read("home/o"), std::string(row.judged) == "link" ? "" : "JUDGED");
    EXPECT_TRUE(std::filesystem::is_symlink(o) == (std::string(row.judged) == "link"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("home")), {}), 3);
  }
  // Put back at its name, nothing is told; the next call forgets what the
  // last one told.
  std::filesystem::remove_all(Host("home"));
  ::mkdir(Host("home").c_str(), 0777);
  Write("home/n", "JUDGED");
  Write("home/o", "OTHER");
  HeldPlace place("C:\\home\\n");
  place.SetLeftAt("C:\\home\\earlier");
  SetBeforeNameTakenForTesting([this] {
    ASSERT_EQ(::renameat2(AT_FDCWD, Host("home/n").c_str(), AT_FDCWD, Host("home/o").c_str(), RENAME_EXCHANGE), 0);
  });
  EXPECT_FALSE(DeleteFile(place));
  EXPECT_EQ(place.leftAt(), "");
  EXPECT_EQ(Read("home/n"), "OTHER");
  SetBeforeNameTakenForTesting(nullptr);
}

// What a move took by mistake and cannot put back at its name, nor at a
// ".kept-" name (too long beside a name of 230 bytes), goes to a short
// private name beside its source: never left at the target, in a folder
// the caller chose, and the held place tells where it lies.
TEST_F(WinFilesTest, WhatAMoveCannotPutBackStaysBesideItsSourceNeverAtTheTarget) {
  for (const char* folder : {"drop", "drop/other", "mine"}) ::mkdir(Host(folder).c_str(), 0777);
  Write("drop/other/secret.txt", "SECRET");
  const std::string name(230, 's');
  Write("drop/" + name, "JUDGED");
  const std::string judged = Host("drop/" + name), other = Host("drop/other");
  struct stat otherFolder {};
  ::lstat(other.c_str(), &otherFolder);
  const FileReach in({"C:\\"});
  HeldPlace from("C:\\drop\\" + name), to("C:\\mine\\got");
  NameIdentity identity;
  ASSERT_TRUE(GetNameIdentity(from, &identity));
  SetBeforeNameTakenForTesting(
      [&] { ASSERT_EQ(::renameat2(AT_FDCWD, judged.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0); });
  SetBeforePutBackForTesting([&] { std::ofstream(judged) << "TAKEN"; });
  EXPECT_FALSE(MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED, identity));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  SetBeforeNameTakenForTesting(nullptr);
  SetBeforePutBackForTesting(nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("mine")), {}), 0);
  const std::string leftAt = from.leftAt();
  ASSERT_TRUE(leftAt.starts_with("C:\\drop\\.velto-aside-")) << leftAt;
  const std::string left = leftAt.substr(std::string("C:\\drop\\").size());
  EXPECT_EQ(left.size(), std::string(".velto-aside-").size() + 24) << left;
  struct stat there {};
  ASSERT_EQ(::lstat(Host("drop/" + left).c_str(), &there), 0) << left;
  EXPECT_EQ(there.st_ino, otherFolder.st_ino);
  EXPECT_EQ(Read("drop/" + left + "/secret.txt"), "SECRET");
  EXPECT_EQ(Read("drop/" + name), "TAKEN");
  EXPECT_EQ(Read("drop/other"), "JUDGED");
}

// A move takes its thing first into a folder it makes beside it, owner-only
// and under a name no path, listing or link reaches. While root's folder,
// exchanged in after the look, lies there, the local account cannot remove
// the source folder to leave it nowhere to go back to: it goes back into
// it, at its name or beside it, and never reaches the target.
TEST_F(WinFilesTest, WhatAMoveTookByMistakeGoesBackIntoItsFolderWhichCannotBeRemoved) {
  const std::string longName(230, 's');
  struct Row {
    std::string name;
    bool nameTaken;    // a file comes to the name while root's folder is held
    const char* left;  // where root's folder lies then: "" at its name, else a prefix
  } rows[] = {{"s.txt", false, ""}, {"s.txt", true, "s.txt.kept-"}, {longName, true, ".velto-aside-"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name.substr(0, 8) + (row.nameTaken ? " taken" : ""));
    std::filesystem::remove_all(Host("lo"));
    std::filesystem::remove_all(Host("mine"));
    for (const char* folder : {"lo", "lo/drop", "lo/drop/rootdir", "mine"}) ::mkdir(Host(folder).c_str(), 0777);
    Write("lo/drop/rootdir/secret.txt", "SECRET");
    Write("lo/drop/" + row.name, "JUDGED");
    ASSERT_EQ(::symlink("drop", Host("lo/link").c_str()), 0);
    const std::string judged = Host("lo/drop/" + row.name), rootdir = Host("lo/drop/rootdir");
    struct stat rootFolder {};
    ::lstat(rootdir.c_str(), &rootFolder);
    const FileReach in({"C:\\"});
    HeldPlace from("C:\\lo\\drop\\" + row.name), to("C:\\mine\\got");
    NameIdentity identity;
    ASSERT_TRUE(GetNameIdentity(from, &identity));
    SetBeforeNameTakenForTesting(
        [&] { ASSERT_EQ(::renameat2(AT_FDCWD, judged.c_str(), AT_FDCWD, rootdir.c_str(), RENAME_EXCHANGE), 0); });
    std::string heldName;
    int removeError = 0;
    SetWhileHeldForTesting([&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(Host("lo/drop"))) {
        names.push_back(entry.path().filename().string());
      }
      ASSERT_EQ(names.size(), 2u);
      heldName = names[0] == "rootdir" ? names[1] : names[0];
      struct stat held {};
      ASSERT_EQ(::lstat(Host("lo/drop/" + heldName).c_str(), &held), 0);
      EXPECT_EQ(held.st_mode & 07777, 0700u);
      EXPECT_EQ(held.st_uid, ::geteuid());
      // No search, path or link reaches it, however it is spelled.
      for (const std::string& name : Search("C:\\lo\\drop\\*")) EXPECT_NE(name, heldName);
      std::string upper = heldName;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      const std::string bare = heldName.substr(0, heldName.size() - 1);
      for (const std::string& path :
           {"C:\\lo\\drop\\" + heldName, "C:\\lo\\drop\\" + heldName + "\\held", "C:\\lo\\drop\\" + bare,
            "C:\\lo\\drop\\" + bare + "\\held\\secret.txt", "C:\\lo\\drop\\" + upper + "\\HELD",
            "C:\\lo\\drop\\" + heldName + " \\held", "C:/lo/drop/" + heldName + "./held",
            "C:\\lo\\link\\" + heldName + "\\held", "C:\\lo\\drop\\rootdir\\..\\" + heldName + "\\held"}) {
        EXPECT_EQ(GetFileAttributes(path), INVALID_FILE_ATTRIBUTES) << path;
      }
      for (const std::string& text : {"drop/" + heldName + "/held", "drop/" + upper + "/held",
                                      "drop/rootdir/../" + heldName + "/held/secret.txt"}) {
        ::unlink(Host("lo/planted").c_str());
        ASSERT_EQ(::symlink(text.c_str(), Host("lo/planted").c_str()), 0);
        EXPECT_EQ(GetFileAttributes("C:\\lo\\planted"), INVALID_FILE_ATTRIBUTES) << text;
        EXPECT_EQ(GetFileAttributes("C:\\lo\\planted\\secret.txt"), INVALID_FILE_ATTRIBUTES) << text;
      }
      // The local account takes away all else and removes the folder.
      std::filesystem::remove(rootdir);
      if (::rmdir(Host("lo/drop").c_str()) != 0) removeError = errno;
      if (row.nameTaken) std::ofstream(judged) << "TAKEN";
    });
    EXPECT_FALSE(MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED, identity));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    SetBeforeNameTakenForTesting(nullptr);
    SetWhileHeldForTesting(nullptr);
    EXPECT_EQ(removeError, ENOTEMPTY);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("mine")), {}), 0);
    EXPECT_FALSE(std::filesystem::exists(Host("lo/drop/" + heldName)));
    const std::string left = *row.left == '\0' ? row.name : from.leftAt().substr(std::string("C:\\lo\\drop\\").size());
    EXPECT_TRUE(left.starts_with(row.left)) << from.leftAt();
    EXPECT_EQ(from.leftAt().empty(), *row.left == '\0') << from.leftAt();
    struct stat there {};
    ASSERT_EQ(::lstat(Host("lo/drop/" + left).c_str(), &there), 0) << left;
    EXPECT_EQ(there.st_ino, rootFolder.st_ino);
    EXPECT_EQ(Read("lo/drop/" + left + "/secret.txt"), "SECRET");
  }
}

// The file in a move's way is held in a folder made beside it, removed
// from there only when it is the one looked at and a delete would remove
// it, and otherwise left at its name. Nothing renamed beside it meanwhile
// is removed.
TEST_F(WinFilesTest, AFileHeldOutOfAMovesWayIsRemovedOnlyWhenItIsTheOneLookedAt) {
  struct Row {
    const char* trouble;  // "", "read-only", "exchanged"
    bool taken;
    DWORD error;
  } rows[] = {{"", true, 0}, {"read-only", false, ERROR_ACCESS_DENIED}, {"exchanged", false, ERROR_FILE_NOT_FOUND}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.trouble);
    std::filesystem::remove_all(Host("home"));
    ::mkdir(Host("home").c_str(), 0777);
    Write("home/t", "IN THE WAY");
    Write("home/keep.txt", "KEEP");
    Write("home/o", "OTHER");
    const std::string trouble = row.trouble;
    if (trouble == "read-only") ::chmod(Host("home/t").c_str(), 0444);
    struct stat other {};
    ::lstat(Host("home/o").c_str(), &other);
    const FileReach in({"C:\\"});
    HeldPlace place("C:\\home\\t");
    NameIdentity judged;
    ASSERT_TRUE(GetNameIdentity(place, &judged));
    if (trouble == "exchanged") {
      SetBeforeNameTakenForTesting([&] {
        ASSERT_EQ(::renameat2(AT_FDCWD, Host("home/t").c_str(), AT_FDCWD, Host("home/o").c_str(), RENAME_EXCHANGE), 0);
      });
    }
    // Renamed over the name that came beside it while it is held: refused.
    int renamed = 0, held = 0;
    SetWhileHeldForTesting([&] {
      for (const auto& entry : std::filesystem::directory_iterator(Host("home"))) {
        const std::string name = entry.path().filename().string();
        if (name == "keep.txt" || name == "o" || name == "t") continue;
        ++held;
        renamed += ::rename(Host("home/keep.txt").c_str(), entry.path().c_str()) == 0;
      }
    });
    HeldAside aside;
    EXPECT_EQ(aside.Take(place, judged), row.taken);
    SetBeforeNameTakenForTesting(nullptr);
    if (row.taken) {
      EXPECT_FALSE(std::filesystem::exists(Host("home/t")));
      Write("home/t", "MOVED IN");
      EXPECT_TRUE(aside.Remove(place));
      EXPECT_EQ(Read("home/t"), "MOVED IN");
    } else {
      EXPECT_EQ(GetLastError(), row.error);
      EXPECT_FALSE(aside.holds());
      struct stat there {};
      ::lstat(Host(trouble == "exchanged" ? "home/t" : "home/o").c_str(), &there);
      EXPECT_EQ(there.st_ino, other.st_ino);
    }
    SetWhileHeldForTesting(nullptr);
    EXPECT_EQ(held, trouble == "read-only" ? 0 : 1);
    EXPECT_EQ(renamed, 0);
    EXPECT_EQ(Read("home/keep.txt"), "KEEP");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("home")), {}), 3);
  }
  // Put back, it is at its name again.
  Write("home/t", "IN THE WAY");
  HeldPlace place("C:\\home\\t");
  NameIdentity judged;
  ASSERT_TRUE(GetNameIdentity(place, &judged));
  HeldAside aside;
  ASSERT_TRUE(aside.Take(place, judged));
  EXPECT_TRUE(aside.PutBack(place));
  EXPECT_EQ(place.leftAt(), "");
  EXPECT_EQ(Read("home/t"), "IN THE WAY");
}

// Another program exchanging a link with a read-only file as fast as it
// can never gets the file deleted by a delete of the link's name.
TEST_F(WinFilesTest, ALinkExchangedWithAReadOnlyFileInALoopNeverGetsTheFileDeleted) {
  ::mkdir(Host("home").c_str(), 0777);
  Write("home/ro", "KEEP");
  ::chmod(Host("home/ro").c_str(), 0444);
  struct stat kept {};
  ::stat(Host("home/ro").c_str(), &kept);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = Host("home/l"), b = Host("home/ro");
    while (!stop) (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int deleted = 0;
  for (int i = 0; i < 4000; ++i) {
    // The link is planted again under whichever name the file does not hold.
    if (::symlink("ro", Host("home/l").c_str()) != 0 && errno == EEXIST) {
      (void)::symlink("l", Host("home/ro").c_str());
    }
    deleted += DeleteFile("C:\\home\\l") ? 1 : 0;
  }
  stop = true;
  swapper.join();
  bool found = false;
  for (const char* name : {"home/l", "home/ro"}) {
    struct stat st {};
    found = found || (::lstat(Host(name).c_str(), &st) == 0 && st.st_ino == kept.st_ino);
  }
  EXPECT_TRUE(found) << "after " << deleted << " deletes";
  EXPECT_GT(deleted, 0);
}

// Across file systems a link is never copied into a file of what it
// leads to: the move fails and both stay as they were.
TEST_F(WinFilesTest, ALinkIsNeverCopiedAcrossFileSystems) {
  std::string why;
  const std::string other = OtherFileSystemAsD(why);
  if (other.empty()) GTEST_SKIP() << why;
  Write("secret.txt", "SECRET");
  ::symlink("secret.txt", Host("flink").c_str());
  Write("plain.txt", "PLAIN");
  EXPECT_FALSE(MoveFileEx("C:\\flink", "D:\\flink", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(std::filesystem::is_symlink(Host("flink")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(other + "/flink")));
  // A file still moves by copy.
  EXPECT_TRUE(MoveFileEx("C:\\plain.txt", "D:\\plain.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadTestFile(other + "/plain.txt"), "PLAIN");
  EXPECT_EQ(Read("secret.txt"), "SECRET");
  std::filesystem::remove_all(other);
}

// A move by copy across file systems copies the file it looked at and
// removes only that one: another file exchanged in at the name before the
// copy opens it, or before the source name goes, is neither copied nor
// removed; the move fails and leaves no copy.
TEST_F(WinFilesTest, AMoveByCopyCopiesAndRemovesOnlyTheFileItLookedAt) {
  std::string why;
  const std::string other = OtherFileSystemAsD(why);
  if (other.empty()) GTEST_SKIP() << why;
  const auto exchange = [this] {
    ASSERT_EQ(::renameat2(AT_FDCWD, Host("plain.txt").c_str(), AT_FDCWD, Host("other.txt").c_str(), RENAME_EXCHANGE),
              0);
  };
  // The first take is the rename that finds another file system; the
  // second, the removal of the source once copied.
  for (const int take : {1, 2}) {
    SCOPED_TRACE(take == 1 ? "before the copy" : "before the removal");
    Write("plain.txt", "PLAIN");
    Write("other.txt", "OTHER");
    SetBeforeNameTakenForTesting([&] {
      if (take == 1) return exchange();
      SetBeforeNameTakenForTesting(exchange);
    });
    EXPECT_FALSE(MoveFileEx("C:\\plain.txt", "D:\\plain.txt", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    SetBeforeNameTakenForTesting(nullptr);
    EXPECT_FALSE(std::filesystem::exists(other + "/plain.txt"));
    EXPECT_EQ(Read("plain.txt"), "OTHER");
    EXPECT_EQ(Read("other.txt"), "PLAIN");
  }
  std::filesystem::remove_all(other);
}

TEST_F(WinFilesTest, FoldersAreCreatedAndRemovedOneLevel) {
  EXPECT_FALSE(CreateDirectory("C:\\a\\b"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(CreateDirectory("C:\\a"));
  ASSERT_TRUE(CreateDirectory("C:\\a\\b"));
  EXPECT_FALSE(RemoveDirectory("C:\\A"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(RemoveDirectory("C:\\A\\B"));
  EXPECT_TRUE(RemoveDirectory("C:\\a"));
  EXPECT_FALSE(RemoveDirectory("C:\\"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  Write("f", "x");
  EXPECT_FALSE(RemoveDirectory("C:\\f"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

// Folders a stopped server left holding nothing do not keep their folder
// from being removed; one that holds what its act took does, and keeps it.
TEST_F(WinFilesTest, AFolderHoldingOnlyEmptyHeldFoldersIsRemoved) {
  const std::string empty = ".velto-held-0123456789abcdef01234567.", holding = ".velto-held-76543210fedcba9876543210.";
  struct Row {
    std::vector<std::string> made;  // in f; a name ending in "/x" a file
    bool removed;
  } rows[] = {
      {{empty}, true},
      {{empty, holding, holding + "/x"}, false},
      {{empty, "plain"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.made.size());
    std::filesystem::remove_all(Host("f"));
    ::mkdir(Host("f").c_str(), 0777);
    for (const std::string& name : row.made) {
      if (name.ends_with("/x") || name == "plain") {
        Write("f/" + name, "TAKEN");
      } else {
        ::mkdir(Host("f/" + name).c_str(), 0700);
      }
    }
    EXPECT_EQ(RemoveDirectory("C:\\f"), row.removed);
    if (!row.removed) {
      EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
      for (const std::string& name : row.made) {
        if (name.ends_with("/x") || name == "plain") {
          EXPECT_EQ(Read("f/" + name), "TAKEN") << name;
        }
      }
    }
    EXPECT_EQ(std::filesystem::exists(Host("f")), !row.removed);
  }
}

TEST_F(WinFilesTest, FileTimesRoundTrip) {
  Write("t", "x");
  FileHandle f = CreateFile("C:\\t", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(f, nullptr);
  // 2001-09-09 01:46:40 UTC, in 100 ns units since 1601.
  FILETIME when = MakeFileTime((1'000'000'000ull + 11644473600ull) * 10'000'000ull);
  EXPECT_TRUE(SetFileTime(f, &when, &when, &when));
  FILETIME access, write;
  EXPECT_TRUE(GetFileTime(f, nullptr, &access, &write));
  EXPECT_EQ(FileTimeValue(write), FileTimeValue(when));
  EXPECT_EQ(FileTimeValue(access), FileTimeValue(when));
  WIN32_FILE_ATTRIBUTE_DATA open;
  ASSERT_TRUE(GetFileInformationByHandle(f, &open));
  EXPECT_EQ(FileTimeValue(open.ftLastWriteTime), FileTimeValue(when));
  EXPECT_EQ(FileSizeOf(open), 1);
  CloseHandle(f);
  // A folder opens for its times only with backup semantics.
  ASSERT_TRUE(CreateDirectory("C:\\d"));
  FileHandle d = CreateFile("C:\\d", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(SetFileTime(d, nullptr, nullptr, &when));
  CloseHandle(d);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesEx("C:\\d", &data));
  EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), FileTimeValue(when));
}

TEST_F(WinFilesTest, FreeSpaceOfAMappedFolder) {
  std::uint64_t free = 0, total = 0, totalFree = 0;
  ASSERT_TRUE(GetDiskFreeSpaceEx("C:\\", &free, &total, &totalFree));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, totalFree);
  EXPECT_LE(totalFree, total);
  EXPECT_FALSE(GetDiskFreeSpaceEx("D:\\", &free, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace plat
