// RMoveCopy: the bytes of a move to another file system, copied on a
// thread of its own, so that the server thread goes on serving every
// session while a large file moves; only the moving session's next reply
// waits.
//
// The session opens both ends on its own thread (the file RNFR judged, for
// reading; the copy it made, for writing) and hands them over with Start.
// The copy's thread reads and writes kPiece bytes at a time, and between
// pieces hears Stop. It ends by closing both handles and then calling done,
// on its own thread: done only posts the session a message. Whatever the
// copy's end, the session decides on its own thread what becomes of the
// copy (placed at the target, or removed).
//
// A copy is whole only when every byte was read and written and the source
// kept its size and last-write time while it was read: a file written
// meanwhile would be copied half old, half new.
//
// Example:
//   auto copy = RMoveCopy::Start(in, out, [window, id] { plat::PostMessage(window, ...); });
//   ...  // on the message: copy->result() is known
//   if (copy->result() == RMoveCopy::Result::kWhole) place the copy ...
//   ...  // ABOR: copy->Stop(); the copy's file is removed by the session
//
// Thread rule: Start, Stop, result, error and copied on any thread; done on
// the copy's thread. The object lives while either side holds it: a session
// that goes away stops the copy and lets go of it at once, never waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win_files.h"

class RMoveCopy {
 public:
  enum class Result : std::uint8_t {
    kRunning,
    kWhole,          // every byte is in the copy, times as the source's
    kFailed,         // a read or write failed: error() tells why
    kStopped,        // Stop came first
    kSourceChanged,  // the source was written while it was read
  };
  static constexpr std::uint32_t kPiece = 1 << 20;

  // Takes both handles (closed on the copy's thread, whatever happens) and
  // starts the copy; null, with both closed and the last error set, when no
  // thread could be started. done: called once, on the copy's thread, after
  // the result is known and the handles are closed.
  static std::shared_ptr<RMoveCopy> Start(plat::FileHandle in, plat::FileHandle out, std::function<void()> done);

  // The copy stops after the piece in hand; done is still called.
  void Stop() { stop_.store(true); }
  Result result() const { return result_.load(); }
  // The Windows error of kFailed.
  plat::DWORD error() const { return error_.load(); }
  // Bytes written to the copy so far.
  std::uint64_t copied() const { return copied_.load(); }

  // Test seam: run on the copy's thread before each piece (copied: the
  // bytes in the copy so far), e.g. to hold it there; null removes it.
  static void SetBeforePieceForTesting(std::function<void(std::uint64_t copied)> hook);

  RMoveCopy(plat::FileHandle in, plat::FileHandle out, std::function<void()> done);
  ~RMoveCopy();
  RMoveCopy(const RMoveCopy&) = delete;
  RMoveCopy& operator=(const RMoveCopy&) = delete;

 private:
  // The copy's thread.
  void Run();
  Result Copy();

  plat::FileHandle in_;
  plat::FileHandle out_;
  std::function<void()> done_;
  std::atomic<bool> stop_{false};
  std::atomic<Result> result_{Result::kRunning};
  std::atomic<plat::DWORD> error_{0};
  std::atomic<std::uint64_t> copied_{0};
};
