// rlStringList: an ordered list of texts that, where keys matter, hold one
// key=value pair each; the converter's unit of settings.
//
// Keys are compared without regard to case; the first line of a key wins.
// A walk may go on while lines other than the current one are removed (the
// list is node-based), which the user conversion relies on. Owned by value
// by whatever holds it; one thread.
#pragma once

#include <list>
#include <string>
#include <string_view>

class rlStringList {
 public:
  using iterator = std::list<std::string>::iterator;
  using const_iterator = std::list<std::string>::const_iterator;

  // Appends the text; returns its position (0-based).
  int Add(std::string text);
  int Count() const { return static_cast<int>(lines_.size()); }
  // A copy of the line, or the empty text past the end.
  std::string Get(int position) const;
  // Erases the line; nothing past the end.
  void Delete(int position);
  void Clear() { lines_.clear(); }

  // The first line whose key equals name, or end().
  const_iterator FindKeyLine(std::string_view name) const;
  // The value of the first line of key, or the empty text.
  std::string GetValue(std::string_view key) const;
  // With a value: replaces the first line of key in its place (spelled as
  // given here) or appends one. With an empty value: erases the first line
  // of key. An empty key does nothing.
  void SetValue(std::string_view key, std::string_view value);

  iterator begin() { return lines_.begin(); }
  iterator end() { return lines_.end(); }
  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.end(); }

 private:
  iterator FindKey(std::string_view name);

  std::list<std::string> lines_;
};
