#include "server/settings/domain_setting_keys.h"

#include "server/settings/ini_values.h"

namespace domain_keys {

std::string StoredDontLogList(std::string patterns) {
  std::erase(patterns, ' ');
  return patterns;
}

std::uint8_t ReadRotation(std::string_view word) {
  std::uint8_t code = 0;
  for (std::size_t i = 0; i < kRotationWords.size(); ++i) {
    if (ini_values::EqualsNoCase(word, kRotationWords[i])) code = static_cast<std::uint8_t>(i);
  }
  return code;
}

std::string RotationText(std::uint8_t code) {
  return code != 0 && code < kRotationWords.size() ? kRotationWords[code] : "";
}

}  // namespace domain_keys
