// IP rule lists as the stores hold them: "A|pattern" or "D|pattern", the
// letter in upper case.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "server/settings/ini_values.h"

// The entries that are rules, normalised; the others are skipped.
inline std::vector<std::string> AcceptedIPRules(const std::vector<std::string>& entries) {
  std::vector<std::string> rules;
  for (const std::string& entry : entries) {
    if (std::optional<std::string> rule = ini_values::NormaliseIPRule(entry)) rules.push_back(*rule);
  }
  return rules;
}

// The rules as they are written: the second character a '|', and rules too
// short to hold a letter, the bar and a pattern left out, since they would
// never read back.
inline std::vector<std::string> StoredIPRules(std::vector<std::string> rules) {
  std::erase_if(rules, [](const std::string& rule) { return rule.size() < 3; });
  for (std::string& rule : rules) rule[1] = '|';
  return rules;
}
