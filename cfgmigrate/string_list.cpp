/*
 * Keeps texts in a linked list, reached by position or by key. Both key searches scan from the
 * front with FindName and stop at the first match, so reading and writing agree on which of
 * several equal keys counts.
 */
#include "cfgmigrate/string_list.h"

#include <algorithm>
#include <iterator>

#include "cfgmigrate/text_helpers.h"

namespace {

// A line whose key equals the name sought; a line without a key never does.
class FindName {
 public:
  explicit FindName(std::string_view name) : name_(name) {}
  bool operator()(const std::string& line) const {
    const std::string_view key = KeyOfLine(line);
    // Without the test for an empty key, a search for "" would match lines such as "=x" or "Note".
    return !key.empty() && SameTextNoCase(key, name_);
  }

 private:
  std::string name_;
};

}  // namespace

int rlStringList::Add(std::string text) {
  lines_.push_back(std::move(text));
  return Count() - 1;
}

std::string rlStringList::Get(int position) const {
  if (position < 0 || position >= Count()) return {};
  // Walks node by node from the front, so going through a long list is cheaper with the iterators
  // than by position.
  return *std::next(lines_.begin(), position);
}

void rlStringList::Delete(int position) {
  if (position < 0 || position >= Count()) return;
  lines_.erase(std::next(lines_.begin(), position));
}

rlStringList::const_iterator rlStringList::FindKeyLine(std::string_view name) const {
  return std::find_if(lines_.begin(), lines_.end(), FindName(name));
}

rlStringList::iterator rlStringList::FindKey(std::string_view name) {
  return std::find_if(lines_.begin(), lines_.end(), FindName(name));
}

std::string rlStringList::GetValue(std::string_view key) const {
  const auto line = FindKeyLine(key);
  if (line == lines_.end()) return {};
  std::string k;
  std::string value;
  SplitKeyLine(*line, k, value);
  return value;
}

void rlStringList::SetValue(std::string_view key, std::string_view value) {
  if (key.empty()) return;
  auto line = FindKey(key);
  if (value.empty()) {
    if (line != lines_.end()) lines_.erase(line);
    return;
  }
  // A new key gets an empty line at the end first, so that the assignment below serves both
  // replacing and appending.
  if (line == lines_.end()) line = lines_.insert(lines_.end(), std::string());
  *line = std::string(key) + "=" + std::string(value);
}
