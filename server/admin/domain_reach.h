// RDomainReach: the folders a domain's accounts can read or list, and the
// test that keeps the host paths a non-System administrator sets inside
// them, so that administering one domain does not open the rest of the
// machine.
//
// Rights come from access rules alone, so the reach is made of the folders
// of the rules, of the domain's users and groups, that grant R (read files)
// or L (list folders). A home folder adds nothing by itself, nor does a
// rule that grants neither. The rule on everything ("\") reaches every
// path; a rule on names or with wildcards adds nothing, since no folder
// holds all it matches; nor does a refusing rule below a granting one take
// its folder out. Only a System administrator's changes widen the reach:
// every path another administrator sets is tested against the reach as it
// stood before the request.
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
//   RDomainReach::Require(hub, 3, {{"SignOnFile", "C:\\etc\\passwd"}}, "admin");
//       // throws "550 SignOnFile is outside the domain's folders"
//
// A plain value; server thread only (Require reads accounts through the
// hub; each test looks at the host with a few status calls per name).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RSetupManager;

// A path as the reach tests it: its text, and where it leads on the host.
struct RReachPlace {
  std::vector<std::string> components;  // as AbsolutePathComponents gives them
  std::string host;                     // as plat::HostLocation gives it
};

// A path an administrator sets, with the request key it came in.
struct RReachPath {
  std::string_view key;
  std::string path;
};

class RDomainReach {
 public:
  // Refuses the first of paths that the domain's reach does not hold:
  // RFTPException code 3, "550 <key> is outside the domain's folders".
  // Accounts are read through the account cache, the account named first
  // (the administrator's own, whose rules most often hold what it sets)
  // before the others, and the walk ends once every path is placed: for a
  // domain kept in a database each account read is a query on the server
  // thread.
  static void Require(RSetupManager& hub, int domainId, const std::vector<RReachPath>& paths,
                      std::string_view first = {});

  // Nothing for a path that no folder can hold.
  static std::optional<RReachPlace> Place(std::string_view path);

  // A rule that grants neither R nor L adds nothing.
  void AddRule(std::string_view rule);
  bool Holds(std::string_view path) const;
  bool Holds(const RReachPlace& place) const;

 private:
  struct Folder {
    std::string text;
    std::vector<std::string> components;
  };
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
