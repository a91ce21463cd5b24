// RIniNameIndex, RIniNameIndexes: the settings file's numbered account
// lists (User<N> and Group<N> of a [Domain<ID>] section) as read, with
// their entries found by name instead of by a scan of the list.
//
// A list of 100,000 accounts read entry by entry costs tens of milliseconds
// of the server thread, and every login with a name no account has needs
// the whole list. A list is read once per version of the file, and its
// index holds for that version only: RIniNameIndexes hands out the index of
// the file's current version and makes it again after any change of the
// file, whoever made it (the server's own writes, a reload, another
// program), so it is never out of step with the list.
//
// RIniNameIndexes is owned by the account store of settings-file domains;
// server thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/profile.h"

class RIniNameIndex {
 public:
  // Indexes the list Name1, Name2 ... of section in text, read as the list
  // reader reads it: up to the first missing or empty entry, each entry cut
  // to size - 1 characters. An entry's name is its text up to the first '|'.
  RIniNameIndex(const plat::ProfileText& text, std::string_view section, std::string_view name,
                std::size_t size);

  // Position (from 1) of the first entry whose name equals name without
  // regard to ASCII letter case; 0 when none.
  std::size_t Find(std::string_view name) const;
  // The entries as stored, in list order.
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::unordered_map<std::string, std::size_t> positions_;  // by upper-cased name
};

class RIniNameIndexes {
 public:
  // The index of list name in section for text, the file's current version;
  // valid until the next call.
  const RIniNameIndex& Of(const plat::ProfileText& text, std::string_view section, std::string_view name,
                          std::size_t size);

 private:
  plat::ProfileText version_{std::string()};  // the version every index below was made from
  // By section, list name (both upper-cased) and entry size.
  std::map<std::tuple<std::string, std::string, std::size_t>, RIniNameIndex> indexes_;
};
