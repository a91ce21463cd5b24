/*
 * Links a session to the hook libraries through RFTPEventStub. Events are raised by filling the
 * stub's record first and then calling Raise, which takes its data from that record; the text is
 * read back where the caller wants it. A session waiting for a library has its socket
 * notifications queued in the same stub.
 */
#include "server/session/session_hook_stub.h"

#include "server/session/ftp_event_stub.h"

namespace {

class RStubSessionHook final : public RSessionHook {
 public:
  explicit RStubSessionHook(const RSessionHookInfo& info)
      : stub_(info.sessionNumber, info.localPort, info.domainID, info.clientAddress, info.localAddress) {}

  bool active() const { return stub_.active(); }

  void SetUser(std::string_view user) override { stub_.SetUser(user); }
  void SetDuration(std::uint32_t seconds) override { stub_.SetDuration(seconds); }
  void SetText2(std::string_view text) override { stub_.SetText2(text); }
  std::string Text2() const override { return stub_.Text2(); }

  int Raise(int event, std::string& text) override {
    // A SITE PSWD line keeps its passwords from the libraries; the session
    // gets the real text back unless a library rewrote it.
    if (event == VHOOK_BeforeSITE)
      stub_.SetSiteText(text);
    else
      stub_.SetText(text);
    const HookAnswer answer = stub_.Raise(event);
    text = stub_.Text();
    return answer;
  }

  // The text is not read back, so a library's rewrite does not reach the session.
  void RaiseNotice(int event, int subEvent, std::string_view text) override {
    stub_.SetText(text);
    (void)stub_.Raise(event, subEvent);
  }

  // Uses the duration field for milliseconds, where SetDuration gets seconds, and overwrites the
  // second text with the type word.
  void RaiseTransfer(int event, const RHookTransfer& transfer) override {
    stub_.SetText(transfer.realPath);
    stub_.SetText2(transfer.ascii ? "ASCII" : "BINARY");
    stub_.SetDuration(transfer.durationMs);
    stub_.SetSize(transfer.bytes);
    (void)stub_.Raise(event, transfer.subEvent);
  }

  // Sets no text first: the record still holds that of the held event.
  int RaiseAgain(std::string& text) override {
    const HookAnswer answer = stub_.Resume();
    text = stub_.Text();
    return answer;
  }

  std::string ReplyText() const override { return stub_.replyText(); }

  void QueueSocketEvent(std::uint32_t socketID, std::uint8_t event, std::uint8_t code) override {
    stub_.QueueSocketEvent(socketID, event, code);
  }
  bool NextSocketEvent(std::uint32_t& socketID, std::uint8_t& event, std::uint8_t& code) override {
    return stub_.NextSocketEvent(socketID, event, code);
  }

 private:
  RFTPEventStub stub_;
};

}  // namespace

std::unique_ptr<RSessionHook> CreateStubSessionHook(const RSessionHookInfo& info) {
  auto hook = std::make_unique<RStubSessionHook>(info);
  // Only a built stub can tell whether it is active, so the hook is made first and discarded if
  // not.
  if (!hook->active()) return nullptr;
  return hook;
}
