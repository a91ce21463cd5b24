// Account paths that no drive or share reaches: a host path such as
// /srv/ftp/bob written where the settings take a Windows path. A session
// reaches nothing through such a path, and every command it would hold is
// refused without a word on why; the load says so once per account and
// key, naming the form to write (the drive table maps drive letters and
// shares to host folders).
//
// Example:
//   UnreachablePathNote(drives, "User bob", "HomeDir", "/srv/ftp/bob");
//   // "User bob: HomeDir /srv/ftp/bob names no drive or share, so the
//   //  account reaches nothing there; write it in drive form: C:\srv\ftp\bob"
//
// Pure functions over text and the drive table; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/drive_table.h"

// The path an access rule names (the text before its '|'); empty for a
// rule on names (no '\' or '/': "*.tmp") and for the rule on everything
// ("\"), which no drive holds by design.
std::string_view RulePathOf(std::string_view rule);

// The log line for key of account holding path, or nothing when a drive or
// share of drives reaches it. account: "User bob", "Group staff".
std::optional<std::string> UnreachablePathNote(const plat::DriveTable& drives, std::string_view account,
                                               std::string_view key, std::string_view path);
