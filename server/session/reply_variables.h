// The %-variables of reply lines: session counters, server figures, quota
// and ratio values, time and date, expanded inside lines that come from
// message files, status texts and hook texts.
//
// The session fills RReplyFigures before it composes replies and answers
// the few questions that need the connection manager or the security layer
// through RReplyQueries; those are asked only when a line names them.
//
// Example:
//   RReplyFigures figures;            // filled by the session
//   figures.userName = "bob";
//   ExpandVariables("Hello %name, %unow users online", figures, queries);
//
// Thread rule: server thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct RReplyFigures {
  std::int64_t now = 0;  // seconds since 1970 as the clock read it; 0 or less: unreadable

  // This session.
  std::string userName;
  std::string clientName;     // host name when the reverse lookup succeeded, else the address
  std::string virtualFolder;  // current folder as the client sees it
  std::string realFolder;     // current folder as a Windows path
  std::int64_t connectTime = 0;  // seconds since 1970
  std::uint32_t filesUp = 0;
  std::uint32_t filesDown = 0;
  std::int64_t bytesUp = 0;
  std::int64_t bytesDown = 0;
  // 0 no ratio, 1 files per session, 2 bytes per session, 3 files over all
  // sessions, 4 bytes over all sessions.
  int ratioKind = 0;
  double ratioCredit = 0;  // files, or bytes for kinds 2 and 4
  std::uint32_t ratioUp = 0;
  std::uint32_t ratioDown = 0;
  bool quotaInForce = false;
  std::int64_t quotaUsed = 0;  // bytes
  std::int64_t quotaMax = 0;   // bytes; 0 or less: no limit

  // The whole server.
  std::int32_t currentSessions = 0;
  std::int32_t anonymousSessions = 0;
  std::uint32_t nextSessionNumber = 1;
  std::int64_t connectionsLast24h = 0;  // the 24 hourly counters summed
  std::uint32_t loginCount = 0;
  std::int32_t maxUsers = -1;  // negative: no limit
  std::int64_t serverStartTime = 0;
  double serverKBUp = 0;
  double serverKBDown = 0;
  std::int32_t serverFilesUp = 0;
  std::int32_t serverFilesDown = 0;
  std::int64_t recentBytes = 0;  // the socket layer's 16 latest one-second byte counts, summed
};

class RReplyQueries {
 public:
  virtual ~RReplyQueries() = default;
  // Sessions of the session's domain logged in under name, letter case
  // ignored; an empty name counts every session of the domain, logged in
  // or not.
  virtual std::int32_t CountUserSessions(const std::string& name) = 0;
  // The session limit of the domain's "Anonymous" account, or nothing when
  // the account gives none.
  virtual std::optional<std::int32_t> MaxAnonymousUsers() = 0;
};

// A result is cut to this many characters.
inline constexpr std::size_t kMaxExpandedChars = 2047;

// Replaces each variable of line in one pass: at a '%', the first name of
// the list (time, date, unow, ..., ServerKBps) that the following text
// begins with, letter case ignored, gives way to its value; text right after
// the name stays ("%ipaddr" is the address and "addr"). A '%' that starts no
// name stays with the character after it; a '%' at the end stays. Inserted
// values are never expanded again, and CR or LF in them or in the line
// become blanks.
std::string ExpandVariables(std::string_view line, const RReplyFigures& figures, RReplyQueries& queries);
