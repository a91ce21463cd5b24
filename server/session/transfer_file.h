// RTransferFile: the file of a session's running transfer and the memory
// that moves its bytes: the open handle, the block buffer, the mapped view
// a download may send from, and where the download's next block starts.
//
// Owned by the session (one per session); opened by RETR, STOR, APPE and
// STOU, closed when the transfer ends; the buffer and view are dropped
// between transfers so that an idle session holds no block. Server thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_view.h"
#include "platform/held_place.h"
#include "platform/win_files.h"

class RTransferFile {
 public:
  // How a transfer's file may be shared while it is open (the domain's
  // sharing settings).
  struct RSharing {
    int download = 0;  // 1: others may only read
    int upload = 0;    // 1: nobody else; 2: everybody; else others may read
  };

  RTransferFile() = default;
  ~RTransferFile() { Close(); }
  RTransferFile(const RTransferFile&) = delete;
  RTransferFile& operator=(const RTransferFile&) = delete;

  // What an upload's open may find at its name.
  enum class RName {
    kAsFound,  // a file there is opened (and emptied for 'w'), else made
    kNew,      // made only where nothing stands: else fails with 80
  };
  // Opens realPath for mode 'r' (download), 'w' (STOR, STOU) or 'a'
  // (APPE), positioned at offset (the end for 'a'). 'w' empties the file
  // from offset on, all of it when offset is 0. A second try takes a
  // laxer sharing where the first may fail on another reader. Devices
  // never open. False with nothing open on failure.
  [[nodiscard]] bool Open(const std::string& realPath, char mode, std::int64_t offset, RSharing sharing);
  // The same for the place the command holds for its path.
  // only: the one file that may be opened there (one judged earlier):
  // never made or emptied by the open, and any other file there fails it
  // with 2.
  [[nodiscard]] bool Open(const plat::HeldPlace& place, char mode, std::int64_t offset, RSharing sharing,
                          RName name = RName::kAsFound, const plat::FileIdentity* only = nullptr);
  // Nothing when no file is open.
  void Close();
  bool open() const { return handle_ != nullptr; }
  plat::FileHandle handle() const { return handle_; }
  // The open file's size; 0 when none is open or it cannot be read.
  std::int64_t Size() const;

  // Writes an upload's bytes at the file position, kWritePiece bytes per
  // write; false when not all of them went out (the thread's last error
  // tells why).
  [[nodiscard]] bool Write(const char* data, std::uint32_t length);
  static constexpr std::uint32_t kWritePiece = 128 << 10;

  // The block buffer, (re)made with size bytes when its size differs.
  char* Buffer(std::uint32_t size);
  char* buffer() const { return buffer_.get(); }
  std::uint32_t bufferSize() const { return bufferSize_; }
  // Drops the buffer and the view; the socket that used them is gone.
  void ReleaseBuffer();

  plat::FileView& view() { return view_; }
  // Where a download's next block starts; -1 not yet known.
  std::int64_t position = -1;
  // The file could not be mapped (or is small): blocks are read instead.
  bool readInstead = false;

 private:
  plat::FileHandle handle_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // bufferSize_ bytes while a transfer runs
  std::uint32_t bufferSize_ = 0;
  plat::FileView view_;  // the block a download sends from its file
};
