#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace plat {
namespace {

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

TEST(SharedMemoryTest, ReadersCopyTheBlockOfAnotherProgram) {
  const std::string name = UniqueName() + "r";
  unsigned char seen[68] = {};
  EXPECT_FALSE(ReadSharedMemory(name, seen, sizeof seen)) << "none yet";
  auto block = SharedMemory::CreateFileMapping(name, 68);
  ASSERT_TRUE(block);
  static_cast<unsigned char*>(block->data())[64] = 1;
  ASSERT_TRUE(ReadSharedMemory("Global\\" + name, seen, sizeof seen));
  EXPECT_EQ(seen[64], 1);
  unsigned char more[69];
  EXPECT_FALSE(ReadSharedMemory(name, more, sizeof more)) << "smaller than asked";
  EXPECT_FALSE(ReadSharedMemory("a/b", seen, sizeof seen));
}

TEST(SharedMemoryTest, BadNamesAndSizesAreRefused) {
  EXPECT_FALSE(SharedMemory::CreateFileMapping("", 68));
  EXPECT_FALSE(SharedMemory::CreateFileMapping("a/b", 68));
  EXPECT_FALSE(SharedMemory::CreateFileMapping(UniqueName(), 0));
}

TEST(SharedMemoryViewTest, ReadersSeeTheWriterAndNeverRemoveTheBlock) {
  const std::string name = UniqueName() + "v";
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping(name, 68)) << "no block yet";
  auto block = SharedMemory::CreateFileMapping(name, 68);
  ASSERT_TRUE(block);
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping(name, 69)) << "larger than the block";
  {
    auto view = SharedMemoryView::OpenFileMapping("Global\\" + name, 68);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), 68u);
    static_cast<unsigned char*>(block->data())[67] = 0x5a;
    EXPECT_EQ(static_cast<const unsigned char*>(view->data())[67], 0x5a);
  }
  auto held = SharedMemoryView::OpenFileMapping(name, 68);
  ASSERT_TRUE(held) << "a closed view leaves the block";
  EXPECT_TRUE(held->IsCurrent());
  block.reset();
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping(name, 68));
  EXPECT_FALSE(held->IsCurrent()) << "the writer has gone";
  block = SharedMemory::CreateFileMapping(name, 68);
  ASSERT_TRUE(block);
  EXPECT_FALSE(held->IsCurrent()) << "a new writer's block is another one";
  EXPECT_TRUE(SharedMemoryView::OpenFileMapping(name, 68)->IsCurrent());
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping("", 68));
  EXPECT_FALSE(SharedMemoryView::OpenFileMapping("a/b", 68));
}

}  // namespace
}  // namespace plat
