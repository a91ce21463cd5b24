// RConfinement, RConfinedResult: where a file that the server opens on an
// administrator's word may lead, and why such an open failed. The open
// itself is OpenConfined (confined_open.h); this header stays free of the
// platform's file calls, so that code beside the settings stores, whose
// Windows names clash with them, can carry a confinement.
//
// Plain values; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct RConfinement {
  // The folder (a Windows path) links must not lead out of; empty: the
  // folder that holds the file, when nothing wider is known.
  std::string folder;
  // Whether a host location lies where the file may be; null: the folder
  // alone decides.
  std::function<bool(std::string_view hostLocation)> holds;
  // Names the place in log lines: "... leads outside the domain's folders".
  std::string_view whose = "its folder";
};

enum class RConfinedResult {
  kOpened,
  kMissing,   // nothing there, wherever links lead
  kLeadsOut,  // a host link leads it out, or it lies outside
  kFailed,    // any other failure: the thread's last error says which
};

// The folder that holds a Windows path: "C:\a\b.txt" gives "C:\a",
// "C:\b.txt" gives "C:\"; empty for a path without a folder.
std::string FolderOfWindowsPath(std::string_view path);

// The reason of a refusal for a log line, "it leads outside the domain's
// folders"; empty unless result is kLeadsOut: other failures are a file's
// ordinary fate and stay as quiet as they always were.
std::string ConfinedFailureText(RConfinedResult result, const RConfinement& where);
