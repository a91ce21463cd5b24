// One group of a domain: rules and notes shared by its member accounts.
//
// A plain value record, copied by value like RUserSettings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RGroupSettings {
  // Read from the settings file: "<name>|<domain ID>"; writers expect the
  // plain name.
  std::string Name;
  std::vector<std::string> Access;
  std::vector<std::string> IPAccess;
  std::vector<std::string> Note;
  std::int64_t CacheStamp = 0;

  bool operator==(const RGroupSettings&) const = default;
};
