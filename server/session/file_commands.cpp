// The file and folder commands: PWD, CWD, CDUP, MKD, RMD, DELE, RNFR,
// RNTO, SIZE, MDTM and SMNT. Every path goes through the session's path
// state and every change asks the security layer first; the commands that
// change the file system tell the hook libraries before and after, and a
// library may answer, redirect or hold them.
#include <cinttypes>
#include <optional>

#include "platform/file_reach.h"
#include "platform/win_files.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/listing_cache.h"
#include "server/filesystem/path_text.h"
#include "server/filesystem/platform_files.h"
#include "server/runtime/file_utils.h"
#include "server/runtime/confinement.h"
#include "server/runtime/path_utils.h"
#include "server/session/file_command_args.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/move_across.h"
#include "server/session/session_globals.h"
#include "server/session/xcrc.h"

namespace {

constexpr std::size_t kArgumentChars = 2047;
// How far ahead of the clock MDTM may set a time while only the past is
// allowed.
constexpr std::int64_t kFutureSlackSeconds = 15 * 60;

// The text after the command word of letters characters, cut and trimmed.
std::string ArgumentAfter(const std::string& line, std::size_t letters) {
  std::string_view text(line);
  text.remove_prefix(std::min(letters, text.size()));
  text = text.substr(0, kArgumentChars);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// A host link named itself: deleted, removed and renamed as the link,
// judged by the right at its own path, wherever it leads.
bool LinkItself(const plat::HeldPlace& place) { return !HasWildcard(place.path()) && plat::IsLinkName(place); }

// The place a turn acts on for path: the one the command held, when it
// holds that path (a hook may have changed it), else held now.
plat::HeldPlace& HeldFor(const std::string& path, plat::HeldPlace* held, std::optional<plat::HeldPlace>& own) {
  if (held != nullptr && held->path() == path) return *held;
  return own.emplace(path);
}

// What both ends of a rename need where host links lead them.
std::uint32_t RenameRightsOf(bool folder) {
  return folder ? RightBit(kSecDeleteDir) | RightBit(kSecCreateDir) : RightBit(kSecModifyFile);
}

}  // namespace

// --- Hooks -------------------------------------------------------------------

bool RFTPSComInterp::BeforeHook(int event, FtpCommand held, const std::string& text, bool withTarget) {
  if (!hook_) return true;
  hookText_ = text;
  if (withTarget) hook_->SetText2(renameTarget_.real);
  const int answer = hook_->Raise(event, hookText_);
  if (answer == kHookReplaced) {
    SendTextLines(hook_->ReplyText());
    return false;
  }
  if (answer == kHookHold) {
    Hold(held);
    return false;
  }
  return true;
}

void RFTPSComInterp::TakeHookPaths(bool withTarget) {
  if (!hook_) return;
  if (!hookText_.empty()) cmdPair_.real = hookText_;
  if (withTarget) {
    const std::string target = hook_->Text2();
    if (!target.empty()) renameTarget_.real = target;
  }
}

bool RFTPSComInterp::JudgeName(const plat::HeldPlace& place) {
  judged_.emplace();
  judged_->path = cmdPair_.real;
  if (plat::GetNameIdentity(place, &judged_->name)) return true;
  judged_.reset();
  return false;
}

void RFTPSComInterp::AfterHook(int event, bool withTarget) {
  if (!hook_) return;
  std::string text = cmdPair_.real;
  if (withTarget) hook_->SetText2(renameTarget_.real);
  hook_->Raise(event, text);
}

// --- PWD, CWD, CDUP, SMNT ----------------------------------------------------

void RFTPSComInterp::CmdPWD(const std::string&) { SendFormatted(1092, paths_.current.virt.c_str()); }

void RFTPSComInterp::CmdSMNT(const std::string&) { SendText(1013); }

void RFTPSComInterp::CmdCDUP(const std::string&) { CmdCWD("CWD .."); }

void RFTPSComInterp::CmdCWD(const std::string& line) {
  const std::string argument = ArgumentAfter(line, 3);
  // No argument: the home folder.
  cmdPair_ = paths_.Resolve(argument.empty() ? std::string_view("~") : std::string_view(argument));
  // Through a host link, the folder is entered where the user may enter
  // and list the folder it leads to.
  if (!Allowed(kSecChangeDir, cmdPair_.real, &cmdReach_, RightBit(kSecListDir), RightBit(kSecChangeDir))) {
    SendFormatted(1010, cmdPair_.virt.c_str());
    return;
  }
  if (BeforeHook(kHookBeforeCWD, FtpCommand::CWD, cmdPair_.real, false)) FinishCWD();
}

void RFTPSComInterp::FinishCWD() {
  TakeHookPaths(false);
  const ReachScope reach(*this, cmdReach_);
  if (HasDeviceName(cmdPair_.real)) {
    SendText(1190);
    return;
  }
  if (!DirectoryExists(plat::HeldPlace(cmdPair_.real))) {
    SendFormatted(1011, cmdPair_.virt.c_str());
    return;
  }
  paths_.SetCurrentDir(cmdPair_);
  cmdPair_ = paths_.current;
  if (informational_) {
    bool sent = false;
    for (const std::string* name : {&domain_.dirChangeMesFile, &domain_.dirChangeMesFile2}) {
      if (sent || name->empty()) continue;
      std::string file = *name;
      RConfinement where;
      if (IsAbsolutePath(file)) {
        where = DomainConfinement(file);
      } else {
        // A relative name is looked for in the new current folder: a file
        // of the user's folders, shown as she may read it.
        RPathPair inFolder = cmdPair_;
        AppendRealPathComponent(inFolder, file);
        file = inFolder.real;
        where = SessionConfinement(file);
      }
      const std::string_view setting = name == &domain_.dirChangeMesFile ? "DirChangeMesFile" : "DirChangeMesFile2";
      sent = SendMessageFile(setting, file, where, "250");
    }
  }
  AfterHook(kHookDirChanged, false);
  SendFormatted(1012, cmdPair_.virt.c_str());
}

// --- MKD, RMD ----------------------------------------------------------------

bool RFTPSComInterp::HiddenFromListing(const std::string& realPath, RPathTaken taken) const {
  if (AllowedTaken(taken, kSecListDir, realPath, nullptr, 0, 0)) return false;
  const std::string folder = FolderOfWindowsPath(realPath);
  return !folder.empty() && Allowed(kSecListDir, folder);
}

void RFTPSComInterp::CmdMKD(const std::string& line) {
  const std::string argument = ArgumentAfter(line, 3);
  if (argument.empty()) {
    SendText(1088);
    return;
  }
  cmdPair_ = paths_.Resolve(argument);
  // One question: may the account make this folder, asked of the folder it
  // would make (the walk at its parent, and a rule naming the folder
  // itself), not of what the host holds now, so that a file, a link or
  // nothing there answers alike. A name a rule keeps from it is refused
  // whether or not it is there; what a listing would show is not asked.
  if (!AllowedAsFolder(kSecCreateDir, cmdPair_.real, &cmdReach_)) {
    SendFormatted(1089, cmdPair_.virt.c_str());
    return;
  }
  if (BeforeHook(kHookBeforeMKD, FtpCommand::MKD, cmdPair_.real, false)) FinishMKD();
}

void RFTPSComInterp::FinishMKD() {
  TakeHookPaths(false);
  const ReachScope reach(*this, cmdReach_);
  if (HasDeviceName(cmdPair_.real)) {
    SendText(1188);
    return;
  }
  plat::HeldPlace place(cmdPair_.real);
  if (!plat::CreateDirectory(place)) {
    SendFormatted(1090, cmdPair_.virt.c_str());
    return;
  }
  ListingEntryChanged(cmdPair_.real);
  AfterHook(kHookDirCreated, false);
  SendFormatted(1091, cmdPair_.virt.c_str());
}

void RFTPSComInterp::CmdRMD(const std::string& line) {
  const std::string argument = ArgumentAfter(line, 3);
  if (argument.empty()) {
    SendText(1083);
    return;
  }
  cmdPair_ = paths_.Resolve(argument);
  if (!AllowedAsFolder(kSecDeleteDir, cmdPair_.real, &cmdReach_)) {
    SendFormatted(1084, cmdPair_.virt.c_str());
    return;
  }
  const ReachScope reach(*this, cmdReach_);
  plat::HeldPlace place(cmdPair_.real);
  // A link goes as a folder unless it may be followed to a file.
  if (!DirectoryExists(place) && (!LinkItself(place) || FileExists(place))) {
    SendFormatted(1085, cmdPair_.virt.c_str());
    return;
  }
  if (SameNoCase(cmdPair_.real, paths_.root.real)) {
    SendText(1245);
    return;
  }
  if (!JudgeName(place)) {
    SendFormatted(1085, cmdPair_.virt.c_str());
    return;
  }
  if (BeforeHook(kHookBeforeRMD, FtpCommand::RMD, cmdPair_.real, false)) FinishRMD(&place);
}

void RFTPSComInterp::FinishRMD(plat::HeldPlace* held) {
  TakeHookPaths(false);
  const std::optional<RJudged> judged = TakeJudged(cmdPair_.real);
  const ReachScope reach(*this, cmdReach_);
  if (HasDeviceName(cmdPair_.real)) {
    SendText(1189);
    return;
  }
  std::optional<plat::HeldPlace> own;
  // The process keeps no current drive here: a folder is removed by its
  // full path only.
  plat::HeldPlace& place = HeldFor(cmdPair_.real, held, own);
  // Only the folder judged goes: another made at the name since stays.
  if (judged ? !plat::RemoveDirectory(place, judged->name) : !plat::RemoveDirectory(place)) {
    if (judged && plat::GetLastError() == plat::ERROR_FILE_NOT_FOUND) {
      SendFormatted(1085, cmdPair_.virt.c_str());
      return;
    }
    LogLeftAt("RMD", place);
    SendFormatted(1086, cmdPair_.virt.c_str());
    return;
  }
  ListingEntryChanged(cmdPair_.real);
  AfterHook(kHookDirRemoved, false);
  SendText(1087);
}

// --- DELE --------------------------------------------------------------------

void RFTPSComInterp::CmdDELE(const std::string& line) {
  const std::string argument = ArgumentAfter(line, 4);
  if (argument.empty()) {
    SendText(1077);
    return;
  }
  cmdPair_ = paths_.Resolve(argument);
  if (!Allowed(kSecModifyFile, cmdPair_.real, &cmdReach_)) {
    SendText(1078);
    return;
  }
  const ReachScope reach(*this, cmdReach_);
  plat::HeldPlace place(cmdPair_.real);
  // A link goes as a file unless it may be followed to a folder.
  if ((!FileExists(place) && (!LinkItself(place) || DirectoryExists(place))) || !JudgeName(place)) {
    SendFormatted(1079, cmdPair_.virt.c_str());
    return;
  }
  if (BeforeHook(kHookBeforeDELE, FtpCommand::DELE, cmdPair_.real, false)) FinishDELE(&place);
}

void RFTPSComInterp::FinishDELE(plat::HeldPlace* held) {
  TakeHookPaths(false);
  const std::optional<RJudged> judged = TakeJudged(cmdPair_.real);
  const ReachScope reach(*this, cmdReach_);
  if (HasDeviceName(cmdPair_.real)) {
    SendText(1184);
    return;
  }
  std::optional<plat::HeldPlace> own;
  plat::HeldPlace& place = HeldFor(cmdPair_.real, held, own);
  // Another thing at the name since the look is neither changed nor
  // booked: the name answers as one gone.
  if (plat::NameIdentity now; judged && !(plat::GetNameIdentity(place, &now) && now == judged->name)) {
    SendFormatted(1079, cmdPair_.virt.c_str());
    return;
  }
  // A link has no read-only mark or bytes of its own: what it leads to is
  // neither changed nor booked.
  const bool link = LinkItself(place);
  if (!login_.anonymous && !link) {
    // Only anonymous users are held back by a read-only file.
    const plat::DWORD attributes = plat::GetFileAttributes(place);
    if (attributes != plat::INVALID_FILE_ATTRIBUTES && (attributes & plat::FILE_ATTRIBUTE_READONLY) != 0)
      (void)plat::SetFileAttributes(place, attributes & ~plat::FILE_ATTRIBUTE_READONLY);
  }
  if (link) {
    (void)quota_.Book(0);
  } else {
    quota_.BookFile(place);
  }
  if (judged ? !plat::DeleteFile(place, judged->name) : !plat::DeleteFile(place)) {
    LogLeftAt("DELE", place);
    quota_.Undo();
    SendFormatted(1080, cmdPair_.virt.c_str());
    return;
  }
  ListingEntryChanged(cmdPair_.real);
  AfterHook(kHookFileDeleted, false);
  SendText(1081);
}

// --- RNFR, RNTO --------------------------------------------------------------

void RFTPSComInterp::CmdRNFR(const std::string& line) {
  const std::string argument = ArgumentAfter(line, 4);
  if (argument.empty()) {
    SendText(1067);
    return;
  }
  cmdPair_ = paths_.Resolve(argument);
  renameSourcePath_.clear();
  HeldLook held;
  if (!AllowedAsFolderOrFile({kSecDeleteDir, RenameRightsOf(true)}, {kSecModifyFile, RenameRightsOf(false)},
                             cmdPair_.real, cmdReach_, renameSourceIsFolder_, held)) {
    SendText(1068);
    return;
  }
  const plat::HeldPlace& place = held.Hold(*this, cmdReach_, cmdPair_.real);
  // RNTO moves only what was judged here: what one look finds at the name,
  // when it is what the rights were asked for (a folder, or not; a link as
  // where it leads). Two looks could each see another thing, should the
  // name be exchanged back and forth in between.
  using Kind = plat::NameIdentity::Kind;
  const bool named = plat::GetNameIdentity(place, &renameSource_);
  const bool asAsked = renameSource_.kind == Kind::kLink
                           ? DirectoryExists(place) == renameSourceIsFolder_
                           : (renameSource_.kind == Kind::kFolder) == renameSourceIsFolder_;
  if (!named || !asAsked || (!renameSourceIsFolder_ && !FileExists(place) && !LinkItself(place))) {
    SendFormatted(1069, cmdPair_.virt.c_str());
    return;
  }
  renameSourcePath_ = cmdPair_.real;
  pending_ = kPendingRNFR;
  SendText(1070);
}

void RFTPSComInterp::CmdRNTO(const std::string& line) {
  if (pending_ != kPendingRNFR) {
    pending_ = kPendingIdle;
    SendText(1071);
    return;
  }
  pending_ = kPendingIdle;
  const std::string argument = ArgumentAfter(line, 4);
  if (argument.empty()) {
    SendText(1072);
    return;
  }
  renameTarget_ = paths_.Resolve(argument);
  // A folder is asked of the folder it would become there, whatever the
  // host holds at the name now.
  const RPathTaken taken = renameSourceIsFolder_ ? RPathTaken::kAsFolder : RPathTaken::kAsHostHas;
  if (!AllowedTaken(taken, renameSourceIsFolder_ ? kSecCreateDir : kSecModifyFile, renameTarget_.real,
                    &renameReach_, RenameRightsOf(renameSourceIsFolder_), 0)) {
    SendText(1073);
    return;
  }
  if (BeforeHook(kHookBeforeRNTO, FtpCommand::RNTO, cmdPair_.real, true)) FinishRNTO();
}

void RFTPSComInterp::FinishRNTO() {
  TakeHookPaths(true);
  // Both ends, each where a link may lead it, are judged for a rename.
  const ReachScope reach(*this, {cmdReach_.folder, renameReach_.folder}, renameReach_.judge);
  const std::string& source = cmdPair_.real;
  const std::string& target = renameTarget_.real;
  if (HasDeviceName(source) || HasDeviceName(target)) {
    SendText(1185);
    return;
  }
  if (source != target) {
    plat::HeldPlace from(source), to(target);
    // Only what RNFR judged moves (a hook may name another source): another
    // thing at the name since answers as a source gone, and nothing moves.
    const plat::NameIdentity* judged = source == renameSourcePath_ ? &renameSource_ : nullptr;
    plat::NameIdentity now;
    const bool named = plat::GetNameIdentity(from, &now);
    if (judged != nullptr && (!named || now != *judged)) {
      SendFormatted(1074, renameTarget_.virt.c_str());
      return;
    }
    // A file bound for another file system is copied off this thread,
    // before anything in the target's way is touched.
    const bool file = named && !renameSourceIsFolder_ && now.kind == plat::NameIdentity::Kind::kFile;
    if (file && OnOtherFileSystem(now, target)) {
      if (!StartMoveAcross(from, to, now)) SendFormatted(1074, renameTarget_.virt.c_str());
      return;
    }
    if (renameSourceIsFolder_) FlushListingCache();
    if (!MoveOntoTarget(from, to, judged)) {
      // Two mounts of one file system refuse a rename between them too.
      if (file && plat::GetLastError() == plat::ERROR_NOT_SAME_DEVICE && StartMoveAcross(from, to, now)) return;
      SendFormatted(1074, renameTarget_.virt.c_str());
      return;
    }
    ListingEntryChanged(source);
    ListingEntryChanged(target);
  }
  AfterHook(kHookRenamed, true);
  SendText(1075);
}

bool RFTPSComInterp::MoveOntoTarget(plat::HeldPlace& from, plat::HeldPlace& to, const plat::NameIdentity* judged) {
  // A rename of a name's letter case has the thing itself in its way.
  return PlaceOnTarget(to, !SameNoCase(from.path(), to.path()), [&] {
    if (judged != nullptr ? plat::MoveFileEx(from, to, 0, *judged) : plat::MoveFileEx(from, to, 0)) return true;
    const plat::DWORD error = plat::GetLastError();
    LogLeftAt("RNTO", from);
    plat::SetLastError(error);
    return false;
  });
}

bool RFTPSComInterp::PlaceOnTarget(plat::HeldPlace& to, bool replace, const std::function<bool()>& put) {
  // A file in the way is replaced. It is first taken out of the way and
  // held, so that a move that then fails can give it back instead of
  // losing it; one a delete would refuse (read-only) stays, and the move
  // then fails on its name.
  plat::NameIdentity inTheWay;
  plat::HeldAside aside;
  if (replace && FileExists(to) && plat::GetNameIdentity(to, &inTheWay)) {
    quota_.BookFile(to);
    if (!aside.Take(to, inTheWay)) {
      LogLeftAt("RNTO", to);
      quota_.Undo();
    }
  }
  if (!put()) {
    const plat::DWORD error = plat::GetLastError();
    if (aside.holds()) {
      // The old file goes back; where its name was taken meanwhile, it
      // stays beside it, and the log says so.
      if (!aside.PutBack(to)) LogLeftAt("RNTO", to);
      quota_.Undo();
    }
    plat::SetLastError(error);
    return false;
  }
  if (aside.holds() && !aside.Remove(to)) {
    // The old file stays beside its name; its bytes are still used.
    LogLeftAt("RNTO", to);
    quota_.Undo();
  }
  return true;
}

// --- SIZE, MDTM --------------------------------------------------------------

void RFTPSComInterp::CmdSIZE(const std::string& line) {
  const std::string argument = ArgumentAfter(line, 4);
  if (argument.empty()) {
    SendText(1119);
    return;
  }
  cmdPair_ = paths_.Resolve(argument);
  // Through a host link, a size is told where the user may read. A name
  // its listing would show may be sized: its own list right, never its
  // folder's, which a rule hiding the name leaves as it is.
  RReach reachFound;
  const bool allowed = AllowedAny({kSecReadFile, kSecWriteFile, kSecAppendFile, kSecModifyFile, kSecListDir},
                                  cmdPair_.real, &reachFound, RightBit(kSecReadFile));
  if (!allowed) {
    if (HiddenFromListing(cmdPair_.real, RPathTaken::kAsHostHas)) {
      SendFormatted(1121, cmdPair_.virt.c_str());
    } else {
      SendText(1120);
    }
    return;
  }
  const ReachScope reach(*this, reachFound);
  if (HasDeviceName(cmdPair_.real)) {
    SendText(1191);
    return;
  }
  // One read of the file's status: a second lookup of the name could land
  // elsewhere once a host link on its way has been swapped.
  const std::int64_t size = HasWildcard(cmdPair_.real) ? -1 : GetFileSize64(plat::HeldPlace(cmdPair_.real));
  if (size < 0) {
    SendFormatted(1121, cmdPair_.virt.c_str());
    return;
  }
  SendFormatted(1122, size);
}

void RFTPSComInterp::CmdMDTM(const std::string& line) {
  const std::string text = ArgumentAfter(line, 4);
  if (text.empty()) {
    SendText(1129);
    return;
  }
  const RMdtmArgument argument = ParseMdtmArgument(text);
  if (argument.setForm && !domain_.mdtmCanChange) {
    SendText(1201);
    return;
  }
  cmdPair_ = paths_.Resolve(argument.fileName);
  // Through a host link, a time is told where the user may list, as the
  // command itself asks.
  RReach reachFound;
  if (!Allowed(argument.setForm ? kSecWriteFile : kSecListDir, cmdPair_.real, &reachFound)) {
    SendText(1130);
    return;
  }
  const ReachScope reach(*this, reachFound);
  if (HasDeviceName(cmdPair_.real)) {
    SendText(1186);
    return;
  }
  const plat::HeldPlace place(cmdPair_.real);
  if (!DirectoryExists(place) && !FileExists(place)) {
    SendFormatted(1131, cmdPair_.virt.c_str());
    return;
  }
  if (!argument.setForm) {
    plat::FileHandle file = plat::CreateFile(place, plat::GENERIC_READ,
                                             plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING, 0);
    plat::FILETIME written;
    const bool read = file != nullptr && plat::GetFileTime(file, nullptr, nullptr, &written);
    if (file != nullptr) plat::CloseHandle(file);
    if (!read) {
      SendFormatted(1133, cmdPair_.virt.c_str());
      return;
    }
    SendFormatted(1132, FormatMdtmTime(plat::FileTimeValue(written)).c_str());
    return;
  }
  plat::FileHandle file = plat::CreateFile(place, plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                                           plat::OPEN_EXISTING, plat::FILE_FLAG_BACKUP_SEMANTICS);
  if (file == nullptr) {
    SendFormatted(1131, cmdPair_.virt.c_str());
    return;
  }
  const std::optional<std::uint64_t> time = MdtmFileTime(argument);
  if (time && domain_.mdtmPastOnly) {
    if (*time > FileTimeOfSeconds(SessionNow() + kFutureSlackSeconds)) {
      plat::CloseHandle(file);
      SendText(1193);
      return;
    }
  }
  bool changed = false;
  if (time) {
    const std::int64_t seconds = SecondsOfFileTime(*time);
    if (seconds > 0) RXCrc::FileTimeChanged(cmdPair_.real, seconds);
    const plat::FILETIME value = plat::MakeFileTime(*time);
    changed = plat::SetFileTime(file, &value, &value, &value);
  }
  plat::CloseHandle(file);
  if (changed)
    SendText(1161);
  else
    SendFormatted(1162, cmdPair_.virt.c_str());
}
