// One open key of the registry store, with the value rules every key of the
// store follows: REG_SZ texts read into fixed buffers, switches that count as
// on when they begin with '1', numbered lists, and writes that say whether
// they stuck. A name holding a zero byte is never passed on, since the
// registry would see a shorter name: it reads as absent and is not written.
//
// Every path is below HKEY_LOCAL_MACHINE. A key that could not be opened
// still answers: its reads give the defaults and its writes fail, so the
// callers need no second path for a missing key. Server thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

// Every domain's data lies below this key.
inline constexpr const char* kRegDomainsKey = "SOFTWARE\\Brindle\\Velto\\Domains";
// Longest key path below HKEY_LOCAL_MACHINE that other tools of the store
// can form; longer paths are refused rather than made.
inline constexpr std::size_t kRegMaxPathLength = 199;
// Read buffers in bytes, the terminating zero included.
inline constexpr std::size_t kRegValueSize = 2048;
inline constexpr std::size_t kRegEnumNameSize = 200;
inline constexpr std::size_t kRegEnumDataSize = 500;

// "<Domains key>\<ID>" and, when below is not empty, "\<below>".
std::string RegDomainPath(int domainId, std::string_view below = {});

class RRegKey {
 public:
  // One value met by Values(); data is the text up to its first zero.
  struct Entry {
    std::string name;
    std::string data;
    std::uint32_t type = 0;
    std::size_t size = 0;  // bytes stored, zero included
  };

  // An existing key; closed when it does not exist or cannot be opened.
  static RRegKey Open(const std::string& path, plat::REGSAM access = plat::KEY_READ);
  // The key, created with every missing key above it.
  static RRegKey Create(const std::string& path);
  // A key that is not open: it reads as empty and refuses every write.
  static RRegKey None() { return RRegKey(0); }

  RRegKey(RRegKey&& other) noexcept : key_(other.key_) { other.key_ = 0; }
  RRegKey& operator=(RRegKey&&) = delete;
  RRegKey(const RRegKey&) = delete;
  ~RRegKey();

  bool IsOpen() const { return key_ != 0; }

  // The text of a REG_SZ value that fits size bytes with its zero; def when
  // it is absent, of another type or too long.
  std::string Read(std::string_view name, std::string_view def, std::size_t size = kRegValueSize) const;
  // On exactly when the text begins with '1'; def when absent.
  bool ReadSwitch(std::string_view name, bool def) const;
  // Name1, Name2 ... up to the first absent or empty value.
  std::vector<std::string> ReadList(std::string_view name, std::size_t size = kRegValueSize) const;
  // True when the value exists and is a REG_SZ.
  bool HasString(std::string_view name) const;
  // Every value in stored order, up to the first one whose name or data does
  // not fit the enumeration buffers.
  std::vector<Entry> Values() const;
  // The names of all values, whatever their size.
  std::vector<std::string> ValueNames() const;

  // Refuses a text holding a zero byte, which would be stored cut short.
  [[nodiscard]] bool Write(std::string_view name, std::string_view text) const;
  // A value already absent counts as deleted.
  [[nodiscard]] bool Delete(std::string_view name) const;
  [[nodiscard]] bool WriteOrDelete(std::string_view name, std::string_view text, bool keep) const;
  // "1" or "0" when the value differs from the default, else deleted.
  [[nodiscard]] bool WriteSwitch(std::string_view name, bool value, bool def) const;
  // Writes the entries from Name1 on; empty entries are left out, since an
  // empty value ends the list and would hide every later entry.
  [[nodiscard]] bool WriteList(std::string_view name, const std::vector<std::string>& entries) const;
  // WriteList, then deletes the stored entries numbered above the new list.
  [[nodiscard]] bool RewriteList(std::string_view name, const std::vector<std::string>& entries) const;

 private:
  explicit RRegKey(plat::HKEY key) : key_(key) {}
  plat::HKEY key_ = 0;
};

// Deletes the key at path with every key below it; a missing key counts as
// deleted. Refuses an empty path.
[[nodiscard]] bool DeleteKeyTree(const std::string& path);

// Changes of the store's keys, made together by Apply in the order given,
// all or none, in one rewrite of the registry file: a saved account costs
// one rewrite, not one per value. Paths are below HKEY_LOCAL_MACHINE, as
// RRegKey::Open takes them. Each change has the effect of the RRegKey call
// of the same name on a key of that path.
class RRegChanges {
 public:
  // The key, with every missing key above it.
  void CreateKey(const std::string& path);
  // A REG_SZ value of an existing key (or one created before in the batch).
  void Write(const std::string& path, std::string_view name, std::string_view text);
  // A value already absent counts as deleted.
  void Delete(const std::string& path, std::string_view name);
  // The key with every key below it; a missing key counts as deleted.
  void DeleteTree(const std::string& path);

  // False, with nothing changed, when a change was refused (a name, text or
  // path holding a zero, an empty path, a value of a missing key) or the
  // write failed. Nothing to change is no failure.
  [[nodiscard]] bool Apply() const;

 private:
  void Add(plat::RegistryChange change);

  std::vector<plat::RegistryChange> changes_;
  bool refused_ = false;
};
