// RLinks: the process-wide link table built from every domain's Link1,
// Link2, ... settings ("folder|name|destination"), and the per-session view
// onto it: which links show in a folder and where a link name points.
// Shortcut files (name.lnk) in a folder answer before the table.
//
// The table is static, rebuilt by the settings hub after every change that
// may touch the links (RMapMan::Rebuild first, then RLinks::Rebuild). Each
// session's RPathManager embeds one RLinks object; InitContext at login.
//
// Example:
//   links.InitContext("bob", "C:\\FTP\\Bob", 3);
//   std::string name = "pub";
//   if (links.Lookup("C:\\FTP\\Bob", name, 1848)) { ... name holds the destination ... }
//
// Thread rule: server thread only, the same thread that rebuilds the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/filesystem/lookup_context.h"

struct RLinkStr {
  std::int32_t domainId = 0;
  std::string pathKey;  // the folder the link shows in, lower-cased; empty: every folder
  std::string name;     // as written
  std::string nameKey;  // lower-cased
  std::string destination;  // as written; handed to the path resolver
};

class RLinks : public RLookupContext {
 public:
  using Table = std::vector<RLinkStr>;

  // Builds the table afresh from the settings source.
  static void Rebuild(RTableSource& source);
  static const Table& table();
  // First position in [first, last) not ordered before key (domainId,
  // pathKey, nameKey).
  static Table::const_iterator LowerBound(Table::const_iterator first, Table::const_iterator last,
                                          const RLinkStr& key);

  // True when name (a name in the real folder) is a link: name then holds
  // its destination cut to size - 1. Otherwise false and name is unchanged.
  // The folder has no final '\' except a drive root (C:\).
  bool Lookup(std::string_view folder, std::string& name, std::size_t size) const;

  // searchPath is folder\pattern. Starts an enumeration of the links
  // showing in the folder and gives the first; outputs cut to size - 1.
  bool FindFirst(std::string_view searchPath, std::string& nameOut, std::string& destinationOut, std::size_t size);
  bool FindNext(std::string& nameOut, std::string& destinationOut);

  // True when folder holds name.lnk whose target can be read; target holds
  // it (at most 399 characters).
  static bool ShortcutTarget(std::string_view name, std::string& target, std::string_view folder);
  // True when the entry name found in folder is a shortcut file with a
  // target; ".lnk" is then cut from name.
  static bool ShortcutEntryTarget(std::string& name, std::string& target, std::string_view folder);

 private:
  bool FindNextFrom(std::size_t start, std::string& nameOut, std::string& destinationOut);
};
