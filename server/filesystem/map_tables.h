// RMapMan: the process-wide virtual-path mapping table built from every
// domain's VirPath1, VirPath2, ... settings ("physical|mapped to|name"),
// and the per-session view onto it: which mapped names show in a folder and
// which physical folder a mapped name stands for.
//
// The table is static, rebuilt by the settings hub after every change that
// may touch it (before RLinks::Rebuild). Each session's RPathManager embeds
// one RMapMan object; InitContext at login.
//
// Example:
//   mappings.InitContext("bob", "C:\\FTP\\Bob", 3);
//   std::string physical;
//   if (mappings.Lookup("C:\\FTP\\Bob\\data", physical, 1848)) { ... D:\Data ... }
//
// Thread rule: server thread only, the same thread that rebuilds the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/filesystem/dir_list.h"
#include "server/filesystem/lookup_context.h"

struct RMap {
  std::int32_t domainId = 0;
  std::string virtualName;     // as written
  std::string virtualNameKey;  // lower-cased
  std::string physicalPath;    // as written
  std::string mappedToKey;     // the folder the name shows in, lower-cased
};

class RMapMan : public RLookupContext {
 public:
  using Table = std::vector<RMap>;

  // Builds the table afresh from the settings source.
  static void Rebuild(RTableSource& source);
  static const Table& table();
  // First position in [first, last) not ordered before key (domainId,
  // virtualNameKey, mappedToKey).
  static Table::const_iterator LowerBound(Table::const_iterator first, Table::const_iterator last, const RMap& key);

  // True when the last component of path (folder\name) is a mapped name in
  // that folder: out then holds the physical path cut to size - 1.
  // Otherwise false and out is unchanged.
  bool Lookup(std::string_view path, std::string& out, std::size_t size) const;

  // searchPath is folder\pattern. Starts an enumeration of the mapped names
  // showing in the folder and gives the first: the name cut to size - 1,
  // the whole physical path and, when status is not null, the status of
  // the physical path as a folder.
  bool FindFirst(std::string_view searchPath, std::string& nameOut, std::string& physicalPathOut, std::size_t size,
                 RStatStruc* status);
  bool FindNext(std::string& nameOut, std::string& physicalPathOut, RStatStruc* status);

 private:
  bool FindNextFrom(std::size_t start, std::string& nameOut, std::string& physicalPathOut, RStatStruc* status);
};
