#include "platform/service_handover.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/profile_lines.h"

namespace plat {
namespace {

using profile_internal::Folded;
using profile_internal::Kind;
using profile_internal::ParseLine;
using profile_internal::SplitLines;
using profile_internal::Trim;

// Items by folded name; the first of a name wins, as the reader takes it.
using ItemMap = std::map<std::string, AdministeredItem>;

std::vector<AdministeredItem> Sorted(ItemMap items) {
  std::vector<AdministeredItem> sorted;
  sorted.reserve(items.size());
  for (auto& [folded, item] : items) sorted.push_back(std::move(item));
  return sorted;
}

std::vector<AdministeredItem> SettingsItems(std::string_view text, const std::vector<SettingKey>& bookkeeping) {
  ItemMap items;
  std::string section;
  for (const profile_internal::Line& line : SplitLines(text)) {
    const profile_internal::ParsedLine parsed = ParseLine(line.text);
    if (parsed.kind == Kind::kSection) {
      section = std::string(parsed.name);
      continue;
    }
    if (parsed.kind != Kind::kKey) continue;
    const bool kept = std::none_of(bookkeeping.begin(), bookkeeping.end(), [&](const SettingKey& key) {
      return profile_internal::SameName(key.first, section) && profile_internal::SameName(key.second, parsed.name);
    });
    if (!kept) continue;
    const std::string name = "[" + section + "] " + std::string(parsed.name);
    items.try_emplace(Folded(name), AdministeredItem{name, std::string(parsed.value)});
  }
  return Sorted(std::move(items));
}

std::vector<AdministeredItem> DriveItems(std::string_view text) {
  ItemMap items;
  for (const profile_internal::Line& line : SplitLines(text)) {
    const std::string_view entry = Trim(line.text);
    if (entry.empty() || entry.front() == '#') continue;
    const std::size_t equals = entry.find('=');
    const std::string_view left = Trim(entry.substr(0, equals));
    // Named as an administrator reads them: "drive C:", "share \\host\pub".
    const std::string name = (left.size() == 1 ? "drive " : "share ") + std::string(left) + (left.size() == 1 ? ":" : "");
    const std::string value(equals == std::string_view::npos ? std::string_view() : Trim(entry.substr(equals + 1)));
    items.try_emplace(Folded(name), AdministeredItem{name, value});
  }
  return Sorted(std::move(items));
}

}  // namespace

std::vector<AdministeredItem> AdministeredItems(StateFileKind kind, std::string_view text,
                                                const std::vector<SettingKey>& bookkeeping) {
  switch (kind) {
    case StateFileKind::kSettings: return SettingsItems(text, bookkeeping);
    case StateFileKind::kDriveTable: return DriveItems(text);
    case StateFileKind::kLog: return {};
    case StateFileKind::kWhole: break;
  }
  return {AdministeredItem{"", std::string(text)}};
}

namespace {

// The service's files are its account's: a name in them reaches root's
// terminal and VeltoAdmin's box only with its control bytes written out.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> AdministeredDifferences(const std::vector<AdministeredItem>& a,
                                                 const std::vector<AdministeredItem>& b) {
  std::map<std::string, std::pair<const AdministeredItem*, const AdministeredItem*>> both;
  for (const AdministeredItem& item : a) both[Folded(item.name)].first = &item;
  for (const AdministeredItem& item : b) both[Folded(item.name)].second = &item;
  std::vector<std::string> names;
  for (const auto& [folded, pair] : both) {
    const auto [left, right] = pair;
    if (left != nullptr && right != nullptr && left->value == right->value) continue;
    names.push_back(Printable((left != nullptr ? left : right)->name));
  }
  return names;
}

std::string ItemsDigest(const std::vector<AdministeredItem>& items) {
  // FNV-1a, 64 bits: it tells whether a side changed, it guards nothing.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto add = [&hash](std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ULL;
    }
    hash ^= 0xff;  // ends the field: "ab"+"c" is not "a"+"bc"
    hash *= 1099511628211ULL;
  };
  for (const AdministeredItem& item : items) {
    add(Folded(item.name));
    add(item.value);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string HandoverRecordText(const HandoverRecord& record) {
  std::string text =
      "# What the service was given at its last install, and root's file set aside then: digests of what an\n"
      "# administrator set. Written by the install; tells which side changed when the service is given again.\n";
  for (const auto& [name, handed] : record)
    text += name + "\t" + (handed.service.empty() ? "-" : handed.service) + "\t" +
            (handed.roots.empty() ? "-" : handed.roots) + "\n";
  return text;
}

HandoverRecord ParseHandoverRecord(std::string_view text) {
  HandoverRecord record;
  for (const profile_internal::Line& line : SplitLines(text)) {
    if (line.text.empty() || line.text.front() == '#') continue;
    const std::size_t first = line.text.find('\t');
    const std::size_t second = first == std::string_view::npos ? first : line.text.find('\t', first + 1);
    if (second == std::string_view::npos || line.text.find('\t', second + 1) != std::string_view::npos) continue;
    const auto field = [](std::string_view value) { return value == "-" ? std::string() : std::string(value); };
    record[std::string(line.text.substr(0, first))] = {field(line.text.substr(first + 1, second - first - 1)),
                                                       field(line.text.substr(second + 1))};
  }
  return record;
}

std::string DatedName(const std::string& path, const std::string& tag, std::time_t when,
                      const std::function<bool(const std::string&)>& taken) {
  std::tm utc{};
  char stamp[32] = "";
  if (gmtime_r(&when, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path + "." + tag + "-" + stamp;
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

}  // namespace plat
