// ServedFolder: a home folder or an access rule's folder as the
// administrator types or picks it, in the form the server stores it.
//
// The server reaches the folders it serves through its drive table only
// (platform/drive_table.h), so it takes them as full Windows paths: a drive
// path ("C:\srv\ftp") or a share ("\\server\share\pub"). A host path
// ("/srv/ftp/pub", what a folder picker gives) is turned into a drive path
// through the server's drive table when that is known: the local server's
// is read from VELTO_DRIVES as the server reads it. A remote server's is
// not known, so a host path is refused there with the form to give.
//
//   plat::DriveTable drives = plat::DriveTable::Parse("C=/;D=/srv/ftp");
//   ServedFolder("/srv/ftp/pub", &drives, kHomeFolder).path  -> "D:\pub"
//   ServedFolder("/srv/ftp/pub", nullptr, kHomeFolder).ok    -> false
//
// Thread rule: free functions without state; any thread.
#pragma once

#include <string>

namespace plat {
class DriveTable;
}

// What the folder is for. Homes, rules and a virtual path's physical
// folder are full paths; the folder a virtual path shows in may start at
// %HOME%; a link's folder may also be empty (every folder); a link's
// destination may also be relative to the link's folder. A domain's
// message and log files are full paths too.
enum class ServedFolderKind {
  kHomeFolder,
  kRuleFolder,
  kVirtualFolder,
  kVirtualPlace,
  kLinkFolder,
  kLinkDestination,
  kMessageFile,
  kLogFile
};

struct RServedFolder {
  bool ok = false;
  std::string path;     // trimmed, without a final separator; a host path in drive form
  std::string problem;  // why it is refused, with the form to give, for the user
};

// Judges typed (trimmed) as a folder of the served tree: a drive or share
// path and the other forms its kind allows are taken as written, a host
// path is turned into drive form. drives: the server's drive table, or
// null when it is not known.
RServedFolder ServedFolder(const std::string& typed, const plat::DriveTable* drives, ServedFolderKind kind);

// Where a folder picker for typed starts: the host folder a drive path
// stands for through drives (or typed itself, a host path), or the
// nearest folder above it that exists; else the first drive's folder that
// exists; empty when none does (the picker then starts where it likes).
std::string PickerStart(const std::string& typed, const plat::DriveTable* drives);

// The drive path under which drives reaches the host path hostPath: the
// drive whose host folder is the longest that holds it. Empty when no drive
// does or a name on the way is none a Windows path may hold.
std::string DrivePathOf(const std::string& hostPath, const plat::DriveTable& drives);
