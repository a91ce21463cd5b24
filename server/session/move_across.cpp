// RNTO of a file to another file system: the copy runs on a thread of its
// own (RMoveCopy) while this session's reply waits and every other session
// is served; the copy is placed at the target on the server thread, in one
// rename, once it is whole and the source is still what was judged.
#include "server/session/move_across.h"

#include <functional>
#include <utility>

#include "platform/copy_access.h"
#include "platform/file_reach.h"
#include "platform/window.h"
#include "server/filesystem/listing_cache.h"
#include "server/runtime/confinement.h"
#include "server/runtime/ftps_window.h"
#include "server/runtime/log_kinds.h"
#include "server/session/velto_event_hook.h"

namespace {

// The copy's two ends: the source opened for reading (only the thing
// judged), and the copy made for writing in a folder held in the target's
// folder, where no client sees it, with the source's permissions. Null,
// last error set, when either cannot be had.
// Removing the copy while it is written, and the source once copied, is
// allowed to the session; other writers of the source are refused while
// it is read.
struct CopyEnds {
  plat::FileHandle in = nullptr;
  plat::FileHandle out = nullptr;
  std::unique_ptr<plat::HeldNewFile> copy = std::make_unique<plat::HeldNewFile>();
  plat::FileIdentity made;
  ~CopyEnds() {
    if (in != nullptr) plat::CloseHandle(in);
    if (out != nullptr) plat::CloseHandle(out);
  }
};

bool OpenCopyEnds(const plat::HeldPlace& from, const plat::NameIdentity& judged, const plat::HeldPlace& to,
                  CopyEnds& ends) {
  constexpr plat::DWORD kShare = plat::FILE_SHARE_READ | plat::FILE_SHARE_DELETE;
  ends.in = plat::CreateFile(from, plat::GENERIC_READ, kShare, plat::OPEN_EXISTING, 0);
  plat::FileIdentity opened;
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  if (ends.in == nullptr || !plat::GetFileIdentity(ends.in, &opened) ||
      !plat::GetFileInformationByHandle(ends.in, &data)) {
    return false;
  }
  if (!(opened == judged.thing)) {
    plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
    return false;
  }
  // Once copied, the source is removed as a delete removes it, and a
  // read-only file refuses that: refused before anything is copied.
  if ((data.dwFileAttributes & plat::FILE_ATTRIBUTE_READONLY) != 0) {
    plat::SetLastError(plat::ERROR_ACCESS_DENIED);
    return false;
  }
  ends.out = ends.copy->Make(to, plat::GENERIC_WRITE, kShare);
  if (ends.out == nullptr) return false;
  if (!plat::CopyAccess(ends.in, ends.out) || !plat::GetFileIdentity(ends.out, &ends.made)) {
    const plat::DWORD error = plat::GetLastError();
    plat::CloseHandle(std::exchange(ends.out, nullptr));
    (void)ends.copy->Remove();
    plat::SetLastError(error);
    return false;
  }
  return true;
}

}  // namespace

bool OnOtherFileSystem(const plat::NameIdentity& source, const std::string& target) {
  plat::FileIdentity folder;
  return plat::GetFileIdentity(FolderOfWindowsPath(target), &folder) && folder.device != source.folder.device;
}

bool RFTPSComInterp::StartMoveAcross(plat::HeldPlace& from, plat::HeldPlace& to, const plat::NameIdentity& judged) {
  CopyEnds ends;
  if (!OpenCopyEnds(from, judged, to, ends)) return false;
  auto job = std::make_unique<RMoveAcross>();
  job->source = from.path();
  job->target = renameTarget_;
  job->copyHeld = std::move(ends.copy);
  job->judged = judged;
  job->made = ends.made;
  job->sourceReach = cmdReach_.folder;
  job->targetReach = renameReach_.folder;
  job->judge = renameReach_.judge;
  // The copy's thread only posts: the session may be gone by then, and
  // the message then finds nobody (EndMoveAcross checks it is its own).
  const plat::HWND window = options_.notificationWindow;
  const std::uint32_t socket = control_->id();
  job->copy = RMoveCopy::Start(std::exchange(ends.in, nullptr), std::exchange(ends.out, nullptr), [window, socket] {
    plat::PostMessage(window, kMsgControlSocket, SockNotifyWParam(static_cast<RSockEvent>(kSelfMove), kSelfMove),
                      socket);
  });
  if (!job->copy) {
    DropMoveCopy(*job);
    return false;
  }
  // Later lines wait for the reply; ABOR, STAT and QUIT act at once.
  job->ticket = inFlight_.Begin(RCommandInFlight::Wait::kDisk);
  moveAcross_ = std::move(job);
  return true;
}

void RFTPSComInterp::EndMoveAcross() {
  if (!moveAcross_ || moveAcross_->copy->result() == RMoveCopy::Result::kRunning) return;
  const std::unique_ptr<RMoveAcross> job = std::move(moveAcross_);
  bool moved = false;
  {
    // As a command's own turn has it (DispatchCommand, FinishRNTO).
    const plat::CommandFolders folders;
    const ReachScope home(*this, HomeScope());
    const ReachScope reach(*this, {job->sourceReach, job->targetReach}, job->judge);
    if (job->copy->result() == RMoveCopy::Result::kWhole) {
      plat::HeldPlace from(job->source), to(job->target.real);
      // The copy takes the target's name only while the source is still
      // what was judged; the source goes only once the copy is there, and
      // only while it is what was judged, else the copy leaves the target.
      plat::NameIdentity now;
      if (plat::GetNameIdentity(from, &now) && now == job->judged) {
        moved = PlaceOnTarget(to, true, [&] {
          if (!job->copyHeld->GiveTo(to)) return false;
          if (plat::DeleteFile(from, job->judged.thing)) return true;
          const plat::DWORD error = plat::GetLastError();
          if (!plat::DeleteFile(to, job->made)) {
            Log(kLogKindSystem, logPrefix_ + "RNTO by " + login_.userName + ": the copy at " + job->target.real +
                                    " could not be removed (error " + std::to_string(plat::GetLastError()) + ")");
          }
          plat::SetLastError(error);
          return false;
        });
      }
    }
    if (!moved) DropMoveCopy(*job);
    if (moved) {
      ListingEntryChanged(job->source);
      ListingEntryChanged(job->target.real);
    }
  }
  {
    const RCommandInFlight::Filling own(inFlight_, job->ticket);
    if (moved) {
      // The hook hears of the move as FinishRNTO tells it.
      cmdPair_.real = job->source;
      renameTarget_ = job->target;
      AfterHook(kHookRenamed, true);
      SendText(1075);
    } else {
      SendFormatted(1074, job->target.virt.c_str());
    }
  }
  EndWait(job->ticket);
}

void RFTPSComInterp::StopMoveAcross() {
  if (!moveAcross_) return;
  const std::unique_ptr<RMoveAcross> job = std::move(moveAcross_);
  job->copy->Stop();
  {
    // The copy goes now; its thread writes on into nothing until it hears
    // the stop. The source was never touched.
    const plat::CommandFolders folders;
    const ReachScope home(*this, HomeScope());
    const ReachScope reach(*this, {job->sourceReach, job->targetReach}, job->judge);
    DropMoveCopy(*job);
  }
  if (destroying_) return;
  {
    const RCommandInFlight::Filling own(inFlight_, job->ticket);
    SendFormatted(1074, job->target.virt.c_str());
  }
  EndWait(job->ticket);
}

void RFTPSComInterp::DropMoveCopy(const RMoveAcross& job) {
  // Removed from the folder held for it, wherever its writer stands.
  if (!job.copyHeld->holds() || job.copyHeld->Remove()) return;
  Log(kLogKindSystem, logPrefix_ + "RNTO by " + login_.userName + ": the unfinished copy for " + job.target.real +
                          " could not be removed (error " + std::to_string(plat::GetLastError()) + ")");
}
