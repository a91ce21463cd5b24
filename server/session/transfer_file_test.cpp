#include "server/session/transfer_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "server/session/transfer_state.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// C: is a temporary folder.
class TransferFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.path()));
  }
  void TearDown() override { plat::SetDriveTable(plat::DriveTable::FromEnvironment()); }

  plat::TestFolder folder_;
};

TEST_F(TransferFileTest, EachModeStartsWhereItsCommandWritesOrReads) {
  struct Case {
    char mode;
    std::int64_t offset;
    const char* written;  // nullptr: read a byte instead
    const char* after;
  };
  const Case cases[] = {
      {'w', 0, "new", "new"},         // STOR: the old content goes
      {'w', 4, "XY", "0123XY"},       // STOR after REST: kept up to the offset, cut after
      {'a', 0, "XY", "0123456789XY"},  // APPE: at the end
      {'a', 4, "XY", "0123456789XY"},  // APPE ignores REST
      {'r', 3, nullptr, "3"},          // RETR after REST
  };
  for (const Case& c : cases) {
    const std::string path = folder_.File("f.bin");
    Write(path, "0123456789");
    RTransferFile file;
    ASSERT_TRUE(file.Open("C:\\f.bin", c.mode, c.offset, {})) << c.mode << " " << c.offset;
    EXPECT_EQ(file.Size(), 10 - (c.mode == 'w' ? 10 - c.offset : 0)) << c.mode << " " << c.offset;
    plat::DWORD done = 0;
    if (c.written != nullptr) {
      ASSERT_TRUE(plat::WriteFile(file.handle(), c.written, static_cast<plat::DWORD>(std::string(c.written).size()), &done));
      file.Close();
      EXPECT_EQ(Read(path), c.after) << c.mode << " " << c.offset;
    } else {
      char byte = 0;
      ASSERT_TRUE(plat::ReadFile(file.handle(), &byte, 1, &done));
      EXPECT_EQ(std::string(1, byte), c.after);
    }
  }
}

TEST_F(TransferFileTest, AFailedOpenLeavesNothingOpen) {
  RTransferFile file;
  EXPECT_FALSE(file.Open("C:\\missing.bin", 'r', 0, {}));
  EXPECT_FALSE(file.Open("C:\\NUL", 'w', 0, {}));  // a device, never a file
  EXPECT_FALSE(file.open());
  EXPECT_EQ(file.Size(), 0);
  file.Close();  // nothing to close: no harm
}

// Write calls this thread has made so far; -1 when the kernel keeps no count.
std::int64_t WriteCalls() {
  std::ifstream in("/proc/thread-self/io");
  std::string name;
  std::int64_t value = 0;
  while (in >> name >> value)
    if (name == "syscw:") return value;
  return -1;
}

TEST_F(TransferFileTest, AnUploadIsWrittenInPiecesAndHoldsNoSpaceBeyondItsBytes) {
  // Large writes and space reserved ahead made uploads several times
  // dearer on some hosts: a block goes out in pieces of kWritePiece, and
  // the file holds no more disk space than its bytes need while it is open.
  if (WriteCalls() < 0) GTEST_SKIP() << "no write count in /proc/thread-self/io";
  constexpr std::int64_t kMiB = 1 << 20;
  for (const std::uint32_t blocks : {0u, 1u, 5u, 40u}) {
    const std::string path = folder_.File("up.bin");
    RTransferFile file;
    ASSERT_TRUE(file.Open("C:\\up.bin", 'w', 0, {}));
    std::string sent;
    std::string block(kFileBlock, 'b');
    const std::int64_t before = WriteCalls();
    for (std::uint32_t i = 0; i < blocks; ++i) {
      block[i % kFileBlock] = static_cast<char>('c' + i % 20);  // each block its own
      ASSERT_TRUE(file.Write(block.data(), kFileBlock));
      sent += block;
    }
    const std::string tail(1000, 't');
    ASSERT_TRUE(file.Write(tail.data(), 1000));
    sent += tail;
    EXPECT_EQ(WriteCalls() - before, blocks * (kFileBlock / RTransferFile::kWritePiece) + 1) << blocks;
    const auto size = static_cast<std::int64_t>(sent.size());
    EXPECT_EQ(file.Size(), size) << blocks;
    EXPECT_LT(folder_.AllocatedBytes("up.bin"), size + kMiB) << blocks << ": space held ahead of the bytes";
    file.Close();
    EXPECT_TRUE(Read(path) == sent) << blocks;
  }
}

TEST_F(TransferFileTest, TheBufferFollowsTheAskedSizeAndIsDroppedBetweenTransfers) {
  // On a thread of its own: the blocks kept for later transfers are the
  // thread's, and other tests of this process leave theirs behind.
  std::thread([] {
    RTransferFile file;
    EXPECT_EQ(file.buffer(), nullptr);
    char* first = file.Buffer(kTransferBlock);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(file.Buffer(kTransferBlock), first);
    file.Buffer(kFileBlock);
    EXPECT_EQ(file.bufferSize(), kFileBlock);
    char* block = file.buffer();
    file.ReleaseBuffer();
    EXPECT_EQ(file.buffer(), nullptr);
    EXPECT_EQ(file.bufferSize(), 0u);
    // The next transfers of the usual block sizes take the blocks given back.
    RTransferFile next;
    EXPECT_EQ(next.Buffer(kFileBlock), block);
    std::memset(block, 1, kFileBlock);  // all of it is the taker's
    RTransferFile listing;
    EXPECT_EQ(listing.Buffer(kTransferBlock), first);
    std::memset(first, 1, kTransferBlock);
  }).join();
}

}  // namespace
