/*
 * Copies one open file into another on a detached thread, piece by piece, and publishes progress
 * and outcome through atomics that other threads may read at any time. Run wraps Copy: it closes
 * both handles, stores the result and then calls done, in that order. The shared pointer held by
 * the thread keeps the object alive after the caller lets go.
 */
#include "server/session/move_copy.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

std::mutex g_seamLock;
std::function<void(std::uint64_t)> g_beforePiece;

void BeforePiece(std::uint64_t copied) {
  std::function<void(std::uint64_t)> hook;
  {
    const std::lock_guard lock(g_seamLock);
    // Copied under the lock but called outside it, so a hook that blocks the copy does not also
    // block whoever replaces it.
    hook = g_beforePiece;
  }
  if (hook) hook(copied);
}

// The access time is left out, since reading the source can itself change it.
bool SameState(const plat::WIN32_FILE_ATTRIBUTE_DATA& a, const plat::WIN32_FILE_ATTRIBUTE_DATA& b) {
  return plat::FileSizeOf(a) == plat::FileSizeOf(b) &&
         plat::FileTimeValue(a.ftLastWriteTime) == plat::FileTimeValue(b.ftLastWriteTime);
}

}  // namespace

void RMoveCopy::SetBeforePieceForTesting(std::function<void(std::uint64_t copied)> hook) {
  const std::lock_guard lock(g_seamLock);
  g_beforePiece = std::move(hook);
}

RMoveCopy::RMoveCopy(plat::FileHandle in, plat::FileHandle out, std::function<void()> done)
    : in_(in), out_(out), done_(std::move(done)) {}

RMoveCopy::~RMoveCopy() {
  // Only a copy that never started still holds its handles.
  if (in_ != nullptr) plat::CloseHandle(in_);
  if (out_ != nullptr) plat::CloseHandle(out_);
}

std::shared_ptr<RMoveCopy> RMoveCopy::Start(plat::FileHandle in, plat::FileHandle out, std::function<void()> done) {
  auto copy = std::make_shared<RMoveCopy>(in, out, std::move(done));
  try {
    // The thread holds the copy until it ends; nobody waits for it.
    std::thread([copy] { copy->Run(); }).detach();
  } catch (const std::system_error&) {
    plat::SetLastError(plat::ERROR_NOT_ENOUGH_MEMORY);
    // The last reference goes here, and the destructor closes both handles.
    return nullptr;
  }
  return copy;
}

void RMoveCopy::Run() {
  Result result = Copy();
  // Closed before done: the session removes or renames the copy, and
  // removes the source, only once nothing here holds them open.
  if (!plat::CloseHandle(std::exchange(out_, nullptr)) && result == Result::kWhole) {
    // A write error may show only at the close, so a whole copy turns into a failed one; other
    // results stand.
    error_.store(plat::GetLastError());
    result = Result::kFailed;
  }
  plat::CloseHandle(std::exchange(in_, nullptr));
  // Stored before done, as EndMoveAcross ignores a message that finds the copy still running.
  result_.store(result);
  done_();
}

RMoveCopy::Result RMoveCopy::Copy() {
  const auto failed = [this] {
    error_.store(plat::GetLastError());
    return Result::kFailed;
  };
  plat::WIN32_FILE_ATTRIBUTE_DATA before, after;
  if (!plat::GetFileInformationByHandle(in_, &before)) return failed();
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
  if (!buffer) {
    plat::SetLastError(plat::ERROR_NOT_ENOUGH_MEMORY);
    return failed();
  }
  for (;;) {
    BeforePiece(copied_.load());
    // Asked before each read, so a stop waits for one piece at most, and still counts after the
    // last piece.
    if (stop_.load()) return Result::kStopped;
    plat::DWORD read = 0, written = 0;
    if (!plat::ReadFile(in_, buffer.get(), kPiece, &read)) return failed();
    if (read == 0) break;
    if (!plat::WriteFile(out_, buffer.get(), read, &written)) return failed();
    copied_.fetch_add(written);
  }
  if (!plat::GetFileInformationByHandle(in_, &after)) return failed();
  // The byte count catches a source that was shortened and restored: 10 bytes before and after,
  // but 8 read.
  if (!SameState(before, after) || static_cast<std::int64_t>(copied_.load()) != plat::FileSizeOf(after)) {
    return Result::kSourceChanged;
  }
  // The copy keeps the source's last-write and access times, as a rename would.
  if (!plat::SetFileTime(out_, nullptr, &after.ftLastAccessTime, &after.ftLastWriteTime)) return failed();
  return Result::kWhole;
}
