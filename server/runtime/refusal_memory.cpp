/*
 * Keeps pairs of subject and cause in a queue, oldest first, and answers whether a pair is new.
 * Lookups compare both texts exactly and scan from the front, which the bound keeps short.
 */
#include "server/runtime/refusal_memory.h"

#include <algorithm>

RRefusalMemory& RRefusalMemory::Instance() {
  static RRefusalMemory memory;
  return memory;
}

bool RRefusalMemory::FirstTime(std::string_view subject, std::string_view cause) {
  const auto known = std::find_if(causes_.begin(), causes_.end(), [&](const auto& entry) {
    return entry.first == subject && entry.second == cause;
  });
  if (known != causes_.end()) return false;
  // Room is made before the append, so the size never passes kMaxCauses. A repeat has returned
  // above and does not renew its pair's age.
  if (causes_.size() >= kMaxCauses) causes_.pop_front();
  causes_.emplace_back(subject, cause);
  return true;
}

void RRefusalMemory::Forget(std::string_view subject) {
  // Every open that works comes here: nothing to scan in the usual case.
  if (causes_.empty()) return;
  std::erase_if(causes_, [&](const auto& entry) { return entry.first == subject; });
}
