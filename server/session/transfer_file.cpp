#include "server/session/transfer_file.h"

#include <algorithm>
#include <vector>

#include "server/runtime/path_utils.h"
#include "server/session/transfer_state.h"

bool RTransferFile::Open(const std::string& realPath, char mode, std::int64_t offset, RSharing sharing) {
  return Open(plat::HeldPlace(realPath), mode, offset, sharing);
}

bool RTransferFile::Open(const plat::HeldPlace& place, char mode, std::int64_t offset, RSharing sharing,
                         RName name, const plat::FileIdentity* only) {
  using namespace plat;
  Close();
  DWORD access = GENERIC_READ;
  DWORD creation = OPEN_EXISTING;
  DWORD firstShare = 0, secondShare = 0;
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (mode == 'r') {
    firstShare = secondShare = sharing.download == 1 ? FILE_SHARE_READ : kShareAll;
  } else {
    access = GENERIC_WRITE;
    creation = name == RName::kNew        ? CREATE_NEW
               : only != nullptr            ? OPEN_EXISTING
               : mode == 'w' && offset == 0 ? CREATE_ALWAYS
                                            : OPEN_ALWAYS;
    switch (sharing.upload) {
      case 1:
        break;
      case 2:
        firstShare = secondShare = kShareAll;
        break;
      default:
        secondShare = FILE_SHARE_READ;
        break;
    }
  }
  // Devices are never opened: on this system they name no file.
  if (!HasDeviceName(place.path())) {
    handle_ = CreateFile(place, access, firstShare, creation, 0);
    if (handle_ == nullptr && GetLastError() != ERROR_FILE_EXISTS) {
      handle_ = CreateFile(place, access, secondShare, creation, 0);
    }
  }
  if (handle_ == nullptr) return false;
  if (FileIdentity opened; only != nullptr && (!GetFileIdentity(handle_, &opened) || !(opened == *only))) {
    Close();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (mode == 'a') {
    SetFilePointerEx(handle_, 0, nullptr, FILE_END);
  } else if (offset > 0 || only != nullptr) {
    SetFilePointerEx(handle_, offset, nullptr, FILE_BEGIN);
    if (mode == 'w') SetEndOfFile(handle_);
  }
  return true;
}

bool RTransferFile::Write(const char* data, std::uint32_t length) {
  // Pieces of kWritePiece and no disk space reserved ahead: on ext4, while
  // memory is busy, writes of 512 KiB made the copy into the page cache
  // two to five times dearer, more so with a reservation ahead; writes of
  // 64 to 128 KiB stayed cheap (bench/results.md, "Upload writes").
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t piece = std::min(kWritePiece, length - done);
    plat::DWORD written = 0;
    if (!plat::WriteFile(handle_, data + done, piece, &written) || written != piece) return false;
    done += piece;
  }
  return true;
}

void RTransferFile::Close() {
  if (handle_ == nullptr) return;
  plat::CloseHandle(handle_);
  handle_ = nullptr;
}

std::int64_t RTransferFile::Size() const {
  std::int64_t size = 0;
  if (handle_ == nullptr || !plat::GetFileSizeEx(handle_, &size) || size < 0) return 0;
  return size;
}

namespace {

// Blocks of the usual sizes that ended transfers gave back, for the next
// ones: allocating and freeing a block this large per transfer (a short
// session lists a folder and fetches a small file) made the allocator
// sweep its small free chunks each time. A few of each are kept, so an
// idle server holds little (at most 3.1 MiB per thread).
struct RKeptBlocks {
  std::uint32_t size;
  std::size_t most;
  std::vector<std::unique_ptr<char[]>> blocks;
};
thread_local RKeptBlocks t_kept[] = {{kTransferBlock, 4, {}}, {kFileBlock, 2, {}}, {kUploadBlock, 2, {}}};

RKeptBlocks* KeptBlocks(std::uint32_t size) {
  for (RKeptBlocks& kept : t_kept) {
    if (kept.size == size) return &kept;
  }
  return nullptr;
}

std::unique_ptr<char[]> TakeBlock(std::uint32_t size) {
  if (RKeptBlocks* kept = KeptBlocks(size); kept != nullptr && !kept->blocks.empty()) {
    std::unique_ptr<char[]> block = std::move(kept->blocks.back());
    kept->blocks.pop_back();
    return block;
  }
  return std::make_unique_for_overwrite<char[]>(size);
}

void GiveBack(std::unique_ptr<char[]> block, std::uint32_t size) {
  RKeptBlocks* kept = KeptBlocks(size);
  if (block && kept != nullptr && kept->blocks.size() < kept->most) kept->blocks.push_back(std::move(block));
}

}  // namespace

char* RTransferFile::Buffer(std::uint32_t size) {
  if (bufferSize_ != size) {
    GiveBack(std::move(buffer_), bufferSize_);
    buffer_ = TakeBlock(size);
    bufferSize_ = size;
  }
  return buffer_.get();
}

void RTransferFile::ReleaseBuffer() {
  GiveBack(std::move(buffer_), bufferSize_);  // leaves buffer_ empty
  bufferSize_ = 0;
  view_.Reset();
}
