// The transfer states of a session and the constants its transfer code
// shares: the states move in parallel for the three kinds (download,
// upload, listing), so that waiting and handshake states are a fixed step
// from the running ones.
#pragma once

#include <cstdint>

enum TransferState : std::uint8_t {
  kTransferNone = 0,
  kTransferDownload = 5,
  kTransferUpload = 6,
  kTransferListing = 7,
  kTransferDownloadWaiting = 8,  // for its data connection
  kTransferUploadWaiting = 9,
  kTransferListingWaiting = 10,
  kTransferDownloadTls = 11,  // for the TLS handshake on its data connection
  kTransferUploadTls = 12,
  kTransferListingTls = 13,
  kTransferClosing = 14,  // answered with 226; the data connection closes
};

// One block of the data connection.
inline constexpr std::uint32_t kTransferBlock = 0x8000;
// Plain file transfers (no MODE Z) move bigger blocks: fewer system calls
// and event rounds per byte. An upload in 512 KiB blocks cost the server 3
// to 8% less CPU per byte than in 256 KiB ones. The buffer goes back to
// the kept blocks (transfer_file.cpp) when the transfer ends.
inline constexpr std::uint32_t kFileBlock = 0x80000;
// An upload receives twice that per event: half the receives, event rounds
// and wake-mark changes per byte cost the server 3 to 16% less CPU per GiB
// than 512 KiB blocks (bench/results.md, "Uploads in 1 MiB blocks").
// The disk still takes it in small writes (RTransferFile::kWritePiece), and
// a block that crosses the quota is booked a write piece at a time, so the
// bigger block keeps no less of a refused upload.
inline constexpr std::uint32_t kUploadBlock = 0x100000;
// A download sent from a mapped view goes out this much per send.
inline constexpr std::uint32_t kMappedBlock = 0x100000;
// A download sent straight from a regular file hands the socket up to this
// much per send: the socket keeps the kernel fed from it, where a send
// event per piece made the session a stop between pieces.
inline constexpr std::uint32_t kFileRange = 0x40000000;

// Hook events of transfers.
enum TransferHookEvent : int {
  kHookUploadStart = 9,
  kHookUploadDone = 10,
  kHookDownloadStart = 11,
  kHookDownloadDone = 12,
  kHookUploadFailed = 13,
  kHookDownloadFailed = 14,
  kHookUploadProgress = 20,
  kHookDownloadProgress = 21,
  kHookRetr = 100,
  kHookStor = 101,
  kHookAppe = 102,
  kHookStou = 103,
};
