// RReachBook: one domain's enabled accounts as the tests of group changes
// read them (RReachWidening): each user's own rules and group names, and
// each group's rules, so that a test finds a group's members without
// reading every account again. Its version changes with every change of an
// account's rules or of who is in a group, so that a test knows whether
// the book it began with still stands.
//
// Owned by the reach keeper (RReachKeeper), one per domain, which gives it
// enabled accounts only (a disabled account can do nothing); server thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class RReachBook {
 public:
  RReachBook();

  // A user as the store now holds it (added or replaced; its name in any
  // letter case).
  void SetUser(std::string_view name, std::vector<std::string> access, std::vector<std::string> groups);
  void RemoveUser(std::string_view name);
  // A group as the store now holds it.
  void SetGroup(std::string_view name, std::vector<std::string> access);
  void RemoveGroup(std::string_view name);

  // Unique among every book's states: a book that changed, or another
  // book, has another.
  std::uint64_t version() const { return version_; }

  // What the book holds.
  std::size_t users() const { return users_.size(); }
  std::size_t groups() const { return groups_.size(); }

 private:
  friend class RReachWidening;

  struct User {
    std::vector<std::string> access;
    std::vector<std::string> groups;  // as the store names them
  };

  void Changed();

  std::map<std::string, User> users_;                       // by lower-case name
  std::map<std::string, std::vector<std::string>> groups_;  // by lower-case name
  std::uint64_t version_;
};
