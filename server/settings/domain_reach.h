// RDomainReach, RReachPlace: the folders a domain's accounts can read or
// list, and the test that a path lies inside them, so that administering
// one domain does not open the rest of the machine.
//
// Rights come from access rules alone, so the reach is made of the folders
// of the rules, of the domain's users and groups, that grant R (read files)
// or L (list folders). A home folder adds nothing by itself, nor does a
// rule that grants neither. The rule on everything ("\") reaches every
// path; a rule on names or with wildcards adds nothing, since no folder
// holds all it matches.
//
// Paths are the system's Windows paths ("C:\ftp\pub", "\\host\share\x").
// A path lies inside a folder when both hold:
// - its text names a place at or below the folder's: compared component by
//   component without regard to letter case, with a drive or share, never
//   through "..";
// - where it leads on the host (plat::HostLocation: the drive table, the
//   host's letter case, every symbolic link on the way) lies at or below
//   where the folder leads.
// So neither "..", another letter case nor a host link inside a folder
// leads out of it, and a path the host cannot place is inside nothing.
//
//   RDomainReach reach;
//   reach.AddRule("C:\\ftp\\bob|RL");
//   reach.Holds("C:\\ftp\\bob\\welcome.txt");   // true
//   reach.Holds("C:\\ftp\\bob\\..\\..\\etc");  // false
//
// The settings hub keeps one per domain (RSetupManager::DomainReach) and
// hands it out as a shared constant: any thread may read a reach it holds;
// each test looks at the host with a few status calls per name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A path as the reach tests it: its text, and where it leads on the host.
struct RReachPlace {
  std::vector<std::string> components;  // as AbsolutePathComponents gives them
  std::string host;                     // as plat::HostLocation gives it
};

class RDomainReach {
 public:
  // Nothing for a path that no folder can hold.
  static std::optional<RReachPlace> Place(std::string_view path);

  // A rule that grants neither R nor L adds nothing.
  void AddRule(std::string_view rule);
  bool Holds(std::string_view path) const;
  bool Holds(const RReachPlace& place) const;

  // Whether the rule on everything is in the reach.
  bool Everything() const { return everything_; }
  // The deepest folder of the reach, as its rule writes it, that holds
  // windowsPath by text and host; empty when none does (also for a reach of
  // everything, which has no folder).
  std::string FolderHolding(std::string_view windowsPath) const;
  // Whether a host location (an absolute host path, such as the real path
  // of a file already opened) lies inside the reach: at or below where one
  // of its folders leads.
  bool HoldsHostLocation(std::string_view hostPath) const;

 private:
  struct Folder {
    std::string text;
    std::vector<std::string> components;
  };
  static bool HoldsByText(const Folder& folder, const std::vector<std::string>& components);
  static bool HoldsByHost(const Folder& folder, const std::string& host);

  bool everything_ = false;
  std::vector<Folder> folders_;
};

// The components of an absolute path, letter case folded: the drive ("c:")
// or the share ("\\host\share") first, then the names, with "." and empty
// names dropped; '/' counts as '\'. Nothing for a path that cannot be
// placed: a relative path, a rooted one without a drive, "C:x", and any
// ".." (or "...": the path layer drops trailing dots, so any of them may
// climb).
std::optional<std::vector<std::string>> AbsolutePathComponents(std::string_view path);
