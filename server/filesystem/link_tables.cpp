/*
 * Holds link records in one static vector sorted by domain, folder key and name key, and answers a
 * session's questions from it. Rebuild fills and sorts a new vector; each search relies on that
 * order, jumping to the domain's first candidate and walking on until the domain changes.
 * FindFirst keeps the folder, pattern, position and output size in the object, and FindNext goes
 * on from them, so it makes sense only after a FindFirst that returned true.
 */
#include "server/filesystem/link_tables.h"

#include <algorithm>
#include <tuple>

#include "server/runtime/text_utils.h"
#include "server/runtime/wildcard_match.h"

namespace {

RLinks::Table& LinkTable() {
  static RLinks::Table table;
  return table;
}

// std::string compares bytes as unsigned values, shorter first on a tie.
bool LinkBefore(const RLinkStr& a, const RLinkStr& b) {
  return std::tie(a.domainId, a.pathKey, a.nameKey) < std::tie(b.domainId, b.pathKey, b.nameKey);
}

}  // namespace

const RLinks::Table& RLinks::table() { return LinkTable(); }

void RLinks::Rebuild(RTableSource& source) {
  Table fresh;
  ForEachTableEntry(source, &RDomainSettings::Link,
                    [&fresh](std::int32_t id, const std::vector<std::string>& f) {
                      // Placeholders such as %home% stay in the folder key, since their value
                      // differs by session; the searches expand them.
                      fresh.push_back(RLinkStr{id, LowerKey(f[0]), f[1], LowerKey(f[1]), f[2]});
                    });
  std::sort(fresh.begin(), fresh.end(), LinkBefore);
  LinkTable().swap(fresh);
}

RLinks::Table::const_iterator RLinks::LowerBound(Table::const_iterator first, Table::const_iterator last,
                                                 const RLinkStr& key) {
  return std::lower_bound(first, last, key, LinkBefore);
}

bool RLinks::Lookup(std::string_view folder, std::string& name, std::size_t size) const {
  if (folder.empty() || name.empty()) return false;
  std::string target;
  if (ShortcutTarget(name, target, folder)) {
    CopyCut(name, target, size);
    return true;
  }
  const Table& links = table();
  const std::string nameKey = LowerKey(name);
  const std::string folderKey = LowerKey(folder);
  // An empty folder key sorts first within a domain, so this finds a link meant for every folder
  // at once. When there is none, p still stands before all of the domain's records that name a
  // folder.
  auto p = LowerBound(links.begin(), links.end(), RLinkStr{domainId_, "", "", nameKey, ""});
  if (p != links.end() && p->domainId == domainId_ && p->pathKey.empty() && p->nameKey == nameKey) {
    CopyCut(name, p->destination, size);
    return true;
  }
  for (; p != links.end() && p->domainId == domainId_; ++p) {
    // Records are sorted by the unexpanded key, c:\ftp\%user%, which says nothing of where
    // c:\ftp\bob would sort, so each one is expanded and compared.
    if (p->nameKey == nameKey && ExpandPath(p->pathKey) == folderKey) {
      CopyCut(name, p->destination, size);
      return true;
    }
  }
  return false;
}

bool RLinks::FindFirst(std::string_view searchPath, std::string& nameOut, std::string& destinationOut,
                       std::size_t size) {
  const Table& links = table();
  if (links.empty()) return false;
  bufferSize_ = size;
  folderKey_ = LowerKey(searchPath);
  std::size_t last = folderKey_.rfind('\\');
  if (last == std::string::npos || last + 1 == folderKey_.size()) return false;
  pattern_ = folderKey_.substr(last + 1);
  // For c:\ftp\*.* the last '\' is at 6 and c:\ftp remains; for c:\*.* it is at 2 and is kept,
  // giving the drive root c:\.
  folderKey_.erase(last == 2 ? last + 1 : last);
  auto p = LowerBound(links.begin(), links.end(), RLinkStr{domainId_, "", "", "", ""});
  if (p == links.end() || p->domainId != domainId_) return false;
  // FindNext steps on before it looks: start one before the first record.
  index_ = static_cast<std::size_t>(p - links.begin());
  return FindNextFrom(index_, nameOut, destinationOut);
}

bool RLinks::FindNext(std::string& nameOut, std::string& destinationOut) {
  return FindNextFrom(index_ + 1, nameOut, destinationOut);
}

bool RLinks::FindNextFrom(std::size_t start, std::string& nameOut, std::string& destinationOut) {
  const Table& links = table();
  // The position is an index checked against the present table, so a Rebuild between two steps
  // cannot leave it pointing outside.
  for (index_ = start; index_ < links.size() && links[index_].domainId == domainId_; ++index_) {
    const RLinkStr& link = links[index_];
    if (!link.pathKey.empty() && ExpandPath(link.pathKey) != folderKey_) continue;
    if (WildcardMatch(link.nameKey, pattern_)) {
      CopyCut(nameOut, link.name, bufferSize_);
      CopyCut(destinationOut, link.destination, bufferSize_);
      return true;
    }
  }
  return false;
}
