/*
 * Keeps a bounded list of keys in order of arrival, each with its repeat count; a repeat raises
 * the count but does not make its key younger.
 */
#include "server/session/told_links.h"

#include <algorithm>

bool RToldLinks::First(const std::string& key, const Repeats& repeats) {
  const auto known = std::find_if(told_.begin(), told_.end(), [&](const Told& t) { return t.key == key; });
  if (known != told_.end()) {
    ++known->repeats;
    return false;
  }
  // Without room nothing is stored, so every key counts as new; returning here also keeps front()
  // off an empty vector.
  if (capacity_ == 0) return true;
  if (told_.size() >= capacity_) {
    if (told_.front().repeats != 0) repeats(told_.front().key, told_.front().repeats);
    told_.erase(told_.begin());
  }
  told_.push_back(Told{key, 0});
  return true;
}

void RToldLinks::Forget(const Repeats& repeats) {
  for (const Told& t : told_) {
    if (t.repeats != 0) repeats(t.key, t.repeats);
  }
  told_.clear();
}
