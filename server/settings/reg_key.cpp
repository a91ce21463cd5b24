/*
 * Wraps registry access in an object that owns its key handle and closes it when destroyed. A
 * failed open or create leaves a zero handle, with which reads return defaults or nothing and
 * writes return false, so callers may chain calls without a check. Numbered lists are built from
 * single values and end at the first empty one. A separate class collects changes in order and
 * passes them on in one call, or refuses them all.
 */
#include "server/settings/reg_key.h"

#include <cstring>

#include "server/runtime/registry_utils.h"
#include "server/settings/ini_file.h"
#include "server/settings/ini_values.h"

namespace {

// The name as the registry calls take it; nothing when it holds a zero.
std::optional<std::string> CName(std::string_view name) {
  // The registry calls take C strings and stop at the first zero, so such a name would reach a
  // different, shorter one.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// Stored text need not end in a zero, so the search is bounded by the data size and without a zero
// all bytes are kept. Five bytes "ab", zero, "cd" give "ab".
std::string TextOf(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(text, '\0', size);
  return std::string(text, zero != nullptr ? static_cast<const char*>(zero) - text : size);
}

}  // namespace

// An empty lower part gives the domain's own key, the root of everything stored for it;
// "DomainSettings" for ID 7 adds "\7\DomainSettings" to the Domains key.
std::string RegDomainPath(int domainId, std::string_view below) {
  std::string path = std::string(kRegDomainsKey) + "\\" + std::to_string(domainId);
  if (!below.empty()) path += "\\" + std::string(below);
  return path;
}

RRegKey RRegKey::Open(const std::string& path, plat::REGSAM access) {
  plat::HKEY key = 0;
  // An empty path would open the root itself.
  if (path.empty() || path.find('\0') != std::string::npos) return None();
  // The handle is set back to zero on failure, so the destructor closes only a handle that was
  // really opened.
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), access, &key) != plat::ERROR_SUCCESS) key = 0;
  return RRegKey(key);
}

RRegKey RRegKey::Create(const std::string& path) {
  plat::HKEY key = 0;
  // A zero inside the path would end it early and create a key at the shorter path.
  if (path.empty() || path.find('\0') != std::string::npos) return None();
  if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_ALL_ACCESS, &key, nullptr) !=
      plat::ERROR_SUCCESS) {
    key = 0;
  }
  return RRegKey(key);
}

RRegKey::~RRegKey() {
  if (key_ != 0) plat::RegCloseKey(key_);
}

// The size includes the terminating zero, so a text must be shorter than it; one that does not fit
// gives the default. A name with a zero in it is passed on with handle 0, which also leads to the
// default.
std::string RRegKey::Read(std::string_view name, std::string_view def, std::size_t size) const {
  std::optional<std::string> n = CName(name);
  const std::string d(def);
  return ini_values::ReadIntoBuffer(size, [&](char* out, std::size_t room) {
    ::RegReadString(n ? key_ : 0, n ? n->c_str() : "", d.c_str(), out, room);
    return std::strlen(out);
  });
}

// The default takes the same way as stored text, as "1" or "0", so a single test decides both.
bool RRegKey::ReadSwitch(std::string_view name, bool def) const {
  return Read(name, def ? "1" : "0").starts_with('1');
}

std::vector<std::string> RRegKey::ReadList(std::string_view name, std::size_t size) const {
  std::vector<std::string> entries;
  if (key_ == 0) return entries;
  // Bounded only against a tree that never ends; each entry is a value.
  for (long n = 1; n < 1000000; ++n) {
    // An absent value, an empty one and one too long for the buffer all read as empty here, and
    // each ends the list.
    std::string value = Read(NumberedKey(name, n), "", size);
    if (value.empty()) break;
    entries.push_back(std::move(value));
  }
  return entries;
}

bool RRegKey::HasString(std::string_view name) const {
  std::optional<std::string> n = CName(name);
  if (key_ == 0 || !n) return false;
  plat::DWORD type = 0;
  // Null data and size ask for the type alone. A value of another type counts as absent, in line
  // with Read.
  return plat::RegQueryValueEx(key_, n->c_str(), &type, nullptr, nullptr) == plat::ERROR_SUCCESS &&
         type == plat::REG_SZ;
}

std::vector<RRegKey::Entry> RRegKey::Values() const {
  std::vector<Entry> entries;
  if (key_ == 0) return entries;
  for (plat::DWORD index = 0; index < 1000000; ++index) {
    // Sizes set again before every call: the call overwrites them.
    char name[kRegEnumNameSize];
    std::uint8_t data[kRegEnumDataSize];
    plat::DWORD nameSize = sizeof name;
    plat::DWORD dataSize = sizeof data;
    plat::DWORD type = 0;
    // Any failure ends the scan, whether the values have run out or a name or its data exceeds the
    // fixed buffers. Values after an oversized one are therefore not returned.
    if (plat::RegEnumValue(key_, index, name, &nameSize, &type, data, &dataSize) != plat::ERROR_SUCCESS) break;
    // The raw size is kept beside the shortened text, so a caller can tell a value without data
    // from an empty string.
    entries.push_back(Entry{std::string(name, nameSize), TextOf(data, dataSize), type, dataSize});
  }
  return entries;
}

std::vector<std::string> RRegKey::ValueNames() const {
  std::vector<std::string> names;
  if (key_ == 0) return names;
  // Has room for the longest name the registry allows, and no data is asked for, so large values
  // do not end this listing as they do in Values.
  std::vector<char> name(plat::kMaxValueNameLength + 1);
  for (plat::DWORD index = 0; index < 1000000; ++index) {
    auto size = static_cast<plat::DWORD>(name.size());
    if (plat::RegEnumValue(key_, index, name.data(), &size, nullptr, nullptr, nullptr) != plat::ERROR_SUCCESS) break;
    names.emplace_back(name.data(), size);
  }
  return names;
}

bool RRegKey::Write(std::string_view name, std::string_view text) const {
  std::optional<std::string> n = CName(name);
  // A text with a zero in it would be stored cut short.
  std::optional<std::string> t = CName(text);
  return key_ != 0 && n && t && ::RegWriteString(key_, n->c_str(), t->c_str()) == plat::ERROR_SUCCESS;
}

bool RRegKey::Delete(std::string_view name) const {
  std::optional<std::string> n = CName(name);
  // A null text makes RegWriteString delete the value.
  return key_ != 0 && n && ::RegWriteString(key_, n->c_str(), nullptr) == plat::ERROR_SUCCESS;
}

bool RRegKey::WriteOrDelete(std::string_view name, std::string_view text, bool keep) const {
  return keep ? Write(name, text) : Delete(name);
}

bool RRegKey::WriteSwitch(std::string_view name, bool value, bool def) const {
  // A switch equal to its default is deleted, so a reader has to pass the same default to get it
  // back.
  return WriteOrDelete(name, value ? "1" : "0", value != def);
}

bool RRegKey::WriteList(std::string_view name, const std::vector<std::string>& entries) const {
  bool ok = key_ != 0;
  long n = 0;
  for (const std::string& entry : entries) {
    // The number goes up only for entries that are written, because a gap would end the list when
    // read: "x", "", "y" are stored as 1 and 2.
    if (!entry.empty()) ok = Write(NumberedKey(name, ++n), entry) && ok;
  }
  return ok;
}

bool RRegKey::RewriteList(std::string_view name, const std::vector<std::string>& entries) const {
  // Old entries beyond the new count have to go, or they would be read as part of the new list.
  // With five stored and two written, numbers 3 to 5 are deleted.
  std::size_t stored = ReadList(name).size();
  bool ok = WriteList(name, entries);
  std::size_t written = 0;
  for (const std::string& entry : entries) written += entry.empty() ? 0 : 1;
  // Values the new list overwrote need no delete; only the ones above it go.
  for (std::size_t n = written + 1; n <= stored; ++n) ok = Delete(NumberedKey(name, static_cast<long>(n))) && ok;
  return ok;
}

bool DeleteKeyTree(const std::string& path) {
  // An empty path would name the root key itself, and a zero would shorten the path to some other
  // tree.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  plat::LONG rc = ::RegDeleteTree(plat::HKEY_LOCAL_MACHINE, path.c_str());
  // A tree that is already gone counts as deleted, so a delete can be repeated.
  return rc == plat::ERROR_SUCCESS || rc == plat::ERROR_FILE_NOT_FOUND;
}

// A refusal stays set and is not reported here; it shows only when Apply returns false.
void RRegChanges::Add(plat::RegistryChange change) {
  // An empty path would name the root itself, which the store never writes.
  if (change.path.empty()) refused_ = true;
  changes_.push_back(std::move(change));
}

void RRegChanges::CreateKey(const std::string& path) {
  Add({plat::RegistryChange::Kind::kCreateKey, path, {}, plat::REG_NONE, {}});
}

void RRegChanges::Write(const std::string& path, std::string_view name, std::string_view text) {
  // A text with a zero in it would be stored cut short.
  if (text.find('\0') != std::string_view::npos) refused_ = true;
  std::string data(text);
  // The registry counts a string's terminating zero as part of its data, so it is added to the
  // bytes by hand.
  data += '\0';
  Add({plat::RegistryChange::Kind::kSetValue, path, std::string(name), plat::REG_SZ, std::move(data)});
}

void RRegChanges::Delete(const std::string& path, std::string_view name) {
  Add({plat::RegistryChange::Kind::kDeleteValue, path, std::string(name), plat::REG_NONE, {}});
}

void RRegChanges::DeleteTree(const std::string& path) {
  Add({plat::RegistryChange::Kind::kDeleteKeyTree, path, {}, plat::REG_NONE, {}});
}

bool RRegChanges::Apply() const {
  // One refused change blocks the whole batch before the registry is touched, including the valid
  // changes around it. An empty batch succeeds without a call.
  if (refused_) return false;
  return changes_.empty() || plat::RegWriteChanges(changes_) == plat::ERROR_SUCCESS;
}
