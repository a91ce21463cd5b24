// The registry's tree in memory and its file form.
//
// Internal to the platform layer (registry.cpp and its test). A tree is
// built from the file; registry.cpp keeps the last one, under its lock,
// while the file is unchanged.
//
// File form, one record a line:
//   VeltoRegistry 1
//   K <name>\<name>...            a key, by its full path ("K " alone: the root)
//   V <name> <type> <data>       a value of the key above it
// Every name and the data are encoded: '%', '\', blank, control bytes and
// DEL become %XX, so a name can hold any byte but NUL and still never nest
// a key, split a record or end a line. A parent key comes before its
// subkeys, and empty keys are kept.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat::registry_internal {

struct Value {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
};

struct Key {
  std::string name;
  // By name folded to upper case, so the map's order is the case-blind
  // name order that enumeration gives.
  std::map<std::string, std::unique_ptr<Key>> subkeys;
  Key* FindSubkey(std::string_view name) const;
  // The subkey, created when missing; created tells which.
  Key* AddSubkey(std::string_view name, bool* created);
  bool EraseSubkey(std::string_view name);

  // In creation order, as enumeration gives them.
  const std::vector<Value>& values() const { return values_; }
  Value* FindValue(std::string_view name);
  // Appends a value whose name the key does not hold yet.
  void AddValue(Value value);
  bool EraseValue(std::string_view name);

 private:
  std::vector<Value> values_;
  // Positions in values_ by folded name, so that a key with thousands of
  // values (a long numbered list) finds each in constant time.
  std::unordered_map<std::string, std::size_t> value_index_;
};

std::string FoldCase(std::string_view name);

// False when the text is not a registry file of this form; root is then
// unspecified.
[[nodiscard]] bool ParseTree(std::string_view text, Key& root);
std::string SerializeTree(const Key& root);

}  // namespace plat::registry_internal
