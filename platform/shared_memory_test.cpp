#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/planted_fifo.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

std::string UniqueName() { return "VeltoShmTest" + std::to_string(getpid()); }

TEST(SharedMemoryTest, FreshZeroedBlockVisibleToReadersAndGoneAfterwards) {
  const std::string name = UniqueName();
  // Something left under the name (a crashed server, another account) must
  // not be taken over.
  int planted = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(planted, 0);
  ASSERT_EQ(ftruncate(planted, 4096), 0);
  ASSERT_EQ(write(planted, "junk", 4), 4);
  close(planted);

  auto block = SharedMemory::CreateFileMapping("Global\\" + name, 68);
  ASSERT_TRUE(block);
  ASSERT_EQ(block->size(), 68u);
  const auto* bytes = static_cast<const unsigned char*>(block->data());
  for (int i = 0; i < 68; ++i) ASSERT_EQ(bytes[i], 0) << "offset " << i;

  int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 68);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::memcpy(block->data(), "\x2a\0\0\0", 4);
  unsigned char seen[4] = {};
  ASSERT_EQ(pread(fd, seen, 4, 0), 4);
  EXPECT_EQ(seen[0], 0x2a);
  close(fd);

  block.reset();
  EXPECT_LT(shm_open(("/" + name).c_str(), O_RDONLY, 0), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SharedMemoryTest, BadNamesAndSizesAreRefused) {
  EXPECT_FALSE(SharedMemory::CreateFileMapping("", 68));
  EXPECT_FALSE(SharedMemory::CreateFileMapping("a/b", 68));
  EXPECT_FALSE(SharedMemory::CreateFileMapping(UniqueName(), 0));
}

TEST(SharedMemoryViewTest, ReadersSeeTheWriterAndNeverRemoveTheBlock) {
  const std::string name = UniqueName() + "v";
  TestFolder runtime;
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping(name, 68, runtime.path())) << "no block yet";
  auto block = SharedMemory::CreateFileMapping(name, 68);
  ASSERT_TRUE(block);
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping(name, 69, runtime.path())) << "larger than the block";
  {
    auto view = SharedMemoryView::OpenFileMapping("Global\\" + name, 68, runtime.path());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), 68u);
    static_cast<unsigned char*>(block->data())[67] = 0x5a;
    unsigned char seen[68] = {};
    ASSERT_TRUE(view->Read(seen));
    EXPECT_EQ(seen[67], 0x5a);
  }
  auto held = SharedMemoryView::OpenFileMapping(name, 68, runtime.path());
  ASSERT_TRUE(held) << "a closed view leaves the block";
  EXPECT_TRUE(held->IsCurrent());
  block.reset();
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping(name, 68, runtime.path()));
  EXPECT_FALSE(held->IsCurrent()) << "the writer has gone";
  block = SharedMemory::CreateFileMapping(name, 68);
  ASSERT_TRUE(block);
  EXPECT_FALSE(held->IsCurrent()) << "a new writer's block is another one";
  EXPECT_TRUE(SharedMemoryView::OpenFileMapping(name, 68, runtime.path())->IsCurrent());
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping("", 68, runtime.path()));
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping("a/b", 68, runtime.path()));
}

// The writer cuts its block (or another program of its account does): a
// held view reads nothing instead of faulting, and reads again once the
// block is whole.
TEST(SharedMemoryViewTest, ABlockCutShortUnderAViewIsNotRead) {
  const std::string name = UniqueName() + "c";
  TestFolder runtime;
  auto block = SharedMemory::CreateFileMapping(name, 68);
  ASSERT_TRUE(block);
  static_cast<unsigned char*>(block->data())[67] = 0x5a;
  auto view = SharedMemoryView::OpenFileMapping(name, 68, runtime.path());
  ASSERT_TRUE(view);
  unsigned char seen[68] = {};
  ASSERT_TRUE(view->Read(seen));
  const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  for (off_t cut : {0, 4, 67}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(ftruncate(fd, cut), 0);
    EXPECT_FALSE(view->Read(seen));
    EXPECT_TRUE(view->IsCurrent()) << "still the same block";
  }
  ASSERT_EQ(ftruncate(fd, 68), 0);
  seen[67] = 0xff;
  ASSERT_TRUE(view->Read(seen));
  EXPECT_EQ(seen[67], 0) << "the cut bytes are gone";
  close(fd);
}

// Any account may make names in /dev/shm: a pipe put at the block's name
// while no server holds it must not hold a reader (opening a pipe waits for
// its writer), neither a new view nor the check of a view held from an
// earlier server; and once a server has taken the name, its block is read.
TEST(SharedMemoryViewTest, APipeAtTheNameHoldsNoReader) {
  const std::string name = UniqueName() + "p";
  TestFolder runtime;
  auto earlier = SharedMemory::CreateFileMapping(name, 68);
  ASSERT_TRUE(earlier);
  auto held = SharedMemoryView::OpenFileMapping(name, 68, runtime.path());
  ASSERT_TRUE(held);
  earlier.reset();

  PlantedFifo fifo(name);
  ASSERT_TRUE(fifo.made());
  bool opened = true;
  EXPECT_TRUE(fifo.FinishesWithin([&] { opened = SharedMemoryView::OpenFileMapping(name, 68, runtime.path()) != nullptr; }, 5s))
      << "a new view waits on the pipe";
  EXPECT_FALSE(opened) << "a pipe is no block";
  bool current = true;
  EXPECT_TRUE(fifo.FinishesWithin([&] { current = held->IsCurrent(); }, 5s)) << "a held view's check waits on the pipe";
  EXPECT_FALSE(current);

  auto block = SharedMemory::CreateFileMapping(name, 68);
  ASSERT_TRUE(block) << "the server takes the name";
  static_cast<unsigned char*>(block->data())[8] = 3;
  auto view = SharedMemoryView::OpenFileMapping(name, 68, runtime.path());
  ASSERT_TRUE(view);
  unsigned char seen[68] = {};
  ASSERT_TRUE(view->Read(seen));
  EXPECT_EQ(seen[8], 3);
}

// A link at the name is not followed, not even to a block the server made.
TEST(SharedMemoryViewTest, ALinkAtTheNameIsNotFollowed) {
  const std::string name = UniqueName() + "l";
  TestFolder runtime;
  auto block = SharedMemory::CreateFileMapping(name + "-target", 68);
  ASSERT_TRUE(block);
  const std::string link = "/dev/shm/" + name;
  ASSERT_EQ(symlink(("/dev/shm/" + name + "-target").c_str(), link.c_str()), 0);
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping(name, 68, runtime.path()));
  unlink(link.c_str());
}

// Only a block the watched server made is read: owned by root, by the
// runtime folder's owner or by the reader's own account, and writable by
// its owner alone.
TEST(SharedMemoryViewTest, OnlyABlockOfTheFoldersOwnerOrRootIsMapped) {
  const bool root = geteuid() == 0;
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* what;
    bool blockByOther;   // the block handed to another account
    bool folderByOther;  // the runtime folder handed to it
    mode_t mode;
    bool missingFolder;
    bool mapped;
  } cases[] = {
      {"the server's own 0644 block", false, false, 0644, false, true},
      {"a 0600 block", false, false, 0600, false, true},
      {"writable by the group", false, false, 0664, false, false},
      {"writable by everyone", false, false, 0666, false, false},
      {"planted by another account", true, false, 0644, false, false},
      {"planted, runtime folder missing", true, false, 0644, true, false},
      {"made by the folder's owner", true, true, 0644, false, true},
      {"the folder's owner, writable by everyone", true, true, 0646, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.blockByOther || c.folderByOther) && !root) {
      std::printf("skipped without root (no other owner can be set): %s\n", c.what);
      continue;
    }
    const std::string name = UniqueName() + "o";
    TestFolder runtime;
    const std::string folder = c.missingFolder ? runtime.File("missing") : runtime.path();
    if (c.folderByOther) {
      ASSERT_EQ(chown(runtime.path().c_str(), kOther, kOther), 0);
    }
    auto block = SharedMemory::CreateFileMapping(name, 68);
    ASSERT_TRUE(block);
    const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    if (c.blockByOther) {
      ASSERT_EQ(fchown(fd, kOther, kOther), 0);
    }
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    close(fd);
    EXPECT_EQ(SharedMemoryView::OpenFileMapping(name, 68, folder) != nullptr, c.mapped);
  }
}

}  // namespace
}  // namespace plat
