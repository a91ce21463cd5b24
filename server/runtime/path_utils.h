// Tests on the text of Windows paths (backslashes, drive letters, \\server\share
// roots) that never touch the file system.
// Thread rule: free functions without state; any thread.
#pragma once

#include <string_view>

// True when some component (the text after a run of backslashes) is a DOS
// device name in any letter case: COM or LPT and one digit, CON, AUX, PRN,
// CLOCK$, STDOUT, STDERR, STDIN or TRUENAME, followed by the end, '.', '\', or
// ':' and then the end, '.' or '\'. So con.txt and aux: are devices, CONFIG.SYS,
// COM12 and nul are not.
bool HasDeviceName(std::string_view path);

// True when the path holds '*' or '?'.
bool HasWildcard(std::string_view path);

// \\server\share with no backslash after the share name.
bool IsShareRoot(std::string_view path);

// Exactly a drive letter, ':' and '\' (X:\).
bool IsDriveRoot(std::string_view path);
