// RPayloadField: one row of a payload's wire table — the key and the member
// it fills — so that a payload's reader and writer are loops over the same
// rows. Numbers read leniently as decimal and write in signed decimal;
// switches are on exactly for "1" and write "0" or "1"; texts travel as
// they stand.
// Thread rule: constant tables; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/client/admin_codecs.h"

template <typename P>
struct RPayloadField {
  const char* key;
  std::int32_t P::*number = nullptr;
  bool P::*flag = nullptr;
  std::string P::*text = nullptr;
};

template <typename P>
constexpr RPayloadField<P> NumberField(const char* key, std::int32_t P::*m) {
  return {key, m, nullptr, nullptr};
}
template <typename P>
constexpr RPayloadField<P> FlagField(const char* key, bool P::*m) {
  return {key, nullptr, m, nullptr};
}
template <typename P>
constexpr RPayloadField<P> TextField(const char* key, std::string P::*m) {
  return {key, nullptr, nullptr, m};
}

// Stores value into the row whose key matches (letter case ignored); false
// when no row has the key.
template <typename P, typename Rows>
bool TakeField(const Rows& rows, P& payload, const std::string& key, const std::string& value) {
  for (const RPayloadField<P>& row : rows) {
    if (!SameNoCase(key, row.key)) continue;
    if (row.number) payload.*row.number = ReadDecimal(value);
    else if (row.flag) payload.*row.flag = value == "1";
    else payload.*row.text = value;
    return true;
  }
  return false;
}

// One Key=Value line per row, in row order.
template <typename P, typename Rows>
void AppendFields(const Rows& rows, const P& payload, std::vector<std::string>& lines) {
  for (const RPayloadField<P>& row : rows) {
    std::string value;
    if (row.number) value = std::to_string(payload.*row.number);
    else if (row.flag) value.assign(1, payload.*row.flag ? '1' : '0');
    else value = payload.*row.text;
    std::string line = row.key;
    line += '=';
    line += value;
    lines.push_back(std::move(line));
  }
}

// Appends "Key=entry" per entry.
inline void AppendList(const char* key, const std::vector<std::string>& entries, std::vector<std::string>& lines) {
  for (const std::string& e : entries) {
    std::string line = key;
    line += '=';
    line += e;
    lines.push_back(std::move(line));
  }
}
