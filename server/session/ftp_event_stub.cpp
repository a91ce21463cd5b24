// A session's event record, its answers and its held notifications.
#include "server/session/ftp_event_stub.h"

#include <cstring>

#include "server/runtime/text_utils.h"
#include "server/session/command_intake.h"
#include "server/session/ftp_event_handler.h"
#include "server/texts/reply_catalogue.h"

namespace {

// The first event whose answer the session honours.
constexpr int kFirstHonouredEvent = 100;
// A reply text longer than this is cut: the library's pointer is read with
// a bound, not trusted to end.
constexpr std::size_t kReplyTextLimit = 65536;

// The prefix as typed, then the mask in place of everything after it.
std::string MaskAfter(std::string_view text, std::size_t keep, std::string_view mask) {
  return std::string(text.substr(0, keep)) + std::string(mask);
}

// A text a library wrote, up to its NUL, as one line.
std::string LibraryText(const char* field, std::size_t size) {
  std::string text(FieldText(field, size));
  MakeOneLine(text);
  return text;
}

std::string LibraryReplyText(const char* text) {
  if (text == nullptr) return {};
  std::string reply(text, strnlen(text, kReplyTextLimit));
  // Lines are split at LF; a CR would reach the client inside a line.
  std::erase(reply, '\r');
  return reply;
}

}  // namespace

struct RFTPEventStub::Held {
  REventHookStr record;
  std::optional<std::string> unmaskedText;
};

RFTPEventStub::RFTPEventStub(std::uint32_t sessionId, std::int32_t serverPort, std::int32_t domainId,
                             std::string_view clientIp, std::string_view serverIp) {
  const RFTPEventHandler* handler = RFTPEventHandler::Instance();
  if (handler == nullptr || handler->empty()) return;
  record_ = std::make_unique<REventHookStr>();
  record_->SessionID = sessionId;
  record_->ServerPort = serverPort;
  record_->DomainID = domainId;
  CopyField(record_->ClientIP, sizeof record_->ClientIP, clientIp);
  CopyField(record_->ServerIP, sizeof record_->ServerIP, serverIp);
}

RFTPEventStub::~RFTPEventStub() = default;

void RFTPEventStub::SetUser(std::string_view user) {
  if (active()) CopyField(record_->User, sizeof record_->User, user);
}

void RFTPEventStub::SetText(std::string_view text) {
  if (!active()) return;
  CopyField(record_->Text, sizeof record_->Text, text);
  unmaskedText_.reset();
}

void RFTPEventStub::SetText2(std::string_view text) {
  if (active()) CopyField(record_->Text2, sizeof record_->Text2, text);
}

void RFTPEventStub::SetCommandLine(std::string_view line) {
  // Masked as for the log, an anonymous password included: the stub does
  // not know the account.
  SetMaskedText(line, MaskSecrets(line, false));
}

void RFTPEventStub::SetSiteText(std::string_view text) {
  const std::size_t word = SitePasswordWord(text);
  SetMaskedText(text, word > 0 ? MaskAfter(text, word, " xxxxx xxxxx") : std::string(text));
}

void RFTPEventStub::SetMaskedText(std::string_view text, std::string_view masked) {
  if (!active()) return;
  const std::string_view real = text.substr(0, sizeof record_->Text - 1);
  CopyField(record_->Text, sizeof record_->Text, masked);
  unmaskedText_.reset();
  if (masked != text) unmaskedText_ = std::string(real);
}

void RFTPEventStub::SetDuration(std::uint32_t duration) {
  if (active()) record_->Duration = duration;
}

void RFTPEventStub::SetSize(std::uint64_t bytes) {
  if (!active()) return;
  record_->SizeLow = static_cast<std::uint32_t>(bytes);
  record_->SizeHigh = static_cast<std::uint32_t>(bytes >> 32);
}

HookAnswer RFTPEventStub::Raise(int event, int subEvent) {
  replyText_.clear();
  if (!active()) return kHookGoOn;
  record_->Event = event;
  record_->SubEvent = subEvent;
  const HookAnswer answer = Call(event);
  if (answer == kHookHold) held_ = std::make_unique<Held>(Held{*record_, unmaskedText_});
  return answer;
}

HookAnswer RFTPEventStub::Resume() {
  replyText_.clear();
  if (!held_) return kHookGoOn;
  *record_ = held_->record;
  unmaskedText_ = std::move(held_->unmaskedText);
  held_.reset();
  const HookAnswer answer = Call(record_->Event);
  return answer == kHookHold ? kHookGoOn : answer;
}

HookAnswer RFTPEventStub::Call(int event) {
  const RFTPEventHandler* handler = RFTPEventHandler::Instance();
  if (handler == nullptr) return kHookGoOn;
  // The libraries work on a copy: only the texts and the reply come back.
  REventHookStr copy = *record_;
  copy.ReplyText = nullptr;
  const std::uint16_t raw = handler->Raise(copy);

  const std::string text = LibraryText(copy.Text, sizeof copy.Text);
  if (!unmaskedText_ || text != FieldText(record_->Text, sizeof record_->Text)) {
    CopyField(record_->Text, sizeof record_->Text, text);
    unmaskedText_.reset();
  }
  CopyField(record_->Text2, sizeof record_->Text2, LibraryText(copy.Text2, sizeof copy.Text2));

  if (event < kFirstHonouredEvent) return kHookGoOn;
  if (raw == VHOOK_Hold) return kHookHold;
  // A refusal without a text would leave the client waiting for a reply.
  if (raw != VHOOK_SendReplyText) return kHookGoOn;
  replyText_ = LibraryReplyText(copy.ReplyText);
  return replyText_.empty() ? kHookGoOn : kHookReplaced;
}

std::string RFTPEventStub::Text() const {
  if (!active()) return {};
  if (unmaskedText_) return *unmaskedText_;
  return std::string(FieldText(record_->Text, sizeof record_->Text));
}

std::string RFTPEventStub::Text2() const {
  if (!active()) return {};
  return std::string(FieldText(record_->Text2, sizeof record_->Text2));
}

void RFTPEventStub::QueueSocketEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) {
  heldSocketEvents_.push_back({socketId, event, code});
}

bool RFTPEventStub::NextSocketEvent(std::uint32_t& socketId, std::uint8_t& event, std::uint8_t& code) {
  if (heldSocketEvents_.empty()) return false;
  const RCIEventStr next = heldSocketEvents_.front();
  heldSocketEvents_.pop_front();
  socketId = next.socketId;
  event = next.event;
  code = next.code;
  return true;
}
