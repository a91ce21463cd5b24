// The commands that start and shape file transfers (RETR, STOR, APPE,
// STOU, REST, ALLO, TYPE, STRU, MODE, OPTS, XCRC) and the opening of the
// transfer file.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "platform/file_reach.h"
#include "platform/held_place.h"
#include "platform/timer.h"
#include "server/admin/server_control.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/path_text.h"
#include "server/filesystem/platform_files.h"
#include "server/runtime/file_utils.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/path_utils.h"
#include "server/runtime/text_utils.h"
#include "server/session/command_intake.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_globals.h"
#include "server/session/transfer_args.h"
#include "server/session/transfer_state.h"
#include "server/session/upload_resume.h"

namespace {

std::string LowerCopy(std::string text) { return StrToLower(text); }

constexpr std::size_t kPathArgumentChars = 2047;
// STOU tries this many names of each form; the server thread must not
// probe the file system without end.
constexpr long kUniqueRounds = 100000;

// "(000012) Sending file c:\x" plus " (resumed at n Bytes)".
std::string StartLine(int number, std::uint32_t session, const std::string& realPath, std::int64_t offset) {
  char buffer[2400];
  std::string line;
  if (const std::string* format = RMessage::GetText(number, -1)) {
    std::snprintf(buffer, sizeof buffer, format->c_str(), session, LowerCopy(realPath).c_str());
    line = buffer;
  }
  if (offset != 0) {
    if (const std::string* resumed = RMessage::GetText(2106, -1)) {
      std::snprintf(buffer, sizeof buffer, resumed->c_str(), static_cast<long long>(offset));
      line += buffer;
    }
  }
  return line;
}

FtpCommand UploadCommand(int kind) {
  return kind == 1 ? FtpCommand::STOR : kind == 2 ? FtpCommand::APPE : FtpCommand::STOU;
}

}  // namespace

void RFTPSComInterp::CmdREST(const std::string& line) {
  std::int64_t offset = 0;
  if (!ParseSigned64(CommandArgument(line, kPathArgumentChars), offset)) {
    SendText(1127);
    return;
  }
  if (offset < 0) offset = 0;
  restartOffset_ = offset;
  pending_ = kPendingREST;
  crc_.reset();
  SendFormatted(1128, static_cast<long long>(offset));
}

void RFTPSComInterp::CmdTYPE(const std::string& line) {
  switch (ParseTransferType(CommandArgument(line, kPathArgumentChars))) {
    case TransferType::kAscii:
      asciiType_ = true;
      SendText(1019);
      break;
    case TransferType::kBinary:
      asciiType_ = false;
      SendText(1020);
      break;
    case TransferType::kUnknown:
      SendText(1021);
      break;
  }
}

void RFTPSComInterp::CmdSTRU(const std::string& line) {
  const std::string argument = CommandArgument(line, kPathArgumentChars);
  const char letter = argument.empty() ? '\0' : FoldUpper(argument[0]);
  SendText(letter == 'F' ? 1022 : letter == 'R' ? 1164 : 1023);
}

void RFTPSComInterp::CmdMODE(const std::string& line) {
  const std::string argument = CommandArgument(line, kPathArgumentChars);
  const char letter = argument.empty() ? '\0' : FoldUpper(argument[0]);
  if (letter == 'S') {
    modeZ_ = false;
    SendText(1024);
  } else if (letter == 'Z') {
    modeZ_ = true;
    SendText(1270);
  } else {
    SendText(1025);
  }
}

void RFTPSComInterp::CmdOPTS(const std::string& line) {
  int given = 0;
  if (!ParseModeZLevelOption(CommandArgument(line, kPathArgumentChars), given)) {
    SendText(1221);
    return;
  }
  modeZLevel_ = ModeZLevelToUse(given);
  SendFormatted(1274, given);
}

void RFTPSComInterp::CmdALLO(const std::string& line) {
  std::uint32_t wanted = 0;
  if (!ParseUnsigned32(CommandArgument(line, kPathArgumentChars), wanted)) {
    SendText(1063);
    return;
  }
  const std::string root = DriveRootOf(paths_.current.real);
  const std::int64_t free = root.empty() ? 0 : static_cast<std::int64_t>(GetFreeDiskSpace(root));
  const std::string shown = paths_.lockInHome ? "/" : root;
  SendFormatted(free < static_cast<std::int64_t>(wanted) ? 1064 : 1065, static_cast<long long>(free),
                shown.c_str());
}

void RFTPSComInterp::CmdRETR(const std::string& line) {
  if (InTransfer()) {
    SendText(1026);
    return;
  }
  if (RunState().stopWhenNoTransfers) {
    SendText(1243);
    return;
  }
  const std::string argument = CommandArgument(line, kPathArgumentChars);
  if (argument.empty()) {
    SendText(1028);
    return;
  }
  const RPathPair pair = ResolveClientPath(argument);
  transferReal_ = pair.real;
  transferVirtual_ = pair.virt;
  if (!Allowed(kSecReadFile, transferReal_, &transferReach_)) {
    SendText(1029);
    return;
  }
  const ReachScope reach(*this, transferReach_);
  const plat::HeldPlace place(transferReal_);
  // The file looked at here is the one sent, whatever comes to the name
  // before the download opens it.
  judged_ = RJudged{transferReal_, {}};
  judged_->name.kind = plat::NameIdentity::Kind::kFile;
  const plat::FileIdentity& judged = judged_->name.thing;
  if (!FileExists(place) || !plat::GetFileIdentity(place, &judged_->name.thing) || judged.folder) {
    judged_.reset();
    SendFormatted(1030, transferVirtual_.c_str());
    return;
  }
  // Bytes are charged for that file only, read with its identity.
  const auto size = [&place, &judged] {
    plat::FileIdentity again;
    plat::WIN32_FILE_ATTRIBUTE_DATA data;
    return plat::GetFileIdentity(place, &again, &data) && again == judged ? plat::FileSizeOf(data) : -1;
  };
  ++filesDown_;
  const std::uint64_t marked = ownChangeMark_;
  const RFTPRatios::Download charged = ratios_.CheckDownload(transferReal_, size);
  if (charged != RFTPRatios::Download::kAllowed) {
    --filesDown_;
    if (charged == RFTPRatios::Download::kNoCredit) SendText(1134, domain_.domainID);
    else SendText(1276);
    return;
  }
  if (ownChangeMark_ == marked) {
    RetrCharged(&place);  // nothing charged in the settings file
    return;
  }
  // The credit is spent on disk before the data go out: a write that
  // fails takes the charge back, and the file is not sent for nothing.
  AfterOwnChangesWritten([this](bool written) {
    if (!written) {
      ratios_.ForgetDownload();
      --filesDown_;
      SendText(1276);
      return;
    }
    const ReachScope reach(*this, transferReach_);
    RetrCharged();
  });
}

void RFTPSComInterp::RetrCharged(const plat::HeldPlace* place) {
  if (hook_) {
    hookText_ = transferReal_;
    const int answer = hook_->Raise(kHookRetr, hookText_);
    if (answer == kHookReplaced) {
      GiveBackDownloadCredit();
      --filesDown_;
      SendTextLines(hook_->ReplyText());
      return;
    }
    if (answer == kHookHold) {
      Hold(FtpCommand::RETR);
      return;
    }
  }
  StartDownload(place);
}

void RFTPSComInterp::FinishRETR() {
  const ReachScope reach(*this, transferReach_);
  StartDownload();
}

void RFTPSComInterp::StartDownload(const plat::HeldPlace* place) {
  // A library may have pointed the transfer elsewhere.
  if (hook_ && !hookText_.empty()) transferReal_ = hookText_;
  if (place != nullptr && place->path() != transferReal_) place = nullptr;
  const std::optional<RJudged> judged = TakeJudged(transferReal_);
  crc_.reset();
  file_.Close();
  auto undo = [this] {
    GiveBackDownloadCredit();
    --filesDown_;
    crc_.reset();
  };
  // The file judged, or none: another at the name since answers as a
  // file gone.
  if (!OpenTransferFile('r', place, false, judged ? std::optional(judged->name.thing) : std::nullopt)) {
    const bool gone = judged && plat::GetLastError() == plat::ERROR_FILE_NOT_FOUND;
    undo();
    SendFormatted(gone ? 1030 : 1151, transferVirtual_.c_str());
    return;
  }
  // Asked of the open file: the one the download sends.
  if (appliedOffset_ == 0 && !RXCrc::IsWholeFileCached(transferReal_, file_.handle())) crc_.emplace();
  transferSize_ = file_.Size();
  if (!channel_.passive) {
    SendFormatted(1031, ModeWord(), ShownFileName(transferVirtual_).c_str(),
                  static_cast<long long>(transferSize_));
    const RSockResult opened = OpenActiveData(login_.downloadLimit);
    if (opened != kSockOk) {
      undo();
      file_.Close();
      SendText(opened == kSockNotSocket ? 1032 : 1033);
      return;
    }
  }
  Log(kLogKindDownload, StartLine(2014, sessionNumber_, transferReal_, appliedOffset_));
  BeginTransfer(kTransferDownloadWaiting);
  transferStartMs_ = plat::NowMs();
  ++downloadsRunning;
  std::string path = transferReal_;
  if (hook_) hook_->Raise(kHookDownloadStart, path);
  if (channel_.passive) OnDataConnected(kSockOk);
}

void RFTPSComInterp::StoreCommand(int kind, const std::string& line) {
  if (InTransfer()) {
    SendText(1050);
    return;
  }
  if (RunState().stopWhenNoTransfers) {
    SendText(1242);
    return;
  }
  if (restartOffset_ > 0 && kind == 2) {
    SendText(1258);
    return;
  }
  if (restartOffset_ > 0 && kind == 3) {
    SendText(1257);
    return;
  }
  if (kind != 3) {
    const std::string argument = CommandArgument(line, kPathArgumentChars);
    if (argument.empty()) {
      SendText(1052);
      return;
    }
    const RPathPair pair = ResolveClientPath(argument);
    transferReal_ = pair.real;
    transferVirtual_ = pair.virt;
  } else if (const int refused = MakeUniqueName(CommandArgument(line, kPathArgumentChars)); refused != 0) {
    SendText(refused);
    return;
  }
  // A device is never a transfer file: writing to one would reach hardware.
  if (HasDeviceNameStr(transferReal_)) {
    SendText(1053);
    return;
  }
  // Some writing right first: the file is looked at only where the account
  // may write, so that a name it may not answers alike, there or not.
  RReach lookReach;
  if (!AllowedAny({kSecWriteFile, kSecAppendFile, kSecModifyFile}, transferReal_, &lookReach)) {
    SendText(1053);
    return;
  }
  std::optional<RUploadFile> found;
  {
    const ReachScope look(*this, lookReach);
    const plat::HeldPlace looked(transferReal_);
    if (RUploadFile file; FileExists(looked) && UploadFileAt(looked, file)) found = file;
  }
  if (const int refused = JudgeUpload(kind, found); refused != 0) {
    SendText(refused);
    return;
  }
  if (hook_) {
    hookText_ = transferReal_;
    const int answer = hook_->Raise(kHookStor + kind - 1, hookText_);
    if (answer == kHookReplaced) {
      SendTextLines(hook_->ReplyText());
      return;
    }
    if (answer == kHookHold) {
      Hold(UploadCommand(kind));
      return;
    }
  }
  StartUpload(kind);
}

int RFTPSComInterp::JudgeUpload(int kind, const std::optional<RUploadFile>& found) {
  // A free name is made only while it is still free.
  uploadJudged_ = RUploadJudged{transferReal_, !found, std::nullopt};
  std::uint8_t right = kSecWriteFile;
  if (!found) {
    if (restartOffset_ > 0) return 1259;
  } else {
    if (found->size < restartOffset_) return 1260;
    if (restartOffset_ == found->size || kind == 2) {
      const RUploadKey key{domain_.domainID, login_.userName, clientAddress_, transferReal_, *found};
      right = CanResumeUpload(key) ? kSecWriteFile : kSecAppendFile;
    } else {
      right = kSecModifyFile;
    }
  }
  bool granted = Allowed(right, transferReal_, &transferReach_);
  bool anyFile = right == kSecModifyFile;
  if (!granted && right == kSecAppendFile) granted = anyFile = Allowed(kSecModifyFile, transferReal_, &transferReach_);
  if (!granted) return 1053;
  // Without the modify right only the file judged is written, never
  // another put at the name since.
  if (found && !anyFile) uploadJudged_.file = found->identity;
  return 0;
}

void RFTPSComInterp::StartUpload(int kind) {
  if (hook_ && !hookText_.empty()) transferReal_ = hookText_;
  // STOU makes a new name whatever stands where; STOR and APPE act on
  // what they judged at the path (a library may have pointed elsewhere).
  const RUploadJudged judged = std::exchange(uploadJudged_, RUploadJudged{});
  const bool here = judged.path == transferReal_;
  const std::optional<RUploadFile> taken =
      OpenUpload(kind, kind == 3 || (here && judged.nothing), here ? judged.file : std::nullopt);
  if (!taken) return;
  // Something came to the name since it was found free: judged again as
  // for a name that holds it, by the same rules, or refused.
  if (const int refused = JudgeUpload(kind, taken); refused != 0) {
    SendText(refused);
    return;
  }
  StartUpload(kind);
}

std::optional<RUploadFile> RFTPSComInterp::OpenUpload(int kind, bool makeNew,
                                                       const std::optional<plat::FileIdentity>& only) {
  const ReachScope reach(*this, transferReach_);
  plat::HeldPlace place(transferReal_);
  crc_.reset();
  file_.Close();
  uploadFile_.reset();
  char mode = 'w';
  bool whole = false;
  uploadCommand_ = UploadCommand(kind);
  if (kind == 2) {
    (void)quota_.Book(0);
    mode = 'a';
  } else if (restartOffset_ == 0 || kind == 3) {
    quota_.BookFile(place);
    crc_.emplace();
    // Made new, or emptied whole by an account that may change any file
    // there: every byte it will hold is the upload's.
    whole = makeNew || !only;
  } else {
    quota_.BookFile(place);
    // The kept part stays in use; a quota that refuses it refuses the
    // first block as well.
    (void)quota_.Book(-restartOffset_);
  }
  const std::int64_t offset = restartOffset_;
  if (!OpenTransferFile(mode, &place, makeNew, only)) {
    const bool nameTaken = makeNew && plat::GetLastError() == plat::ERROR_FILE_EXISTS;
    quota_.Undo();
    crc_.reset();
    // STOU never takes a name another made meanwhile; STOR and APPE judge
    // a file there as any they find.
    if (RUploadFile file; nameTaken && kind != 3 && UploadFileAt(place, file)) {
      restartOffset_ = offset;
      return file;
    }
    SendFormatted(1054, ShownFileName(transferVirtual_).c_str());
    return std::nullopt;
  }
  plat::FileIdentity opened;
  if (plat::GetFileIdentity(file_.handle(), &opened)) uploadFile_ = opened;
  uploadKept_.reset();
  if (!whole) {
    // Where the upload's bytes begin (the end for APPE, the offset for a
    // REST); unknown, nothing is ever cut.
    std::int64_t kept = 0;
    uploadKept_ = plat::GetFileSizeEx(file_.handle(), &kept) ? kept : INT64_MAX;
  }
  if (!channel_.passive) {
    SendFormatted(1055, ModeWord(), ShownFileName(transferVirtual_).c_str());
    const RSockResult connected = OpenActiveData(login_.uploadLimit);
    if (connected != kSockOk) {
      file_.Close();
      if (!uploadKept_) DeleteUploadFile(place);
      crc_.reset();
      SendText(connected == kSockNotSocket ? 1056 : 1057);
      return std::nullopt;
    }
  }
  Log(kLogKindUpload, StartLine(2013, sessionNumber_, transferReal_, appliedOffset_));
  BeginTransfer(kTransferUploadWaiting);
  transferStartMs_ = plat::NowMs();
  ++uploadsRunning;
  ++filesUp_;
  std::string path = transferReal_;
  if (hook_) hook_->Raise(kHookUploadStart, path);
  if (channel_.passive) OnDataConnected(kSockOk);
  return std::nullopt;
}

bool RFTPSComInterp::DeleteUploadFile(plat::HeldPlace& place) {
  if (!uploadFile_) return false;
  if (plat::DeleteFile(place, *uploadFile_)) return true;
  if (plat::GetLastError() == plat::ERROR_FILE_NOT_FOUND) {
    Log(kLogKindSystem, logPrefix_ + std::string(CommandName(uploadCommand_)) + " by " + login_.userName + ": " +
                            place.path() + " no longer holds the file the upload made; nothing was deleted");
  }
  LogLeftAt(CommandName(uploadCommand_), place);
  return false;
}

void RFTPSComInterp::CutBackUpload(std::int64_t fileSize) {
  const std::int64_t kept = *uploadKept_;
  if (fileSize <= kept) return;
  if (plat::SetFilePointerEx(file_.handle(), kept, nullptr, plat::FILE_BEGIN) && plat::SetEndOfFile(file_.handle())) {
    (void)quota_.Book(fileSize - kept);
    return;
  }
  Log(kLogKindSystem, logPrefix_ + std::string(CommandName(uploadCommand_)) + " by " + login_.userName + ": " +
                          transferReal_ + " could not be cut back to the " + std::to_string(kept) +
                          " bytes it held before the failed upload (error " + std::to_string(plat::GetLastError()) +
                          ")");
}

int RFTPSComInterp::MakeUniqueName(const std::string& argument) {
  RPathPair pair = ResolveClientPath(argument);
  std::string base, extension;
  // The argument is a folder to store in only where the account may enter
  // it; otherwise it is a name, and what the host holds there stays unasked.
  bool isFolder = false;
  if (RReach folderReach; Allowed(kSecChangeDir, pair.real, &folderReach)) {
    const ReachScope look(*this, folderReach);
    isFolder = DirectoryExistsStr(pair.real);
  }
  if (!isFolder && pair.real.size() > 3) {
    const std::size_t cut = pair.real.rfind('\\');
    const std::string name = cut == std::string::npos ? pair.real : pair.real.substr(cut + 1);
    StripRealPathComponent(pair);
    StripVirtualPathComponent(pair);
    SplitUniqueName(name, base, extension);
  }
  // Each name is looked at only where the account may know it is there (a
  // listing shows it, a RETR or a STOR would tell); one it may see taken
  // is passed over, and the free name found needs the write right. The
  // first name it may not know ends the search as a refused STOR.
  enum class Tried { kFree, kTaken, kRefused };
  auto tryName = [&](const std::string& name) {
    RPathPair candidate = pair;
    AppendRealPathComponent(candidate, name);
    AppendVirtualPathComponent(candidate, name);
    RReach reach;
    const bool mayWrite = Allowed(kSecWriteFile, candidate.real, &reach);
    if (!mayWrite && !AllowedAny({kSecReadFile, kSecListDir}, candidate.real, &reach)) return Tried::kRefused;
    {
      const ReachScope look(*this, reach);
      const plat::HeldPlace place(candidate.real);
      if (FileExists(place) || DirectoryExists(place)) return Tried::kTaken;
    }
    if (!mayWrite) return Tried::kRefused;
    transferReal_ = candidate.real;
    transferVirtual_ = candidate.virt;
    return Tried::kFree;
  };
  long round = 0;
  const auto search = [&](const std::string& stem, const std::string& ending, long last) {
    for (; round < last; ++round) {
      const Tried tried = tryName(UniqueNameCandidate(stem, ending, round));
      if (tried != Tried::kTaken) return tried;
    }
    return Tried::kTaken;
  };
  Tried found = Tried::kTaken;
  if (!base.empty() || !extension.empty()) found = search(base, extension, kUniqueRounds);
  if (found == Tried::kTaken) found = search("", "", round + kUniqueRounds);
  return found == Tried::kFree ? 0 : found == Tried::kRefused ? 1053 : 1113;
}

bool RFTPSComInterp::OpenTransferFile(char mode, const plat::HeldPlace* place, bool makeNew,
                                      const std::optional<plat::FileIdentity>& only) {
  const RTransferFile::RSharing sharing{options_.downloadSharingMode, options_.uploadSharingMode};
  const auto name = makeNew ? RTransferFile::RName::kNew : RTransferFile::RName::kAsFound;
  std::optional<plat::HeldPlace> own;
  if (place == nullptr) place = &own.emplace(transferReal_);
  const bool opened = file_.Open(*place, mode, restartOffset_, sharing, name, only ? &*only : nullptr);
  if (opened) appliedOffset_ = restartOffset_;
  restartOffset_ = 0;
  return opened;
}

void RFTPSComInterp::CmdXCRC(const std::string& line) {
  XcrcRange range;
  if (!ParseXcrcArguments(CommandArgument(line, kPathArgumentChars), range)) {
    SendText(1247);
    return;
  }
  const RPathPair pair = ResolveClientPath(range.name);
  // The checksum reveals the content: only who may read the file gets it.
  RReach reach;
  if (!Allowed(kSecReadFile, pair.real, &reach)) {
    SendText(1248);
    return;
  }
  crcJob_ = std::make_unique<RXCrc>();
  crcVirtual_ = pair.virt;
  std::uint32_t crc = 0;
  // The file is opened here; later turns read what was opened.
  const ReachScope confined(*this, reach);
  const int result = crcJob_->Compute(pair.real, range.start, range.end, crc);
  if (result == RXCrc::kCrcPending) {
    // Later turns go on; the next command line waits until the answer is out.
    inFlight_.Begin(RCommandInFlight::Wait::kChecksum);
    PostSelf(kSelfChecksum, kSelfChecksum);
    return;
  }
  crcJob_.reset();
  SendChecksumReply(result, crc);
}

void RFTPSComInterp::ContinueChecksum() {
  if (!crcJob_) return;
  std::uint32_t crc = 0;
  const int result = crcJob_->Continue(crc);
  if (result == RXCrc::kCrcPending) {
    PostSelf(kSelfChecksum, kSelfChecksum);
    return;
  }
  crcJob_.reset();
  const int ticket = inFlight_.TicketOf(RCommandInFlight::Wait::kChecksum);
  {
    const RCommandInFlight::Filling own(inFlight_, ticket);
    SendChecksumReply(result, crc);
  }
  EndWait(ticket);
}

void RFTPSComInterp::SendChecksumReply(int result, std::uint32_t crc) {
  switch (result) {
    case RXCrc::kCrcOk:
      SendFormatted(1251, static_cast<unsigned>(crc));
      break;
    case RXCrc::kCrcCannotSeek:
      SendText(1252);
      break;
    case RXCrc::kCrcShortRange:
      SendText(1250);
      break;
    default:
      SendFormatted(1249, crcVirtual_.c_str());
      break;
  }
}
