#include "server/settings/reach_book.h"

#include <atomic>
#include <utility>

#include "server/settings/ini_values.h"

namespace {

// Every book's versions come from one count, so that no two states share
// one.
std::atomic<std::uint64_t> lastVersion{0};

// 100,000 accounts: no spare capacity kept per rule.
std::vector<std::string> Tight(std::vector<std::string> texts) {
  for (std::string& text : texts) text.shrink_to_fit();
  texts.shrink_to_fit();
  return texts;
}

}  // namespace

RReachBook::RReachBook() : version_(++lastVersion) {}

void RReachBook::Changed() { version_ = ++lastVersion; }

void RReachBook::SetUser(std::string_view name, std::vector<std::string> access, std::vector<std::string> groups) {
  const auto [at, added] = users_.try_emplace(ini_values::Lower(name));
  User& user = at->second;
  // A password saved changes nothing the book knows.
  if (!added && user.access == access && user.groups == groups) return;
  user = User{Tight(std::move(access)), Tight(std::move(groups))};
  Changed();
}

void RReachBook::RemoveUser(std::string_view name) {
  if (users_.erase(ini_values::Lower(name)) > 0) Changed();
}

void RReachBook::SetGroup(std::string_view name, std::vector<std::string> access) {
  const auto [at, added] = groups_.try_emplace(ini_values::Lower(name));
  if (!added && at->second == access) return;
  at->second = Tight(std::move(access));
  Changed();
}

void RReachBook::RemoveGroup(std::string_view name) {
  // Its members keep naming it: a group of that name made again applies.
  if (groups_.erase(ini_values::Lower(name)) > 0) Changed();
}
