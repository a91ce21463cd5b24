// Where a log file named in the settings lives on the host. Settings hold
// Windows paths (C:\logs\d1.log, \\server\share\x.log), which reach the
// host through the drive table; a name that is already a host path, or a
// relative one, is used as it is.
//
// Any thread: the drive table is read under its own lock.
#pragma once

#include <string>
#include <string_view>

// A drive or share path (C:\logs\d1.log, \\server\share\x.log); any other
// name is a host path.
bool IsWindowsLogPath(std::string_view name);

// The host path of name; empty when name is a Windows path that maps to
// nothing (an unmapped drive or share, a device name, a bad character).
std::string HostLogPath(std::string_view name);
