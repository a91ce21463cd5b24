// The arguments of the file and SITE commands, taken apart without looking
// at the file system: MDTM's optional time, the SITE sub-command, SITE
// PSWD's two passwords, SITE CHMOD's mode and path, SITE EXEC's program
// word and arguments.
//
// Free functions without state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// MDTM [YYYYMMDDhhmmss[+-offset] ]name. Without a valid time the whole
// argument is the name (the read form).
struct RMdtmArgument {
  bool setForm = false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offsetMinutes = 0;  // subtracted from the time
  std::string fileName;
};
RMdtmArgument ParseMdtmArgument(std::string_view argument);

// The time of a set form as a file time (100 ns units since 1601, UTC),
// the offset taken off; nothing for a time the calendar does not have (an
// hour of 24, 31 February).
std::optional<std::uint64_t> MdtmFileTime(const RMdtmArgument& argument);
// File times and seconds since 1970.
std::uint64_t FileTimeOfSeconds(std::int64_t seconds);
std::int64_t SecondsOfFileTime(std::uint64_t fileTime);
// YYYYMMDDhhmmss of a file time, in UTC.
std::string FormatMdtmTime(std::uint64_t fileTime);

enum class SiteCommand { PSWD, EXEC, SET, MAINTENANCE, INDEX, ZONE, CHMOD, MSG, None };
// The first sub-command the SITE text begins with, letter case ignored.
SiteCommand MatchSiteCommand(std::string_view text);
// The SITE text after its sub-command word, trimmed of blanks and tabs.
std::string SiteArgument(std::string_view text, std::size_t wordLength, std::size_t limit);

// SITE PSWD "old" "new" or SITE PSWD old new. False when the text holds no
// two passwords.
bool ParsePswdArguments(std::string_view text, std::string& oldPassword, std::string& newPassword);

// SITE CHMOD mode path; the mode is read as a decimal number.
struct RChmodArgument {
  std::uint32_t mode = 0;
  std::string path;
  bool valid() const { return mode != 0 && !path.empty(); }
  // From the owner digit: 4 and 5 want read-only, 0 and 1 want hidden.
  bool wantsReadOnly() const;
  bool wantsHidden() const;
};
RChmodArgument ParseChmodArgument(std::string_view text);

// SITE EXEC program arguments: the program word as typed and the
// arguments, split at blanks and tabs (no quoting, no shell).
struct RExecArgument {
  std::string program;
  std::vector<std::string> arguments;
};
RExecArgument ParseExecArgument(std::string_view text);
