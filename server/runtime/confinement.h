// RConfinement, RConfinedResult: where a file that the server opens on an
// administrator's word may lead, and why such an open failed. The open
// itself is OpenConfined (confined_open.h); this header stays free of the
// platform's file calls, so that code beside the settings stores, whose
// Windows names clash with them, can carry a confinement.
//
// Every open names its confinement: one of the makers below, or a folder
// with a test of its own. A confinement that says nothing opens nothing.
//
// Plain values; any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat {
struct FolderMark;
}

struct RConfinement {
  // The folder (a Windows path) links must not lead out of; empty with a
  // mark: the folder that holds the file.
  std::string folder;
  // Whether a host location lies where the file may be; null: the folder
  // (and the mark) alone decide.
  std::function<bool(std::string_view hostLocation)> holds;
  // Where the folder that holds the file lay when its path was accepted or
  // loaded: the file opened must lie in that very folder.
  std::shared_ptr<const plat::FolderMark> mark;
  // False while what would confine the file is not known yet: nothing
  // opens, rather than under a wider rule.
  bool known = true;
  // Names the place in log lines: "... leads outside the domain's folders".
  std::string_view whose = "its folder";
  // Not empty: nothing opens, wherever the file lies, and this says why.
  std::string refused;

  // A file that a path no reach holds names: opened only in the folder it
  // lay in when mark was taken. A null mark (nothing was there) opens
  // nothing, nor does one taken through another account's link.
  static RConfinement Marked(std::shared_ptr<const plat::FolderMark> mark);
  // Nothing opens until what confines the file is known.
  static RConfinement NotKnownYet(std::string_view whose);
  // Nothing opens, for the reason why.
  static RConfinement Refused(std::string why);
};

enum class RConfinedResult {
  kOpened,
  kMissing,   // nothing there, wherever links lead
  kLeadsOut,  // a host link leads it out, or it lies outside
  kNotKnown,  // where it may lead is not known yet
  kRefused,   // the confinement opens nothing (RConfinement::refused)
  kFailed,    // any other failure: the thread's last error says which
};

// The mark of a folder (a Windows path) as it lies now, for
// RConfinement::Marked; null when the host cannot place it or it is no
// folder.
std::shared_ptr<const plat::FolderMark> MarkFolderOf(std::string_view windowsFolder);

// Where a file that a setting names may lie: in the folder it lay in when
// the setting was accepted or loaded (loaded); when that folder was not
// there then, in folder where it is first found (its mark kept in made
// between calls), unless another account made it.
RConfinement LoadedOrMadeSince(std::shared_ptr<const plat::FolderMark> loaded, std::string_view folder,
                               std::shared_ptr<const plat::FolderMark>& made);

// The folder that holds a Windows path: "C:\a\b.txt" gives "C:\a",
// "C:\b.txt" gives "C:\"; empty for a path without a folder.
std::string FolderOfWindowsPath(std::string_view path);

// The drive ("C:\") or share ("\\host\share") a Windows path lies on;
// empty for a path on neither.
std::string RootOfWindowsPath(std::string_view path);

// The reason of a refusal for a log line, "it leads outside the domain's
// folders"; empty unless result is kLeadsOut, kNotKnown or kRefused: other
// failures are a file's ordinary fate and stay as quiet as they always
// were.
std::string ConfinedFailureText(RConfinedResult result, const RConfinement& where);
