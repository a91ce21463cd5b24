#include "server/filesystem/map_tables.h"

#include <algorithm>
#include <tuple>

#include "server/runtime/text_utils.h"
#include "server/runtime/wildcard_match.h"

namespace {

constexpr std::size_t kWorkLimit = 2047;

RMapMan::Table& MapTable() {
  static RMapMan::Table table;
  return table;
}

bool MapBefore(const RMap& a, const RMap& b) {
  return std::tie(a.domainId, a.virtualNameKey, a.mappedToKey) <
         std::tie(b.domainId, b.virtualNameKey, b.mappedToKey);
}

// A bare drive (c:) names its root folder.
void RootBareDrive(std::string& folder) {
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';
}

// The status of a physical folder as a mapped name shows it: what a search
// for it gives, with the mode of a readable and writable folder; the fixed
// folder status when it cannot be found (a drive root, a missing folder).
void PhysicalStatus(const std::string& physicalPath, RStatStruc& status) {
  status = RStatStruc();
  RDirList search;
  search.SetPattern(physicalPath);
  char name[256];
  bool hidden = false;
  if (!search.NextStat(name, sizeof name, hidden, &status)) status = RStatStruc();
  status.mode = 0x4180;
}

}  // namespace

const RMapMan::Table& RMapMan::table() { return MapTable(); }

void RMapMan::Rebuild(RTableSource& source) {
  Table fresh;
  ForEachTableEntry(source, &RDomainSettings::VirPath,
                    [&fresh](std::int32_t id, const std::vector<std::string>& f) {
                      fresh.push_back(RMap{id, f[2], LowerKey(f[2]), f[0], LowerKey(f[1])});
                    });
  std::sort(fresh.begin(), fresh.end(), MapBefore);
  MapTable().swap(fresh);
}

RMapMan::Table::const_iterator RMapMan::LowerBound(Table::const_iterator first, Table::const_iterator last,
                                                   const RMap& key) {
  return std::lower_bound(first, last, key, MapBefore);
}

bool RMapMan::Lookup(std::string_view path, std::string& out, std::size_t size) const {
  std::string key = LowerKey(path.substr(0, kWorkLimit));
  std::size_t last = key.rfind('\\');
  if (last == std::string::npos) return false;
  std::string nameKey = key.substr(last + 1);
  std::string folderKey = key.substr(0, last);
  RootBareDrive(folderKey);
  const Table& maps = table();
  auto exact = LowerBound(maps.begin(), maps.end(), RMap{domainId_, "", nameKey, "", folderKey});
  if (exact != maps.end() && exact->domainId == domainId_ && exact->virtualNameKey == nameKey &&
      exact->mappedToKey == folderKey) {
    CopyCut(out, exact->physicalPath, size);
    return true;
  }
  // Every record of this name, not only those sorting before the folder:
  // a user or home text can expand to a folder that sorts before its own
  // marker key ("!bob" sorts before "%user%"), and such a mapped name must
  // resolve as it lists.
  for (auto p = LowerBound(maps.begin(), maps.end(), RMap{domainId_, "", nameKey, "", ""});
       p != maps.end() && p->domainId == domainId_ && p->virtualNameKey == nameKey; ++p) {
    if (p->mappedToKey.find('%') != std::string::npos && ExpandPath(p->mappedToKey) == folderKey) {
      CopyCut(out, p->physicalPath, size);
      return true;
    }
  }
  return false;
}

bool RMapMan::FindFirst(std::string_view searchPath, std::string& nameOut, std::string& physicalPathOut,
                        std::size_t size, RStatStruc* status) {
  const Table& maps = table();
  if (maps.empty()) return false;
  bufferSize_ = size;
  folderKey_ = LowerKey(searchPath);
  std::size_t last = folderKey_.rfind('\\');
  if (last == std::string::npos) return false;
  pattern_ = folderKey_.substr(last + 1);
  folderKey_.erase(last);
  RootBareDrive(folderKey_);
  auto p = LowerBound(maps.begin(), maps.end(), RMap{domainId_, "", "", "", ""});
  if (p == maps.end() || p->domainId != domainId_) return false;
  return FindNextFrom(static_cast<std::size_t>(p - maps.begin()), nameOut, physicalPathOut, status);
}

bool RMapMan::FindNext(std::string& nameOut, std::string& physicalPathOut, RStatStruc* status) {
  return FindNextFrom(index_ + 1, nameOut, physicalPathOut, status);
}

bool RMapMan::FindNextFrom(std::size_t start, std::string& nameOut, std::string& physicalPathOut,
                           RStatStruc* status) {
  const Table& maps = table();
  for (index_ = start; index_ < maps.size() && maps[index_].domainId == domainId_; ++index_) {
    const RMap& map = maps[index_];
    if (ExpandPath(map.mappedToKey) != folderKey_ || !WildcardMatch(map.virtualNameKey, pattern_)) continue;
    CopyCut(nameOut, map.virtualName, bufferSize_);
    physicalPathOut = map.physicalPath;
    if (status != nullptr) PhysicalStatus(map.physicalPath, *status);
    return true;
  }
  return false;
}
