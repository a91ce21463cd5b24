// RPathManager: one FTP session's path state (current folder, home folder,
// lock-in-home flag, domain, and the session's link and mapping lookups)
// and the resolver that turns a client's path text into an RPathPair.
//
// The resolver joins the text to the current folder, canonicalises it,
// replaces device names, walks it component by component through real
// folders, mapped names, links and shortcut files, and keeps a session that
// is locked in its home inside it. It never fails: the caller tests the
// real path for existence and asks the security layer for rights.
//
// Example (a locked session with the home C:\FTP\Bob):
//   RPathManager paths(3, options.keepCase);
//   paths.SetHome(3, "bob", "C:\\FTP\\Bob", true);
//   paths.Resolve("pub/a.txt");         // (C:\FTP\Bob\pub\a.txt, /pub/a.txt)
//   paths.Resolve("../../Windows");     // (C:\FTP\Bob, /)
//
// Created by the session's constructor and owned by the session; server
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/filesystem/link_tables.h"
#include "server/filesystem/map_tables.h"
#include "server/filesystem/path_pair.h"

class RPathManager {
 public:
  // keepCase: the server's switch, true when paths keep their letter case
  // (LowerCaseFileDir off, the default); read at the time each operation
  // runs, so a settings change reaches running sessions. It outlives the
  // manager.
  RPathManager(std::int32_t domainId, const bool& keepCase);

  // Back to (C:\, /C:) for both folders, unlocked. The lookups keep the
  // last login's context.
  void Reset();
  // After the password was accepted: the home becomes root and current
  // folder, and the lookups learn the user, home and domain.
  void SetHome(std::int32_t domainId, std::string_view userName, std::string_view homeFolder, bool lockInHome);
  // CWD and CDUP, after the caller checked the folder.
  void SetCurrentDir(const RPathPair& pair);

  RPathPair Resolve(std::string_view path) const { return ResolveWithBase(path, {}, true); }
  // path relative to base, itself relative to the current folder.
  // honourLock false resolves as if the session were not locked (link
  // targets in listings); a locked session's result is confined only with
  // honourLock set.
  RPathPair ResolveWithBase(std::string_view path, std::string_view base, bool honourLock) const;

  bool keepCase() const { return *keepCase_; }

  RPathPair current;
  RPathPair root;
  bool lockInHome = false;
  std::int32_t domainId = 0;
  RLinks links;
  RMapMan mappings;

 private:
  const bool* keepCase_;
  // current.virt as the case matching left it ("" when it did not run):
  // a folder below it needs only its further names matched.
  std::string matchedCurrent_;
};

// Gives pair.virt the letter case that listings show, component by
// component, then lower-cases pair.real. Used while the manager keeps case.
// matched: a text that pair.virt begins with, followed there by '/', whose
// names already have that case (it came out of this function); its names
// are kept as they are instead of being looked up again.
void MatchVirtualPathCase(RPathPair& pair, RPathManager& manager, std::string_view matched = {});

// Equal without regard to letter case (A-Z).
bool SameNoCase(std::string_view a, std::string_view b);

// text lies in the folder home: it begins with home (letter case ignored)
// and home ends with '\', or text ends there, or continues with '\'.
bool IsInsideHome(std::string_view text, std::string_view home);
