// The settings file seen key by key, with the rules every section follows:
// fixed read buffers, switches, numbered lists and writes that say whether
// they stuck.
//
// RIniFile holds the file's path and calls the profile-file functions,
// which keep the parsed file while it is unchanged; a numbered list is read
// from one version of the file, with one look at the file. RIniChanges
// gathers the writes of one operation, so that an account's section or a
// renumbered list of thousands of entries costs one rewrite of the file,
// not one per key. Over a plat::ProfileStore (the daemon's hub) a write
// takes effect for every read at once and reaches the disk from the
// store's writer thread: nobody waits for the rewrite of a large file but
// who asks to (Flush, and the store's completions). RIniFile also keeps
// the index of the numbered account lists (Names), brought up to date
// with each write instead of being read again.
// Used on the server thread; the file may be written by other programs
// between two calls.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_store.h"
#include "server/settings/ini_name_index.h"

// Read-buffer sizes (one more than the longest value seen).
inline constexpr std::size_t kShortValue = 24;  // switches, numbers, words
inline constexpr std::size_t kLongValue = 2048; // texts, paths, list entries

// Writes to be made together by RIniFile::Apply, in the order given, all or
// none. Each has the effect it would have as a write of its own.
class RIniChanges {
 public:
  void Write(std::string_view section, std::string_view key, std::string_view value);
  void Delete(std::string_view section, std::string_view key);
  void DeleteSection(std::string_view section);
  // "1" or "0" when the value differs from the default, else the key goes.
  void WriteSwitch(std::string_view section, std::string_view key, bool value, bool def);
  // The value, or the key deleted when keep is false.
  void WriteOrDelete(std::string_view section, std::string_view key, std::string_view value, bool keep);
  // Writes the entries from Name1 without gaps, deleting nothing first.
  // Empty entries are left out: written, they would end the list on the
  // next read and hide every later entry.
  void WriteList(std::string_view section, std::string_view name, const std::vector<std::string>& entries);

  const std::vector<plat::ProfileChange>& list() const { return changes_; }

 private:
  std::vector<plat::ProfileChange> changes_;
};

class RIniFile {
 public:
  // An empty path stands for "no settings file": reads give their defaults
  // and writes fail. Each write is on disk when it returns.
  explicit RIniFile(std::string path) : path_(std::move(path)) {}
  // Reads and writes through store, which outlives this object.
  explicit RIniFile(plat::ProfileStore& store) : path_(store.file()), store_(&store) {}

  const std::string& Path() const { return path_; }
  // The store writes go through; null when each write is made at once.
  plat::ProfileStore* store() const { return store_; }
  // Waits until every write made so far is on disk; false when one failed.
  // Over a store, runs nothing of the store's callbacks meanwhile
  // (ProfileStore::WaitWritten).
  [[nodiscard]] bool Flush() const { return store_ == nullptr || store_->WaitWritten(); }

  // The index of the numbered list name (User, Group) of section in the
  // file's current version; valid until the next call.
  const RIniNameIndex& Names(std::string_view section, std::string_view name, std::size_t size) const {
    return names_.Of(Current(), section, name, size);
  }

  // The value, or def when the key is missing; cut to size - 1 characters.
  std::string Read(std::string_view section, std::string_view key, std::string_view def,
                   std::size_t size) const;
  // Whether the section holds the key, with any value, empty included.
  bool Has(std::string_view section, std::string_view key) const;
  // A switch read as a short word by the true-default / false-default rule.
  bool ReadSwitch(std::string_view section, std::string_view key, bool def) const;
  // Name1, Name2 ... up to the first missing or empty key, as stored, all
  // from one version of the file.
  std::vector<std::string> ReadList(std::string_view section, std::string_view name,
                                    std::size_t size) const;

  // The file's current version, for many reads that must see one version
  // and should cost one look at the file; empty without a settings file.
  plat::ProfileText Current() const;
  // Read and ReadList over one version.
  static std::string Read(const plat::ProfileText& text, std::string_view section, std::string_view key,
                          std::string_view def, std::size_t size);
  static std::vector<std::string> ReadList(const plat::ProfileText& text, std::string_view section,
                                           std::string_view name, std::size_t size);

  // Makes the changes in one rewrite of the file; false, with the file as
  // it was, when one was refused or the write failed. Nothing to change is
  // no failure. Over a store: false when one was refused or the store
  // takes no changes (its file cannot be written); whether the rewrite
  // failed, the store tells later.
  [[nodiscard]] bool Apply(const RIniChanges& changes) const;
  // Deletes Name1 ... up to the first missing or empty key unless the new
  // entries overwrite it, and writes the entries from Name1 without gaps.
  void RewriteList(RIniChanges& changes, std::string_view section, std::string_view name,
                   const std::vector<std::string>& entries) const;

  // Single changes, each made by a rewrite of its own.
  [[nodiscard]] bool Write(std::string_view section, std::string_view key,
                           std::string_view value) const;
  [[nodiscard]] bool Delete(std::string_view section, std::string_view key) const;
  [[nodiscard]] bool DeleteSection(std::string_view section) const;
  // "1" or "0" when the value differs from the default, else the key goes.
  [[nodiscard]] bool WriteSwitch(std::string_view section, std::string_view key, bool value,
                                 bool def) const;
  // The value, or the key deleted when keep is false.
  [[nodiscard]] bool WriteOrDelete(std::string_view section, std::string_view key,
                                   std::string_view value, bool keep) const;
  [[nodiscard]] bool RewriteList(std::string_view section, std::string_view name,
                                 const std::vector<std::string>& entries) const;

  // Sets a key that holds a secret unless keep accepts what it holds now
  // (nothing when it is missing), deciding and writing under the writers'
  // lock, on disk when it returns (also over a store). *written tells
  // whether the key was set. False when the write failed (also without a
  // file).
  [[nodiscard]] bool WriteSecretUnless(std::string_view section, std::string_view key, std::string_view value,
                                       const std::function<bool(const std::optional<std::string>&)>& keep,
                                       bool* written) const;
  [[nodiscard]] bool WriteList(std::string_view section, std::string_view name,
                               const std::vector<std::string>& entries) const;

 private:
  std::string path_;
  plat::ProfileStore* store_ = nullptr;
  mutable RIniNameIndexes names_;
};

// "Name" followed by a number, the form of every numbered key.
std::string NumberedKey(std::string_view name, long number);
