// RFTPSComInterp::RMoveAcross: an RNTO whose file goes to another file
// system, while its copy runs on a thread of its own (move_copy.h); and
// whether a target lies on another file system than its source.
//
// The session makes the record when the copy starts (StartMoveAcross),
// keeps it while the copy runs (other sessions are served meanwhile; this
// one's later lines wait behind RNTO, ABOR and QUIT act at once), and
// takes it back when the copy's thread posts kSelfMove (EndMoveAcross) or
// when ABOR, QUIT or the session's end stop it (StopMoveAcross). Server
// thread only, but for the RMoveCopy it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/held_place.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/move_copy.h"

struct RFTPSComInterp::RMoveAcross {
  // The copy's thread.
  std::shared_ptr<RMoveCopy> copy;
  // The wait RNTO's reply fills.
  int ticket = 0;
  // The move's ends (Windows paths, the target as the client named it)
  // and the copy, held in a folder made in the target's folder until it
  // is whole.
  std::string source;
  RPathPair target;
  std::unique_ptr<plat::HeldNewFile> copyHeld;
  // What was judged at the source, and the copy made.
  plat::NameIdentity judged;
  plat::FileIdentity made;
  // The reach both ends were judged in (FinishRNTO's).
  std::string sourceReach;
  std::string targetReach;
  std::shared_ptr<RLinkJudge> judge;
  // The copy's bytes at the session's last tick.
  std::uint64_t copiedAtTick = 0;
};

// Whether target's folder lies on another file system than the folder
// that holds the source (judged), read within the thread's reach; false
// where the folder cannot be read (the move then answers for itself).
bool OnOtherFileSystem(const plat::NameIdentity& source, const std::string& target);
