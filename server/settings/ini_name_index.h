// RIniNameIndex, RIniNameIndexes: the settings file's numbered account
// lists (User<N> and Group<N> of a [Domain<ID>] section) as read, with
// their entries found by name instead of by a scan of the list.
//
// A list of 100,000 accounts read entry by entry costs tens of milliseconds
// of the server thread, and every login with a name no account has needs
// the whole list. A list is read once per origin of the file's text (see
// plat::ProfileOrigin): RIniNameIndexes hands out the index of the file's
// current version and makes it again after another program changed the
// file; the server's own writes (Update) move the index along with them,
// or drop it when they change more than an entry's flags or the end of
// the list, so it is never out of step with the list.
//
// RIniNameIndexes is owned by the settings file's RIniFile; server thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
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

  // Entry number (from 1) is now value, an entry of the same name; or the
  // list grows by value at its end (number one past the last). False,
  // with nothing changed, for any other change.
  [[nodiscard]] bool Take(std::size_t number, const std::string& value);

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
  // The owner made changes, which text (the file's current version) holds
  // now: the indexes follow them.
  void Update(const plat::ProfileText& text, const std::vector<plat::ProfileChange>& changes);

 private:
  using Key = std::tuple<std::string, std::string, std::size_t>;  // section, list name (upper-cased), size

  // Whether the index follows the changes; false when it must be read again.
  static bool Follow(RIniNameIndex& index, const Key& key, const plat::ProfileText& text,
                     const std::vector<plat::ProfileChange>& changes);

  // The origin every index below was made from; none kept for a text whose
  // origin is unknown (a text that came from no file), which is read again.
  std::optional<plat::ProfileOrigin> origin_;
  std::map<Key, RIniNameIndex> indexes_;
};
