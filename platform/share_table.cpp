/*
 * Keeps a list of current opens for each file and decides whether a new open or a delete may join
 * them. BeginOpen adds an entry, EndOpen removes it by ID, and DeleteShared only looks. Each holds
 * the one mutex throughout, so no other thread can slip in between check and change.
 */
#include "platform/share_table.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/win_files.h"

namespace plat::internal {
namespace {

struct OpenEntry {
  std::uint64_t id;
  DWORD access;
  DWORD share;
};

struct Table {
  std::mutex mutex;
  // Starts at 1 because BeginOpen returns 0 for a conflict.
  std::uint64_t nextId = 1;
  std::map<FileKey, std::vector<OpenEntry>> opens;
};

Table& TheTable() {
  static Table* table = new Table;  // outlives every thread
  return *table;
}

// True when an open with access may coexist with one sharing share.
bool Allows(DWORD access, DWORD share) {
  if ((access & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) return false;
  if ((access & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0) return false;
  if ((access & DELETE) != 0 && (share & FILE_SHARE_DELETE) == 0) return false;
  return true;
}

}  // namespace

std::uint64_t BeginOpen(FileKey key, DWORD access, DWORD share) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto& entries = table.opens[key];
  for (const OpenEntry& entry : entries) {
    // Both directions must pass: against a reader sharing only reads, a GENERIC_WRITE open fails
    // the first test, and a GENERIC_READ open sharing nothing fails the second.
    if (!Allows(access, entry.share) || !Allows(entry.access, share)) {
      if (entries.empty()) table.opens.erase(key);
      return 0;
    }
  }
  entries.push_back(OpenEntry{table.nextId, access, share});
  return table.nextId++;
}

void EndOpen(FileKey key, std::uint64_t id) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto it = table.opens.find(key);
  if (it == table.opens.end()) return;
  std::erase_if(it->second, [id](const OpenEntry& entry) { return entry.id == id; });
  // Without this, the map would keep a key for every file ever opened.
  if (it->second.empty()) table.opens.erase(it);
}

bool DeleteShared(FileKey key) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto it = table.opens.find(key);
  if (it == table.opens.end()) return true;
  for (const OpenEntry& entry : it->second) {
    if (!Allows(DELETE, entry.share)) return false;
  }
  return true;
}

}  // namespace plat::internal
