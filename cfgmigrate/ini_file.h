// rlIniSection, rlIniFile: a settings file as the converter sees it.
//
// The same class serves both directions. The old file is only read: every
// read goes to one snapshot of the file, taken at the first read while no
// other program holds it locked, so the readers see one consistent file and
// a large file is not read again for each key. The new file is built in
// memory section by section (AddSection) and written in one step (Write).
//
// Reads follow the profile-file rules of the platform (profile.h): sections
// and keys without regard to case, the first of two equal names wins, a
// value cut to kValueBuffer - 1 characters, the key names of one section cut
// to kKeyListBuffer bytes. Owned by the conversion for one call; the status
// window outlives it. One thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "cfgmigrate/status_window.h"
#include "cfgmigrate/string_list.h"
#include "platform/profile.h"
#include "platform/trusted_file.h"

// Why the last file call failed, for the error box: the system's sentence,
// and for a symbolic link at a name the converter writes, what to do.
std::string LastFileErrorText();

class rlIniSection {
 public:
  explicit rlIniSection(std::string name) : name_(std::move(name)) {}
  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  void SetValue(std::string_view key, std::string_view value) { lines_.SetValue(key, value); }
  int Count() const { return lines_.Count(); }
  const rlStringList& Lines() const { return lines_; }

 private:
  std::string name_;
  rlStringList lines_;
};

class rlIniFile {
 public:
  static constexpr std::uint32_t kValueBuffer = 2048;
  static constexpr std::uint32_t kKeyListBuffer = 16384;
  // An old file this large is refused rather than read into memory.
  static constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 31;

  explicit rlIniFile(rlStatusWindow& status) : status_(status) {}
  ~rlIniFile();
  rlIniFile(const rlIniFile&) = delete;
  rlIniFile& operator=(const rlIniFile&) = delete;

  void SetFileName(std::string path);
  const std::string& FileName() const { return path_; }

  // The value, or def when the file, section or key is missing.
  std::string ReadKey(std::string_view section, std::string_view key, std::string_view def);
  // The key names of the section in file order (cleared first).
  void ReadKeyNames(std::string_view section, rlStringList& names);
  // Appends key=value for each key of the section with a non-empty value, in
  // file order; a cancel leaves list empty.
  void ReadSection(std::string_view section, rlStringList& list);
  // The name of every line that is a bracketed section header, in file
  // order; a NUL ends the walk. False (FailureText tells why) when the file
  // cannot be read or is empty. A cancel leaves names empty.
  bool ReadSectionNames(rlStringList& names);
  // Why the snapshot could not be taken (empty when it was).
  const std::string& FailureText() const { return failure_; }

  // Adds key=value to the section of that name (found without regard to
  // case, else appended). An empty key or value adds no line, but the
  // section exists from then on.
  void AddSection(std::string_view section, std::string_view key, std::string_view value);
  const std::list<rlIniSection>& Sections() const { return sections_; }
  // Writes the sections that have a name and lines over the file at the
  // path in one step, each as "[name]" and its lines, every line ended by
  // CR LF, nothing between sections (the layout of the NT family): 1 written, 0
  // failed (FailureText tells why; the file is then as it was), -1 cancelled
  // (nothing written).
  int Write();
  // Write replaces a file of this account too and hands a new file to it
  // (plat::ReplaceFileWhole); kNoOtherOwner, the default, for none.
  void SetWriteOwner(uid_t owner) { writeOwner_ = owner; }

 private:
  // The snapshot, or null when the file cannot be read.
  const plat::ProfileText* Snapshot();

  rlStatusWindow& status_;
  std::string path_;
  uid_t writeOwner_ = plat::kNoOtherOwner;
  bool loaded_ = false;
  std::unique_ptr<plat::ProfileText> snapshot_;
  std::string failure_;

  std::list<rlIniSection> sections_;
  std::unordered_map<std::string, rlIniSection*> byName_;  // upper-cased name
};
