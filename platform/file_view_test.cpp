/*
 * Checks FileView against a real 300,000-byte file. The fixture points drive C at a temporary
 * folder, writes the file there and opens it by its Windows path; teardown closes it and sets the
 * drive table to C=/. The tests compare mapped bytes with the written ones, try refused arguments,
 * and send from a view whose file has shrunk.
 */
#include "platform/file_view.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/drive_table.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

class FileViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    SetDriveTable(DriveTable::Parse("C=" + folder_.path()));
    // 4096 is 178 * 23 + 2, so a view one such page off shows other letters.
    for (int i = 0; i < 300'000; ++i) content_.push_back(static_cast<char>('a' + i % 23));
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the open below.
    std::ofstream(folder_.File("f.bin"), std::ios::binary) << content_;
    file_ = CreateFile("C:\\f.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    CloseHandle(file_);
    SetDriveTable(DriveTable::Parse("C=/"));
  }

  TestFolder folder_;
  std::string content_;
  FileHandle file_ = nullptr;
};

TEST_F(FileViewTest, ShowsTheStretchAtAnyOffset) {
  FileView view;
  for (std::int64_t offset : {0, 1, 4095, 4096, 100'001, 299'999}) {
    // Offset 299999 leaves one byte, hence the size of 1 expected after the move.
    const std::size_t length = std::min<std::size_t>(70'000, content_.size() - offset);
    ASSERT_TRUE(view.Map(file_, offset, length)) << offset;
    ASSERT_EQ(view.size(), length);
    EXPECT_EQ(std::string(view.data(), view.size()), content_.substr(offset, length)) << offset;
  }
  FileView moved = std::move(view);
  EXPECT_EQ(view.data(), nullptr);
  EXPECT_EQ(moved.size(), 1u);
  moved.Reset();
  EXPECT_EQ(moved.data(), nullptr);
}

TEST_F(FileViewTest, RefusesWhatCannotBeMapped) {
  FileView view;
  EXPECT_FALSE(view.Map(nullptr, 0, 10));
  EXPECT_FALSE(view.Map(file_, 0, 0));
  EXPECT_FALSE(view.Map(file_, -1, 10));
  EXPECT_EQ(view.data(), nullptr);
}

// The server hands views to send only: a file cut short under a running
// transfer must fail that send, not bring the process down.
TEST_F(FileViewTest, SendFromAViewOfAFileCutShortFailsInsteadOfRaisingASignal) {
  FileView view;
  ASSERT_TRUE(view.Map(file_, 8192, 200'000));
  // The view starts at 8192, past the new end; with 4096-byte pages not one byte can be copied, so
  // send returns -1 instead of a short count.
  ASSERT_EQ(::truncate(folder_.File("f.bin").c_str(), 4096), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int big = 1 << 20;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  errno = 0;
  const ssize_t sent = ::send(pair[0], view.data(), view.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(errno, EFAULT);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace plat
