#include "server/session/transfer_file.h"

#include "server/runtime/path_utils.h"

bool RTransferFile::Open(const std::string& realPath, char mode, std::int64_t offset, RSharing sharing) {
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
    creation = mode == 'w' && offset == 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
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
  if (!HasDeviceName(realPath)) {
    handle_ = CreateFile(realPath, access, firstShare, creation, 0);
    if (handle_ == nullptr) handle_ = CreateFile(realPath, access, secondShare, creation, 0);
  }
  if (handle_ == nullptr) return false;
  if (mode == 'a') {
    SetFilePointerEx(handle_, 0, nullptr, FILE_END);
  } else if (offset > 0) {
    SetFilePointerEx(handle_, offset, nullptr, FILE_BEGIN);
    if (mode == 'w') SetEndOfFile(handle_);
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

char* RTransferFile::Buffer(std::uint32_t size) {
  if (bufferSize_ != size) {
    buffer_ = std::make_unique_for_overwrite<char[]>(size);
    bufferSize_ = size;
  }
  return buffer_.get();
}

void RTransferFile::ReleaseBuffer() {
  buffer_.reset();
  bufferSize_ = 0;
  view_.Reset();
}
