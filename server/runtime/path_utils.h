// Tests on the text of Windows paths (backslashes, drive letters, \\server\share
// roots) that never touch the file system.
// Thread rule: free functions without state; any thread.
#pragma once

#include <string>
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

// A drive letter and ':', alone or followed by a separator ('\' or '/':
// C:, C:\x), or a share: two separators, a server name, one separator and
// a name (\\server\share\x). Not "C:x", which names a place below the
// drive's current folder, nor "\x", "x\y" or "\\\x".
bool IsDriveOrSharePath(std::string_view path);

// True when a name of the path (between backslashes or '/') is "." or "..".
bool HasDotName(std::string_view path);

// The one spelling in which the stores keep a folder or file path (an
// access rule's path, a home folder, a virtual folder's physical side, a
// link's destination), so that every reader compares the same text. A path
// on a drive or share (C:\x, \\host\share\x; "\C:\x" is C:\x):
// - '/' becomes '\', and runs of '\' become one, but for the "\\" that
//   opens a share;
// - "." names go, and each ".." takes the name before it away, never the
//   drive or share: the text names the place the session's own paths name
//   (they resolve ".." in the text too);
// - no '\' at the end but a drive root's (C:\).
// What no reader can place stays as written: a name (no separator, "C:"
// too), a path relative to a folder only its use knows ("..\bin"), one
// from no drive or share ("\x", and "\" for everything), and a path with
// wildcards, which every reader matches name by name as written. Letter
// case, blanks and dots inside names stay. The result is never longer
// than the text, and applying it again changes nothing. Pure; any thread.
//
//   C:/d1//x\.\..\private\   ->  C:\d1\private
//   \\\host\\share\        ->  \\host\share
std::string StoredPathSpelling(std::string_view path);
