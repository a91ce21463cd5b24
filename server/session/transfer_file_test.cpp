#include "server/session/transfer_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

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

// An upload's open that makes a new name never opens a file already
// there; one limited to the file judged opens that file only, never made
// or emptied by the open, and leaves any other file as it was.
TEST_F(TransferFileTest, AnUploadOpensOnlyWhatItsLookJudged) {
  const std::string path = folder_.File("f.bin");
  Write(folder_.File("judged.bin"), "judged");
  plat::FileIdentity judged;
  ASSERT_TRUE(plat::GetFileIdentity(std::string("C:\\judged.bin"), &judged));
  using Name = RTransferFile::RName;
  struct Case {
    const char* what;
    const char* there;  // null: nothing at the name
    char mode;
    std::int64_t offset;
    Name name;
    bool onlyJudged;
    plat::DWORD error;  // 0: opened
    const char* after;  // the name's content after the open and a write of "XY"
  } cases[] = {
      {"new, free", nullptr, 'w', 0, Name::kNew, false, 0, "XY"},
      {"new, taken", "0123", 'w', 0, Name::kNew, false, plat::ERROR_FILE_EXISTS, "0123"},
      {"new append, taken", "0123", 'a', 0, Name::kNew, false, plat::ERROR_FILE_EXISTS, "0123"},
      {"judged, another file", "0123", 'w', 0, Name::kAsFound, true, plat::ERROR_FILE_NOT_FOUND, "0123"},
      {"judged append, another file", "0123", 'a', 0, Name::kAsFound, true, plat::ERROR_FILE_NOT_FOUND, "0123"},
      {"judged, gone", nullptr, 'w', 0, Name::kAsFound, true, plat::ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    if (c.there != nullptr) Write(path, c.there);
    RTransferFile file;
    const plat::HeldPlace place("C:\\f.bin");
    const bool opened = file.Open(place, c.mode, c.offset, {}, c.name, c.onlyJudged ? &judged : nullptr);
    EXPECT_EQ(opened, c.error == 0);
    if (!opened) {
      EXPECT_EQ(plat::GetLastError(), c.error);
    } else {
      plat::DWORD done = 0;
      ASSERT_TRUE(plat::WriteFile(file.handle(), "XY", 2, &done));
    }
    file.Close();
    if (c.after != nullptr) {
      EXPECT_EQ(Read(path), c.after);
    } else {
      EXPECT_FALSE(std::ifstream(path).good()) << "the name stays free";
    }
  }
  // The file judged itself: written where its command writes.
  for (const auto& [mode, offset, after] : {std::tuple{'w', 0, "XY"}, std::tuple{'w', 3, "judXY"},
                                           std::tuple{'a', 0, "judgedXY"}}) {
    SCOPED_TRACE(std::string(1, mode) + " " + std::to_string(offset));
    Write(path, "judged");
    plat::FileIdentity self;
    ASSERT_TRUE(plat::GetFileIdentity(std::string("C:\\f.bin"), &self));
    RTransferFile file;
    ASSERT_TRUE(file.Open(plat::HeldPlace("C:\\f.bin"), mode, offset, {}, Name::kAsFound, &self));
    plat::DWORD done = 0;
    ASSERT_TRUE(plat::WriteFile(file.handle(), "XY", 2, &done));
    file.Close();
    EXPECT_EQ(Read(path), after);
  }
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
