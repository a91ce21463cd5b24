// Moving the data of a transfer in blocks, driven only by the data
// socket's events (one send or receive outstanding), and the two end
// functions that close every transfer exactly once: log line, hook event,
// transfer record, counters and reply.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file_reach.h"
#include "platform/held_place.h"
#include "platform/timer.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/listing_cache.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/text_utils.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/reply_composer.h"
#include "server/session/session_globals.h"
#include "server/session/transfer_args.h"
#include "server/session/transfer_state.h"
#include "server/session/upload_resume.h"
#include "server/session/velto_event_hook.h"
#include "server/settings/setup_manager.h"

namespace {

std::string LowerCopy(std::string text) { return StrToLower(text); }

// A listing block holds whole lines with their CR LF up to this many bytes.
constexpr std::size_t kListingBlockChars = 32766;
static_assert(kListingBlockChars + 2 <= kTransferBlock);
constexpr std::size_t kReplyTextChars = 350;

std::string CatalogueText(int number) {
  const std::string* text = RMessage::GetText(number, -1);
  return text != nullptr ? *text : std::string();
}

// "(000012) Sent file c:\x successfully (1.63 kB/sec - 10 Bytes)".
std::string EndLine(int number, std::uint32_t session, const std::string& realPath, std::uint64_t bytes,
                    std::int64_t elapsedMs, int suffix) {
  char buffer[2400];
  std::snprintf(buffer, sizeof buffer, CatalogueText(number).c_str(), session, LowerCopy(realPath).c_str());
  return buffer + RateText(static_cast<std::int64_t>(bytes), elapsedMs, suffix != 0 ? CatalogueText(suffix) : "");
}

bool IsListingState(std::uint8_t state) {
  return state == kTransferListing || state == kTransferListingWaiting || state == kTransferListingTls;
}

}  // namespace

void RFTPSComInterp::ReceiveBlock(std::uint8_t code) {
  if (transferState_ != kTransferUpload) return;
  const bool last = code == kSockClosed;
  if (code != kSockOk && !last) {
    EndUpload(true, 1058, false);  // it stores what the block holds
    return;
  }
  if (const int refused = StoreReceived(); refused != 0) {
    EndUpload(true, refused, false);
    return;
  }
  receivedSize_ = 0;
  blockStored_ = 0;
  if (last) return;  // the close event ends the upload
  char* buffer = TransferBuffer();
  const RSockResult armed = channel_.data()->ReceiveInto(buffer, static_cast<std::int32_t>(file_.bufferSize()),
                                                         &receivedSize_, kSockWakeAtHalfBlock);
  // A connection the peer has just closed reports its close event next.
  if (armed != kSockOk && armed != kSockNotConnected) EndUpload(true, 1058, false);
}

int RFTPSComInterp::StoreReceived() {
  // The socket fills the block from its front; what lies before
  // blockStored_ is in the file already. After a refused piece nothing
  // more goes in: it would land behind the gap.
  if (storeRefused_ || receivedSize_ <= blockStored_ || !file_.open() || !file_.buffer()) return 0;
  const char* data = file_.buffer() + blockStored_;
  const std::uint32_t n = receivedSize_ - blockStored_;
  // Taken, written or not: a refused piece is never offered again.
  blockStored_ = receivedSize_;
  const std::int64_t now = plat::NowMs();
  uploadMs_ += static_cast<std::uint32_t>(now - blockTimerMs_);
  blockTimerMs_ = now;
  const int refused = zlib_ ? StoreInflated(data, n) : StoreBytes(data, n);
  storeRefused_ = refused != 0;
  return refused;
}

int RFTPSComInterp::StoreInflated(const char* data, std::uint32_t n) {
  if (zlibEnded_) return 0;  // bytes after the end of the stream are not the file's
  const std::uint8_t* out = nullptr;
  std::uint32_t outLength = 0;
  int result = zlib_->Process(data, n, out, outLength, false);
  for (;;) {
    if (result == RModeZ::kZError) return 1269;
    if (result == RModeZ::kZStreamEnd) zlibEnded_ = true;
    if (outLength > 0) {
      if (const int refused = StoreBytes(reinterpret_cast<const char*>(out), outLength); refused != 0)
        return refused;
    }
    if (result != RModeZ::kZMoreOutput) return 0;
    result = zlib_->Process(nullptr, 0, out, outLength, false);
  }
}

int RFTPSComInterp::StoreArrived() {
  if (const int refused = StoreReceived(); refused != 0) return refused;
  RWinSocket* data = channel_.data();
  if (storeRefused_ || transferState_ != kTransferUpload || data == nullptr || !file_.open() || !file_.buffer())
    return 0;
  // Bytes below the wake mark wait in the kernel for the next second's
  // read, and more may have come since the last read event: the socket
  // goes with the upload's end, so they are taken now. The block is in
  // the file; its buffer takes them piece by piece.
  int refused = 0;
  data->TakeArrived(file_.buffer(), static_cast<std::int32_t>(file_.bufferSize()), [&](std::int32_t n) {
    receivedSize_ = static_cast<std::uint32_t>(n);
    blockStored_ = 0;
    refused = StoreReceived();
    return refused == 0;
  });
  return refused;
}

void RFTPSComInterp::StoreReceivedOrEnd() {
  if (transferState_ != kTransferUpload) return;
  if (const int refused = StoreReceived(); refused != 0) EndUpload(true, refused, false);
}

int RFTPSComInterp::StoreBytes(const char* data, std::uint32_t length) {
  if (!quota_.Book(-static_cast<std::int64_t>(length))) {
    if (quota_.unsaved()) return 1277;
    // The block crosses the quota: the pieces that still fit go in, so a
    // refused upload fills the quota to within one piece, whatever the
    // block's size.
    std::uint32_t done = 0;
    for (std::uint32_t piece = 0; done < length; done += piece) {
      piece = std::min(RTransferFile::kWritePiece, length - done);
      if (!quota_.Book(-static_cast<std::int64_t>(piece))) break;
      if (!StoreBooked(data + done, piece)) return 1060;
    }
    return quota_.unsaved() ? 1277 : 1135;
  }
  return StoreBooked(data, length) ? 0 : 1060;
}

bool RFTPSComInterp::StoreBooked(const char* data, std::uint32_t length) {
  if (!file_.Write(data, length)) {
    quota_.Undo();
    return false;
  }
  // Counted once written: the log line, the hook and the credit tell
  // what the file holds.
  transferBytes_ += length;
  bytesUp_ += length;
  if (crc_) crc_->Update(data, length);
  return true;
}

std::uint32_t RFTPSComInterp::blockBytes() const {
  if (transferState_ == kTransferUpload) return receivedSize_ - blockStored_;
  return lastSentSize_ + (rangeSent_ - rangeCounted_);
}

void RFTPSComInterp::CountSent() {
  const std::uint32_t moved = rangeSent_ - rangeCounted_;
  if (moved == 0) return;
  rangeCounted_ = rangeSent_;
  transferBytes_ += moved;
  bytesDown_ += moved;
  const std::int64_t now = plat::NowMs();
  downloadMs_ += static_cast<std::uint32_t>(now - blockTimerMs_);
  blockTimerMs_ = now;
}

void RFTPSComInterp::SendBlock(std::uint8_t code) {
  const std::uint8_t state = transferState_;
  if (state != kTransferDownload && state != kTransferListing) return;
  const bool listing = state == kTransferListing;
  if (code != kSockOk) {
    EndDownload(true, listing ? 1036 : 1034, false);
    return;
  }
  CountSent();
  transferBytes_ += lastSentSize_;
  bytesDown_ += lastSentSize_;
  receivedSize_ = 0;
  const std::int64_t now = plat::NowMs();
  downloadMs_ += static_cast<std::uint32_t>(now - blockTimerMs_);
  blockTimerMs_ = now;
  if (!listing && !zlib_ && !crc_ && channel_.data()->tls() == nullptr && !file_.readInstead && SendMappedBlock()) return;
  char* block = TransferBuffer();
  std::uint32_t length = 0;
  if (listing) {
    {
      const ReachScope reach(*this, listingReach_);
      listing_.Refill();
    }
    while (!listing_.empty()) {
      std::string& line = listing_.front();
      // A line too long for any block goes out cut rather than never.
      if (length == 0 && line.size() > kListingBlockChars) line.resize(kListingBlockChars);
      if (line.size() + length > kListingBlockChars) break;
      std::memcpy(block + length, line.data(), line.size());
      length += static_cast<std::uint32_t>(line.size());
      block[length++] = '\r';
      block[length++] = '\n';
      listing_.pop_front();
    }
  } else {
    plat::DWORD read = 0;
    std::int64_t position = 0;
    // A file that cannot be read, or ends below the size the download
    // announced (someone cut it meanwhile), was not sent whole: never 226.
    if (!plat::ReadFile(file_.handle(), block, file_.bufferSize(), &read) ||
        (read == 0 && (!plat::SetFilePointerEx(file_.handle(), 0, &position, plat::FILE_CURRENT) || CutShort(position)))) {
      EndDownload(true, 1034, false);
      return;
    }
    length = read;
  }
  const bool end = length == 0;
  lastSentSize_ = length;
  if (crc_ && length > 0) crc_->Update(block, length);
  const char* out = block;
  std::uint32_t outLength = length;
  if (zlib_) {
    const std::uint8_t* compressed = nullptr;
    if (zlib_->Process(block, length, compressed, outLength, end) == RModeZ::kZError) {
      EndDownload(true, 1268, false);
      return;
    }
    out = reinterpret_cast<const char*>(compressed);
  }
  if (end && outLength == 0) {
    EndDownload(false, listing ? 1037 : 1035, false);
    return;
  }
  // An empty block is sent too, so that its send-done event follows.
  const RSockResult sent = channel_.data()->SendBuffer(out, static_cast<std::int32_t>(outLength), nullptr);
  if (sent != kSockOk) EndDownload(true, listing ? 1036 : 1034, false);
}

void RFTPSComInterp::ReportProgress() {
  const std::uint8_t state = transferState_;
  if (state != kTransferDownload && state != kTransferUpload && state != kTransferListing) return;
  const std::uint64_t bytes = transferBytes_ + blockBytes();
  if (state != kTransferListing) {
    const std::int64_t sinceStart = plat::NowMs() - transferStartMs_;
    const bool upload = state == kTransferUpload;
    if (hook_) {
      hook_->RaiseTransfer(upload ? kHookUploadProgress : kHookDownloadProgress,
                           HookTransfer(0, sinceStart + 1, bytes));
    }
    if (upload && channel_.data() && options_.packetTimeOutDynamic) {
      const std::int32_t timeout = channel_.data()->timeouts().receive;
      const std::int32_t adapted = AdaptedReceiveTimeout(bytes, progressBytes_, sinceStart, timeout);
      if (adapted != timeout) channel_.data()->SetTimeouts(RSockTimeouts{0, 0, 0, adapted, 0, 0, 0}, channel_.data()->reset_on_activity());
    }
  }
  if (transferProgress_ && bytes != progressBytes_) SendFormatted(1174, static_cast<std::int64_t>(bytes));
  progressBytes_ = bytes;
}

char* RFTPSComInterp::TransferBuffer() {
  // MODE Z keeps the classic block: its stream buffers are sized for it.
  // A listing block holds kListingBlockChars and its line end, and a small
  // file goes in one read of it: a big block for those would cost each
  // short session a large allocation.
  const bool small = zlib_ || transferState_ == kTransferListing ||
                     (transferState_ == kTransferDownload && transferSize_ <= kTransferBlock);
  if (small) return file_.Buffer(kTransferBlock);
  return file_.Buffer(transferState_ == kTransferUpload ? kUploadBlock : kFileBlock);
}

bool RFTPSComInterp::SendMappedBlock() {
  // Nothing needs to see these bytes (no checksum, no compression, no TLS):
  // the send takes them straight from the file cache, sent from the file
  // itself or from a mapped view of it, instead of reading them into the
  // block buffer first.
  file_.view().Reset();  // the previous block is out
  std::int64_t size = 0;
  if (!plat::GetFileSizeEx(file_.handle(), &size)) {
    EndDownload(true, 1034, false);
    return true;
  }
  if (file_.position < 0) {
    // A small file goes in one read: mapping it costs more calls than it saves.
    if (!plat::SetFilePointerEx(file_.handle(), 0, &file_.position, plat::FILE_CURRENT) || size - file_.position <= kFileBlock) {
      file_.readInstead = true;
      return false;
    }
  }
  if (file_.position >= size) {
    const bool cut = CutShort(file_.position);
    EndDownload(cut, cut ? 1034 : 1035, false);
    return true;
  }
  if (plat::IsRegularFile(file_.handle())) {
    // The kernel sends straight from the file cache (sendfile): no copy
    // and no mapping here. The socket feeds the whole range to the kernel
    // as fast as it takes it, without coming back here in between; the
    // figures follow its count of what went out (CountSent). A file cut
    // meanwhile fails the send.
    const std::int64_t from = file_.position;
    const auto range = static_cast<std::uint32_t>(std::min<std::int64_t>(kFileRange, size - file_.position));
    file_.position += range;
    lastSentSize_ = 0;
    rangeSent_ = rangeCounted_ = 0;  // the last range is counted; the socket counts this one
    if (channel_.data()->SendFileRange(file_.handle(), from, static_cast<std::int32_t>(range), &rangeSent_) != kSockOk)
      EndDownload(true, 1034, false);
    return true;
  }
  const auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(kMappedBlock, size - file_.position));
  if (!file_.view().Map(file_.handle(), file_.position, length)) {
    // A file that cannot be mapped is read instead, from where it stands.
    file_.readInstead = true;
    if (plat::SetFilePointerEx(file_.handle(), file_.position, nullptr, plat::FILE_BEGIN)) return false;
    EndDownload(true, 1034, false);
    return true;
  }
  file_.position += length;
  lastSentSize_ = length;
  if (channel_.data()->SendBuffer(file_.view().data(), static_cast<std::int32_t>(length), nullptr) != kSockOk)
    EndDownload(true, 1034, false);
  return true;
}

RFTPSComInterp::RTransferFailure RFTPSComInterp::TransferFailure(int reply, RSockResult status,
                                                                 bool upload) const {
  RTransferFailure why{2030, VHOOK_FailUnknown};
  if (destroying_) {
    why = {2071, VHOOK_FailAborted};
  } else if (reply == (upload ? 1057 : 1033)) {
    why = {2061, VHOOK_FailConnection};
  } else if (upload && reply == 1060) {
    why = {2045, VHOOK_FailWrite};
  } else if (upload && reply == 1135) {
    why = {2050, VHOOK_FailQuota};
  } else if (upload && reply == 1277) {
    why = {2110, VHOOK_FailUnknown};  // the quota had room; the booking could not be stored
  } else if (reply == (upload ? 1269 : 1268)) {
    why = {upload ? 2109 : 2108, VHOOK_FailAborted};
  } else if (reply == (upload ? 2078 : 2079)) {
    why = {2077, VHOOK_FailAborted};
  } else if ((!upload && reply == 1263) || status == (upload ? kSockEventReceive : kSockEventSend)) {
    why = {2027, VHOOK_FailAborted};
  } else if (status == kSockNotConnected || status == kSockReset || status == kSockClosed) {
    why = {2028, VHOOK_FailConnection};
  } else if (status == kSockTimeout) {
    why = {2029, VHOOK_FailTimeOut};
  }
  RSockStatus control{};
  if (control_) control_->GetStatus(&control);
  if (!control_ || control.connected == 0) why = {2057, VHOOK_FailConnection};
  return why;
}

RHookTransfer RFTPSComInterp::HookTransfer(int subEvent, std::int64_t durationMs, std::uint64_t bytes) const {
  return RHookTransfer{subEvent, static_cast<std::uint32_t>(durationMs), bytes, transferReal_, asciiType_};
}

void RFTPSComInterp::EndUpload(bool failed, int reply, bool quiet) {
  const ReachScope reach(*this, transferReach_);
  // However the upload ends, the bytes that arrived go to the file first,
  // unless a failed upload's bytes are about to be taken back.
  const bool takenBack = failed && options_.deletePartialUploads;
  if (const int refused = takenBack ? 0 : StoreArrived(); refused != 0 && !failed) {
    failed = true;
    reply = refused;
  }
  RSockStatus status{};
  status.receive_result = kSockNotConnected;
  if (channel_.data()) channel_.data()->GetStatus(&status);
  channel_.DeleteData();
  if (zlib_) {
    // A stream cut short leaves a file that is not what the client sent.
    if (!zlibEnded_ && !failed) {
      failed = true;
      reply = 1269;
    }
    zlib_.reset();
  }
  // What the file holds is told of the file the upload wrote, not of
  // whatever its name holds by now.
  const std::int64_t fileSize = file_.Size();
  RUploadFile left;
  const bool leftKnown = UploadFileOf(file_.handle(), left);
  if (!failed && crc_) RXCrc::StoreWholeFile(transferReal_, file_.handle(), ~crc_->Value());
  // A file the upload did not make keeps what it held before: the cut is
  // made through the descriptor, in the file the upload wrote.
  if (takenBack && uploadKept_) CutBackUpload(fileSize);
  file_.Close();
  transferState_ = kTransferNone;
  const std::int64_t elapsed = plat::NowMs() - transferStartMs_ + 5;
  RTransferFailure why;
  bool bytesStay = true;
  bool creditRefused = false;
  if (failed) {
    --filesUp_;
    if (takenBack) {
      // Only a file the upload made goes, and only its bytes are freed.
      plat::HeldPlace place(transferReal_);
      if (!uploadKept_ && DeleteUploadFile(place)) (void)quota_.Book(fileSize);
      bytesStay = false;
    }
    why = TransferFailure(reply, status.receive_result, true);
    ++failedUploads;
  } else {
    ++uploadsOk_;
    RecordTransfer(1, static_cast<std::uint32_t>(elapsed));
  }
  Log(kLogKindUpload,
      EndLine(failed ? 2009 : 2010, sessionNumber_, transferReal_, transferBytes_, elapsed, why.suffix));
  if (bytesStay) {
    if (leftKnown && !Allowed(kSecAppendFile, transferReal_) && !Allowed(kSecModifyFile, transferReal_))
      RememberUpload(RUploadKey{domain_.domainID, login_.userName, clientAddress_, transferReal_, left});
    if (transferBytes_ > 0) creditRefused = !ratios_.CreditUpload(static_cast<std::int64_t>(transferBytes_));
    ++serverFilesUp;
  }
  if (hook_) {
    hook_->RaiseTransfer(failed ? kHookUploadFailed : kHookUploadDone,
                         HookTransfer(why.subEvent, elapsed, transferBytes_));
  }
  serverKBUp += static_cast<double>(transferBytes_) / 1024;
  --uploadsRunning;
  ListingEntryChanged(transferReal_);
  // The store counts the quota reserve as used while the reply does not:
  // given back now, the reply's figure is what a crash right after it
  // leaves in the store.
  quota_.WriteBack();
  if (!quiet) SendTransferReply(reply, quota_.enabled() || ratios_.enabled(), 1060, creditRefused);
  transferBytes_ = 0;
  receivedSize_ = 0;
  blockStored_ = 0;
  storeRefused_ = false;
  crc_.reset();
  file_.ReleaseBuffer();
  EndWait(inFlight_.TicketOf(RCommandInFlight::Wait::kTransfer));
}

void RFTPSComInterp::EndDownload(bool failed, int reply, bool quiet) {
  const ReachScope reach(*this, transferReach_);
  // However the download ends, what left from the file is counted.
  CountSent();
  rangeSent_ = rangeCounted_ = 0;
  const std::int64_t elapsed = plat::NowMs() - transferStartMs_ + 5;
  const bool listing = IsListingState(transferState_);
  RSockStatus status{};
  status.send_result = kSockNotConnected;
  if (channel_.data()) channel_.data()->GetStatus(&status);
  if (listing) listing_.clear();
  if (!failed && !listing && crc_) RXCrc::StoreWholeFile(transferReal_, file_.handle(), ~crc_->Value());
  file_.Close();
  zlib_.reset();
  RTransferFailure why;
  if (failed) {
    channel_.DeleteData();
    transferState_ = kTransferNone;
    if (!listing) {
      why = TransferFailure(reply, status.send_result, false);
      if (hook_) hook_->RaiseTransfer(kHookDownloadFailed, HookTransfer(why.subEvent, elapsed, transferBytes_));
      GiveBackDownloadCredit();
      --filesDown_;
      ++failedDownloads;
    }
  } else {
    if (!listing) {
      ++downloadsOk_;
      RecordTransfer(0, static_cast<std::uint32_t>(elapsed));
      if (hook_) hook_->RaiseTransfer(kHookDownloadDone, HookTransfer(0, elapsed, transferBytes_));
    }
    transferState_ = kTransferClosing;
    // The close event finishes the clean-up; a connection already gone
    // sends none.
    const RSockResult closed = channel_.data() ? channel_.data()->Close(0) : kSockNotConnected;
    if (closed != kSockOk && closed != kSockBusy) {
      channel_.DeleteData();
      transferState_ = kTransferNone;
    }
  }
  if (!listing) {
    Log(kLogKindDownload,
        EndLine(failed ? 2011 : 2012, sessionNumber_, transferReal_, transferBytes_, elapsed, why.suffix));
    --downloadsRunning;
    if (!failed) ++serverFilesDown;
  }
  serverKBDown += static_cast<double>(transferBytes_) / 1024;
  if (!quiet) SendTransferReply(reply, !listing && ratios_.enabled(), 1034);
  transferBytes_ = 0;
  receivedSize_ = 0;
  crc_.reset();
  file_.ReleaseBuffer();
  EndWait(inFlight_.TicketOf(RCommandInFlight::Wait::kTransfer));
}

void RFTPSComInterp::GiveBackDownloadCredit() {
  if (ratios_.UndoDownload()) return;
  Log(kLogKindSystem, logPrefix_ + "The ratio credit of " + transferReal_ +
                          " could not be given back: the account store refused the booking");
}

void RFTPSComInterp::SendTransferReply(int reply, bool books, int unsaved, bool refused) {
  // Made now: the figures it shows are the transfer's.
  std::vector<std::string> lines = TransferReplyLines(reply);
  if (!books) {
    for (const std::string& line : lines) SendReply(line);
    return;
  }
  // "Used disk quota" or a credit in a 226 must survive a crash right
  // after it; a success whose booking could not be written is none.
  const bool success = CatalogueText(reply).rfind('2', 0) == 0;
  AfterOwnChangesWritten([this, lines = std::move(lines), success, unsaved, refused](bool written) {
    if ((!written || refused) && success) {
      Log(kLogKindSystem, logPrefix_ + "The transfer's quota or credit booking could not be written to the "
                                       "settings file: the transfer is answered as failed");
      for (const std::string& line : TransferReplyLines(unsaved)) SendReply(line);
      return;
    }
    for (const std::string& line : lines) SendReply(line);
  });
}

std::vector<std::string> RFTPSComInterp::TransferReplyLines(int reply) {
  std::string text = CatalogueText(reply).substr(0, kReplyTextChars);
  if (text.find('%') != std::string::npos) {
    char buffer[kReplyTextChars + 2100];
    std::snprintf(buffer, sizeof buffer, text.c_str(), ShownFileName(transferVirtual_).c_str());
    text = buffer;
  }
  if (!informational_) return {text};
  RReplyFigures figures = Figures();
  RReplyComposer composer(domain_.domainID, figures, *this);
  return composer.WithAccount(text);
}

void RFTPSComInterp::RecordTransfer(std::uint8_t direction, std::uint32_t elapsedMs) {
  XferStruc record{transferReal_, transferBytes_, elapsedMs, direction};
  spyRecords_.AddTransfer(record);
  if (RSetupManager* setup = RSetupManager::Instance())
    setup->fanout().BroadcastSpyFile(static_cast<int>(sessionNumber_), record);
}
