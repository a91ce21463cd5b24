// The session's link to the event-hook libraries: one object per session
// that carries the session's event record, raises events through the
// loaded libraries and holds socket notifications while a library keeps a
// command waiting.
//
// A session asks the installed factory for its link when it is built; with
// no factory installed, or when the factory returns null (no library is
// loaded), the session raises nothing and every answer counts as "go on".
// The session owns its link. Server thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Answers of a hook library.
enum HookAnswer : int {
  kHookGoOn = 0,
  kHookReplaced = 2,  // the library's reply text is sent instead
  kHookHold = 3,      // the library answers later by window message
};

// Hook events a session raises itself.
enum HookEvent : int {
  kHookHostName = 1,
  kHookConnect = 2,
  kHookDisconnect = 3,
  kHookIPRefused = 4,
  kHookTooManyUsers = 5,
  kHookTooManyPasswords = 6,
  kHookTimedOut = 7,
  kHookLoggedIn = 8,
  kHookRenamed = 15,
  kHookFileDeleted = 16,
  kHookDirRemoved = 17,
  kHookDirChanged = 18,
  kHookDirCreated = 19,
  kHookMaintenance = 22,  // sub-code: the granted level's
  kHookBeforeRNTO = 104,
  kHookBeforeDELE = 105,
  kHookBeforeRMD = 106,
  kHookBeforeMKD = 107,
  kHookBeforeSITE = 108,
  kHookBeforeCWD = 109,
  kHookCommand = 110,
  kHookReply = 111,
};

// The data of a transfer's progress and end events.
struct RHookTransfer {
  int subEvent = 0;  // why a transfer failed; 0 otherwise
  std::uint32_t durationMs = 0;
  std::uint64_t bytes = 0;
  std::string_view realPath;
  bool ascii = false;  // the type word: "ASCII" or "BINARY"
};

class RSessionHook {
 public:
  virtual ~RSessionHook() = default;

  // The record's user field (at most 39 characters are kept).
  virtual void SetUser(std::string_view user) = 0;
  // The record's seconds connected, for the disconnect event.
  virtual void SetDuration(std::uint32_t seconds) = 0;
  // Raises event with text as the record's main text and returns the
  // answer. text receives the text as the libraries left it.
  virtual int Raise(int event, std::string& text) = 0;
  // Raises an event that only informs, with its sub-code; the answer is
  // not used.
  virtual void RaiseNotice(int /*event*/, int /*subEvent*/, std::string_view /*text*/) {}
  // Raises a transfer's progress or end event; its answer is not used.
  virtual void RaiseTransfer(int event, const RHookTransfer& transfer) = 0;
  // Calls the libraries again with the record of the held event (after a
  // deferred answer arrived); text as for Raise.
  virtual int RaiseAgain(std::string& text) = 0;
  // The record's second text (a rename's target), set before Raise and
  // read back after it.
  virtual void SetText2(std::string_view) {}
  virtual std::string Text2() const { return {}; }
  // The reply text of the last answer 2, or empty.
  virtual std::string ReplyText() const = 0;

  // Socket notifications held while a command waits for a library.
  virtual void QueueSocketEvent(std::uint32_t socketID, std::uint8_t event, std::uint8_t code) = 0;
  // The oldest held notification; false when none is held.
  virtual bool NextSocketEvent(std::uint32_t& socketID, std::uint8_t& event, std::uint8_t& code) = 0;
};

// What a session's link is built from.
struct RSessionHookInfo {
  std::uint32_t sessionNumber = 0;
  std::uint16_t localPort = 0;
  std::int32_t domainID = 0;
  std::string clientAddress;
  std::string localAddress;
};

using SessionHookFactory = std::unique_ptr<RSessionHook> (*)(const RSessionHookInfo& info);

