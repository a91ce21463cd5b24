/*
 * Reads and changes a settings file made of sections and key=value lines. Reads use the store's
 * current text when there is a store, and the file's text otherwise. Changes are gathered in an
 * RIniChanges and go to the store or the file in one Apply; the secret write is the exception.
 * Lists are kept under numbered keys such as Link1 and Link2 and end at the first missing or empty
 * one, so the writing side numbers entries without gaps.
 */
#include "server/settings/ini_file.h"

#include "platform/profile.h"
#include "server/settings/ini_values.h"

std::string NumberedKey(std::string_view name, long number) {
  return std::string(name) + std::to_string(number);
}

std::string RIniFile::Read(std::string_view section, std::string_view key, std::string_view def,
                           std::size_t size) const {
  return Read(Current(), section, key, def, size);
}

std::string RIniFile::Read(const plat::ProfileText& text, std::string_view section, std::string_view key,
                           std::string_view def, std::size_t size) {
  // A string_view need not end in a zero, but GetString takes C strings.
  const std::string sec(section), k(key), d(def);
  return ini_values::ReadIntoBuffer(size, [&](char* out, std::size_t room) {
    return text.GetString(sec.c_str(), k.c_str(), d.c_str(), out, static_cast<std::uint32_t>(room));
  });
}

plat::ProfileText RIniFile::Current() const {
  if (store_ != nullptr) return store_->Current();
  // An empty path names no file: its text is empty.
  return plat::ProfileText::OfFile(path_.c_str());
}

bool RIniFile::Has(std::string_view section, std::string_view key) const {
  // No value holds a line end, so the default comes back only for a
  // missing key.
  constexpr std::string_view kAbsent = "\n";
  // Room for one character and the terminator is enough, since a longer value is cut but still
  // differs from the default. A key with an empty value counts as present.
  return Read(section, key, kAbsent, kAbsent.size() + 1) != kAbsent;
}

bool RIniFile::ReadSwitch(std::string_view section, std::string_view key, bool def) const {
  return ini_values::ReadSwitchText(Read(section, key, "", kShortValue), def);
}

std::vector<std::string> RIniFile::ReadList(std::string_view section, std::string_view name,
                                            std::size_t size) const {
  // One text serves the whole list, so a change made meanwhile cannot mix old and new entries.
  return ReadList(Current(), section, name, size);
}

std::vector<std::string> RIniFile::ReadList(const plat::ProfileText& text, std::string_view section,
                                            std::string_view name, std::size_t size) {
  std::vector<std::string> entries;
  // The list ends at the first empty key; the bound only guards against a
  // file that never ends (each entry needs a line of its own).
  for (long n = 1; n < 1000000; ++n) {
    std::string value = Read(text, section, NumberedKey(name, n), "", size);
    // An empty value ends the list just as a missing key does, so entries behind either are not
    // seen.
    if (value.empty()) break;
    entries.push_back(std::move(value));
  }
  return entries;
}

void RIniChanges::Write(std::string_view section, std::string_view key, std::string_view value) {
  changes_.push_back({std::string(section), std::string(key), std::string(value)});
}

void RIniChanges::Delete(std::string_view section, std::string_view key) {
  // A key without a value stands for a delete; DeleteSection leaves out the key as well.
  changes_.push_back({std::string(section), std::string(key), std::nullopt});
}

void RIniChanges::DeleteSection(std::string_view section) {
  changes_.push_back({std::string(section), std::nullopt, std::nullopt});
}

void RIniChanges::WriteSwitch(std::string_view section, std::string_view key, bool value, bool def) {
  WriteOrDelete(section, key, value ? "1" : "0", value != def);
}

void RIniChanges::WriteOrDelete(std::string_view section, std::string_view key, std::string_view value,
                                bool keep) {
  if (keep) {
    Write(section, key, value);
  } else {
    Delete(section, key);
  }
}

void RIniChanges::WriteList(std::string_view section, std::string_view name,
                            const std::vector<std::string>& entries) {
  long n = 0;
  for (const std::string& entry : entries) {
    // Empty entries are skipped without using up a number, since a gap would hide what follows:
    // VirPath entries {"a", "", "c"} become VirPath1=a and VirPath2=c.
    if (!entry.empty()) Write(section, NumberedKey(name, ++n), entry);
  }
}

bool RIniFile::Apply(const RIniChanges& changes) const {
  // An empty batch succeeds even without a path; a batch with changes fails without one.
  if (changes.list().empty()) return true;
  if (path_.empty()) return false;
  if (store_ == nullptr) return plat::WritePrivateProfileChanges(changes.list(), path_.c_str());
  // A refused batch returns here, so names_ takes in accepted changes only.
  if (!store_->Submit(changes.list())) return false;
  // The lists' index follows the change instead of being read again.
  names_.Update(store_->Current(), changes.list());
  return true;
}

void RIniFile::RewriteList(RIniChanges& changes, std::string_view section, std::string_view name,
                           const std::vector<std::string>& entries) const {
  // Counts the entries stored now; changes to the same list already waiting in this batch are not
  // seen.
  std::size_t stored = ReadList(section, name, kLongValue).size();
  changes.WriteList(section, name, entries);
  // Keys the new list overwrote need no delete; only the ones above it go.
  std::size_t written = 0;
  for (const std::string& entry : entries) written += entry.empty() ? 0 : 1;
  // With three entries stored and two written, key 3 is deleted. Keys behind a gap were not
  // counted and stay.
  for (std::size_t n = written + 1; n <= stored; ++n) {
    changes.Delete(section, NumberedKey(name, static_cast<long>(n)));
  }
}

// The single changes below are batches of one, so that each rule lives in
// RIniChanges only.
bool RIniFile::Write(std::string_view section, std::string_view key, std::string_view value) const {
  RIniChanges changes;
  changes.Write(section, key, value);
  return Apply(changes);
}

bool RIniFile::WriteSecretUnless(std::string_view section, std::string_view key, std::string_view value,
                                 const std::function<bool(const std::optional<std::string>&)>& keep,
                                 bool* written) const {
  *written = false;
  if (path_.empty()) return false;
  const std::string sec(section), k(key), v(value);
  // Goes straight to the platform call instead of through Apply. The call asks whether to write,
  // so the answer of keep is turned round. The flag behind written, which must not be null, is
  // already false here, so it also has a value when the path is empty.
  return plat::WritePrivateProfileSecretIf(
      sec.c_str(), k.c_str(), v.c_str(), [&](const std::optional<std::string>& current) { return !keep(current); },
      path_.c_str(), written);
}

bool RIniFile::Delete(std::string_view section, std::string_view key) const {
  RIniChanges changes;
  changes.Delete(section, key);
  return Apply(changes);
}

bool RIniFile::DeleteSection(std::string_view section) const {
  RIniChanges changes;
  changes.DeleteSection(section);
  return Apply(changes);
}

bool RIniFile::WriteSwitch(std::string_view section, std::string_view key, bool value, bool def) const {
  RIniChanges changes;
  changes.WriteSwitch(section, key, value, def);
  return Apply(changes);
}

bool RIniFile::WriteOrDelete(std::string_view section, std::string_view key, std::string_view value,
                             bool keep) const {
  RIniChanges changes;
  changes.WriteOrDelete(section, key, value, keep);
  return Apply(changes);
}

bool RIniFile::RewriteList(std::string_view section, std::string_view name,
                           const std::vector<std::string>& entries) const {
  RIniChanges changes;
  // This also deletes the surplus keys of a longer old list, which WriteList below leaves in
  // place.
  RewriteList(changes, section, name, entries);
  return Apply(changes);
}

bool RIniFile::WriteList(std::string_view section, std::string_view name,
                         const std::vector<std::string>& entries) const {
  RIniChanges changes;
  changes.WriteList(section, name, entries);
  return Apply(changes);
}
