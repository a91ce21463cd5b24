/*
 * Turns some domain settings into the text or fields a store keeps and back: the rotation word,
 * the don't-log patterns, and the ODBC tables and columns, whose field order the functions that
 * give and take them must share.
 */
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

std::vector<std::string> OdbcTableFields(const RCoupleStr& couple) {
  return {couple.Tables.begin(), couple.Tables.end()};
}

std::vector<std::string> OdbcColumnFields(const RCoupleStr& couple) {
  std::vector<std::string> fields(couple.Columns.begin(), couple.Columns.end());
  fields.push_back(couple.IndexColumn);
  return fields;
}

bool TakeOdbcTableFields(RCoupleStr& couple, const std::vector<std::string>& fields) {
  if (fields.size() < couple.Tables.size()) return false;
  std::copy_n(fields.begin(), couple.Tables.size(), couple.Tables.begin());
  return true;
}

bool TakeOdbcColumnFields(RCoupleStr& couple, const std::vector<std::string>& fields) {
  // The extra field is the index column, which comes last: thirty columns need 31 fields, and the
  // index column is then fields[30]. Checking before the copy keeps couple unchanged on failure.
  if (fields.size() < couple.Columns.size() + 1) return false;
  std::copy_n(fields.begin(), couple.Columns.size(), couple.Columns.begin());
  couple.IndexColumn = fields[couple.Columns.size()];
  return true;
}

}  // namespace domain_keys
