// RDomainFolders: the folders a domain's accounts reach (every user's home
// folder and the folders of the access rules of its users and groups), and
// whether a path lies inside one of them.
//
// A System administrator grants those folders; a Domain administrator's
// settings that name host paths (message files, log file, virtual-path
// folders, link targets) must stay inside them, so that administering one
// domain does not open the rest of the machine.
//
// Paths are the system's Windows paths ("C:\ftp\pub", "\\host\share\x"),
// compared component by component without regard to letter case. Only a
// path with a drive or share can be placed: a relative path, a rooted one
// without a drive and any ".." are never inside.
//
//   RDomainFolders folders;
//   folders.Add("C:\\ftp\\bob");
//   folders.Holds("C:\\ftp\\bob\\welcome.txt");   // true
//   folders.Holds("C:\\ftp\\bob\\..\\..\\etc");  // false
//   RDomainFolders::FirstOutside(hub, 3, paths);   // the first path no account reaches
//
// A plain value; server thread only (FirstOutside goes through the hub).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RSetupManager;

class RDomainFolders {
 public:
  // The index of the first of paths that no account or group of the domain
  // reaches, or nothing when each is reached. Accounts are read through the
  // account cache, and the walk ends once every path is placed: for a
  // domain kept in a database each account read is a query on the server
  // thread.
  static std::optional<std::size_t> FirstOutside(RSetupManager& hub, int domainId,
                                                 const std::vector<std::string>& paths);

  // A folder that cannot be placed (see above) adds nothing.
  void Add(std::string_view folder);
  bool Holds(std::string_view path) const;

 private:
  std::vector<std::vector<std::string>> folders_;
};

// The components of an absolute path, letter case folded: the drive ("c:")
// or the share ("\\host\share") first, then the names, with "." and empty
// names dropped; '/' counts as '\'. Nothing for a path that cannot be
// placed.
std::optional<std::vector<std::string>> AbsolutePathComponents(std::string_view path);
