// Builds the multi-line replies of a session: the 220 greeting with the
// sign-on message, the 221 goodbye with the sign-off message, a message
// file sent ahead of a reply, a hook's text of several lines, and the ratio
// and quota lines ahead of the final reply of a transfer.
//
// The composer only makes lines; the session sends each one through its
// single reply path (hook event, log, spy view, control queue) in order.
// The security questions that name the message files stay with the
// session, which passes the answers in.
//
// Example (greeting):
//   RReplyComposer composer(session.domainID, figures, queries);
//   for (const std::string& line : composer.Greeting(signOnPath, where)) session.SendReply(line);
//
// Made on the stack by the session for one reply; figures and queries
// outlive it. Server thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/runtime/confinement.h"
#include "server/session/reply_variables.h"

class RReplyComposer {
 public:
  // The greeting's first line is at most this long (a 350-byte buffer).
  static constexpr std::size_t kGreetingChars = 349;

  RReplyComposer(std::int32_t domainID, const RReplyFigures& figures, RReplyQueries& queries)
      : domainID_(domainID), figures_(figures), queries_(queries) {}

  // Message files are read confined as where says (confined_open.h), and
  // a file where does not
  // hold counts as one that cannot be read (RMessage::LoadMessageFile logs
  // why, once).

  // The domain's greeting (text 1196 or its override, not expanded), "220-"
  // when the sign-on file has lines, then those lines, "220-" and the last
  // "220 ", each expanded. signOnPath is empty when the security layer named
  // no file; an unreadable file leaves the greeting alone.
  std::vector<std::string> Greeting(const std::string& signOnPath, const RConfinement& where) const;

  // The sign-off file's lines, "221-" and the last "221 ", each expanded;
  // "221 Goodbye!" when there is no file or it cannot be read.
  std::vector<std::string> Goodbye(const std::string& signOffPath, const RConfinement& where) const;

  // The lines of a message file sent ahead of the caller's reply with code:
  // code, "-" and the line, expanded. A relative name is taken in the
  // session's current real folder. setting names the file in log lines.
  // False, lines untouched, for an empty name or a file that cannot be read.
  [[nodiscard]] bool MessageFile(const std::string& fileName, std::string_view code, std::vector<std::string>& lines,
                                 std::string_view setting, const RConfinement& where) const;

  // The ratio lines (while a ratio is in force) and the quota lines (while
  // a quota is), each expanded, with their four leading blanks.
  std::vector<std::string> AccountLines() const;

  // AccountLines, the first with the final reply's code and "-" in place of
  // its blanks; then finalReply as it is.
  std::vector<std::string> WithAccount(const std::string& finalReply) const;

  // A text of several lines separated by LF (a hook's reply text), each
  // expanded. Empty pieces between two LFs stay as empty lines, which the
  // reply path drops; a last piece without LF counts when it is not empty.
  std::vector<std::string> TextLines(std::string_view text) const;

  std::string Expand(std::string_view line) const { return ExpandVariables(line, figures_, queries_); }

 private:
  // Lines of a message file with prefix code, "-" and, on the last one,
  // lastMark instead of "-".
  std::vector<std::string> Prefixed(const std::vector<std::string>& fileLines, std::string_view code,
                                    char lastMark) const;

  std::int32_t domainID_;
  const RReplyFigures& figures_;
  RReplyQueries& queries_;
};
