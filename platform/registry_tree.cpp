/*
 * Turns a key tree into text and back: SerializeTree walks the keys depth first through
 * SerializeKey, and ParseTree rebuilds them through AddSubkey and AddValue. Encode and Decode
 * share one escaping rule, MustEncode, so backslash, blank and line end stay pure separators and
 * ParseTree can split before it decodes. Names are matched through FoldCase, which keys both the
 * subkey map and the value index. A key's values sit in a vector with a separate index of
 * positions, so AddValue and EraseValue must change both together.
 */
#include "platform/registry_tree.h"

#include <charconv>

namespace plat::registry_internal {
namespace {

constexpr std::string_view kHeader = "VeltoRegistry 1";

bool MustEncode(unsigned char c) {
  return c == '%' || c == '\\' || c == ' ' || c < 0x20 || c == 0x7f;
}

void Encode(std::string_view raw, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    if (MustEncode(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Strict: a raw character that Encode would have escaped is refused, as is a cut or non-hex
// escape. On false, out may hold a partial result.
bool Decode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must be there: "%4" has size 2, so i + 2 fails the test, while "%41" has size
      // 3 and passes.
      if (i + 2 >= text.size()) return false;
      int high = HexDigit(text[i + 1]);
      int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (MustEncode(c)) {
      return false;
    } else {
      out += text[i];
    }
  }
  return true;
}

// Keeps empty parts, so empty text gives one empty part. The parts are views into text, which must
// outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = text.find(sep, pos);
    if (next == std::string_view::npos) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
}

// path comes in already encoded, and only the new name is escaped: "a b" under "X" gives
// "X\a%20b".
void SerializeKey(const Key& key, const std::string& path, std::string& out) {
  out += "K ";
  out += path;
  out += '\n';
  for (const Value& value : key.values()) {
    out += "V ";
    Encode(value.name, out);
    out += ' ';
    out += std::to_string(value.type);
    out += ' ';
    Encode(value.data, out);
    out += '\n';
  }
  for (const auto& [folded, sub] : key.subkeys) {
    std::string sub_path = path;
    if (!sub_path.empty()) sub_path += '\\';
    Encode(sub->name, sub_path);
    SerializeKey(*sub, sub_path, out);
  }
}

}  // namespace

// Folds ASCII letters only; other bytes, UTF-8 sequences included, stay as they are, whatever the
// locale.
std::string FoldCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

Key* Key::FindSubkey(std::string_view name) const {
  auto it = subkeys.find(FoldCase(name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

Key* Key::AddSubkey(std::string_view name, bool* created) {
  // A missing name gets an empty slot here, which marks the key as new. An existing key keeps the
  // spelling it was first given.
  auto& slot = subkeys[FoldCase(name)];
  *created = slot == nullptr;
  if (slot == nullptr) {
    slot = std::make_unique<Key>();
    slot->name = std::string(name);
  }
  return slot.get();
}

bool Key::EraseSubkey(std::string_view name) { return subkeys.erase(FoldCase(name)) > 0; }

// The pointer goes stale when AddValue or EraseValue changes the vector.
Value* Key::FindValue(std::string_view name) {
  auto it = value_index_.find(FoldCase(name));
  return it == value_index_.end() ? nullptr : &values_[it->second];
}

void Key::AddValue(Value value) {
  // The size before push_back is the new value's position, and the name must be read before the
  // value is moved.
  value_index_.emplace(FoldCase(value.name), values_.size());
  values_.push_back(std::move(value));
}

bool Key::EraseValue(std::string_view name) {
  auto it = value_index_.find(FoldCase(name));
  if (it == value_index_.end()) return false;
  const std::size_t gone = it->second;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(gone));
  value_index_.erase(it);
  // Later values moved down by one: erasing position 1 of 0, 1, 2 turns index entry 2 into 1.
  for (auto& [folded, position] : value_index_) {
    if (position > gone) --position;
  }
  return true;
}

bool ParseTree(std::string_view text, Key& root) {
  root = Key{};
  std::vector<std::string_view> lines = Split(text, '\n');
  if (lines.empty() || lines.front() != kHeader) return false;
  Key* current = nullptr;
  std::string name;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty() && i + 1 == lines.size()) break;  // the final line end
    if (line.starts_with("K ")) {
      current = &root;
      std::string_view path = line.substr(2);
      if (path.empty()) continue;
      for (std::string_view part : Split(path, '\\')) {
        if (part.empty() || !Decode(part, name)) return false;
        bool created = false;
        current = current->AddSubkey(name, &created);
      }
    } else if (line.starts_with("V ")) {
      std::vector<std::string_view> fields = Split(line.substr(2), ' ');
      // Empty fields count, so "V  1 " still gives three: an empty name, the type 1 and empty
      // data.
      if (current == nullptr || fields.size() != 3) return false;
      Value value;
      if (!Decode(fields[0], value.name) || !Decode(fields[2], value.data)) return false;
      std::string_view type = fields[1];
      auto [end, error] = std::from_chars(type.data(), type.data() + type.size(), value.type);
      // from_chars stops at the first non-digit, so the end check refuses "1x"; a number beyond 32
      // bits sets error.
      if (type.empty() || error != std::errc() || end != type.data() + type.size()) return false;
      if (current->FindValue(value.name) != nullptr) return false;
      current->AddValue(std::move(value));
    } else {
      return false;
    }
  }
  return true;
}

std::string SerializeTree(const Key& root) {
  std::string out(kHeader);
  out += '\n';
  SerializeKey(root, "", out);
  return out;
}

}  // namespace plat::registry_internal
