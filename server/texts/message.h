// RMessage: the numbered reply and log texts with their per-domain
// overrides, and the message files, for every session and the connection
// manager.
//
// All data are process-wide: every instance sees the same texts. A text is
// kept under (number, domain ID); domain ID -1 stands for server-wide
// texts. A domain may override eight replies (greeting, HELP's last line,
// anonymous refusal, credit refusal, SYST, too many users, going down,
// off-line); callers pass the session's domain ID for those and -1 for
// every other text. There is no fall-back from a domain to -1: a domain
// without an override gets the catalogue text, cached under its own ID.
//
// Each session and the connection manager hold an instance; the first one
// made registers the message-file expiry with the shared timer, and the
// daemon window's teardown calls StopCacheTimer.
// Thread rule: server thread only; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/runtime/confinement.h"

struct RDomainSettings;

// The key of a text: (message number, domain ID).
struct RMessageLine {
  std::int32_t number = 0;
  std::int32_t domainID = -1;
};

// By number, then by domain ID.
struct RMesLinesLess {
  bool operator()(const RMessageLine& a, const RMessageLine& b) const {
    return a.number != b.number ? a.number < b.number : a.domainID < b.domainID;
  }
};

class RMessage {
 public:
  static constexpr std::int32_t kExpiryPeriodMs = 1666000;
  // At most this many characters of a text are kept, as a text loaded into
  // a 2048-byte buffer.
  static constexpr std::size_t kMaxTextChars = 2047;

  RMessage();
  ~RMessage() = default;
  RMessage(const RMessage&) = delete;
  RMessage& operator=(const RMessage&) = delete;

  // Unregisters the message-file expiry; a later construction registers it
  // again.
  static void StopCacheTimer();

  // Stores text under (number, domainID), replacing an override or a cached
  // catalogue text. An empty text is stored too. CR and LF become blanks: a
  // text is one reply line.
  static void SetText(std::int32_t number, std::string_view text, std::int32_t domainID);
  // Empties the overrides, the cached catalogue texts and the message
  // files; catalogue texts load again on demand.
  static void ClearOverrides();
  // The eight reply overrides of a domain, under its DomainID.
  static void SetDomainTexts(const RDomainSettings& settings);

  // The text, or null when the catalogue has no such number. The pointer
  // stays valid until SetText replaces that key.
  static const std::string* GetText(std::int32_t number, std::int32_t domainID);
  // Copies at most size - 1 characters and a terminating zero; size below 1
  // leaves buffer untouched; an unknown number leaves an empty text.
  static void GetTextInto(std::int32_t number, char* buffer, int size, std::int32_t domainID);
  // True with the text in out; false, out untouched, for an unknown number.
  [[nodiscard]] static bool GetTextString(std::int32_t number, std::string& out, std::int32_t domainID);

  // The lines of a message file (Windows path), from the cache or the disk,
  // opened confined as where says (confined_open.h). False for a missing,
  // unreadable or non-regular file, and for one where does not hold.
  [[nodiscard]] static bool LoadMessageFile(std::string_view path, std::vector<std::string>& lines,
                                            const RConfinement& where);
  // The same for the message file a setting names (its key, "SignOnFile"),
  // on a domain's behalf: a file that where does not hold is logged once
  // for the domain (kind 2), not at every try, until it opens again.
  [[nodiscard]] static bool LoadMessageFile(std::string_view setting, std::string_view path,
                                            const RConfinement& where, std::int32_t domainID,
                                            std::vector<std::string>& lines);
  // The expiry timer's callback: drops files idle for 5,000 seconds.
  static void ExpireMessageFiles();

  // The number of cached message files (tests).
  static std::size_t CachedMessageFiles();

 private:
  static bool timerRegistered_;
};
