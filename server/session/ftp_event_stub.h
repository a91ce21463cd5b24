// RFTPEventStub, RCIEventStr: one session's side of the event hooks: its event
// record, the answers of the libraries to it, the event it holds while a
// library has not answered yet, and the session's socket notifications held
// meanwhile.
//
// Owned by the session (RFTPSComInterp); server thread only. The stub is
// active when hook libraries were loaded when it was built, and stays so for
// the session's life; an inactive stub has no record and raises nothing.
//
// A raising point sets the event's data fields, then calls Raise:
//   stub.SetText(realPath);
//   switch (stub.Raise(VHOOK_BeforeDELE)) {
//     case kHookReplaced: SendTextLines(stub.replyText()); return;
//     case kHookHold: continuation = 6; return;   // resumed through 1031
//     case kHookGoOn: break;
//   }
//   realPath = stub.Text();   // a library may redirect the command
// On window message 1031 for a session with a pending continuation, the
// session calls Resume and acts on its answer (never kHookHold), then
// replays the notifications that NextSocketEvent gives back.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/session/session_hook.h"
#include "server/session/velto_event_hook.h"

// A socket notification held while an answer is pending.
struct RCIEventStr {
  std::uint32_t socketId = 0;
  std::uint8_t event = 0;
  std::uint8_t code = 0;
};

class RFTPEventStub {
 public:
  // The addresses are the client's and the control connection's local one.
  RFTPEventStub(std::uint32_t sessionId, std::int32_t serverPort, std::int32_t domainId,
                std::string_view clientIp, std::string_view serverIp);
  ~RFTPEventStub();
  RFTPEventStub(const RFTPEventStub&) = delete;
  RFTPEventStub& operator=(const RFTPEventStub&) = delete;

  bool active() const { return record_ != nullptr; }

  // The data fields. Each keeps its value from event to event until it is
  // set again; texts are cut to their field (39 and 511 characters).
  void SetUser(std::string_view user);
  void SetText(std::string_view text);
  void SetText2(std::string_view text);
  // Text of the command event: the line as received. A PASS or SITE PSWD
  // line reaches the libraries masked; Text() still gives the real line
  // unless a library rewrote it.
  void SetCommandLine(std::string_view line);
  // Text of the SITE event: the SITE text after "SITE"; PSWD is masked.
  void SetSiteText(std::string_view text);
  void SetDuration(std::uint32_t duration);
  // The byte count, split into SizeLow and SizeHigh.
  void SetSize(std::uint64_t bytes);

  // Raises event with the current fields. Events below 100 are news: their
  // answer is always kHookGoOn. kHookHold keeps a copy of the record
  // for Resume.
  HookAnswer Raise(int event, int subEvent = 0);
  // Whether an event is held for a library's answer.
  bool holding() const { return held_ != nullptr; }
  // Calls the libraries again with the held record, which becomes the
  // session's record again; a second hold counts as kHookGoOn. Without
  // a held event nothing is called and the answer is kHookGoOn.
  HookAnswer Resume();

  // The text of the last kHookReplaced answer (lines separated by LF).
  const std::string& replyText() const { return replyText_; }
  // The record's texts as the last call left them; empty when inactive.
  std::string Text() const;
  std::string Text2() const;

  // Notifications held while an answer is pending, oldest first.
  void QueueSocketEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code);
  // False when none is held.
  bool NextSocketEvent(std::uint32_t& socketId, std::uint8_t& event, std::uint8_t& code);

  // The session's record as the libraries last saw it; null when inactive.
  const REventHookStr* record() const { return record_.get(); }

 private:
  struct Held;

  void SetMaskedText(std::string_view text, std::string_view masked);
  HookAnswer Call(int event);

  std::unique_ptr<REventHookStr> record_;  // only while active
  // The real Text while the record shows its masked form.
  std::optional<std::string> unmaskedText_;
  std::unique_ptr<Held> held_;
  std::string replyText_;
  std::deque<RCIEventStr> heldSocketEvents_;
};
