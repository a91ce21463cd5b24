#include "server/settings/reg_key.h"

#include <cstring>

#include "server/settings/ini_file.h"

namespace {

// Enough for any tree the store builds; a deeper one is left, not looped on.
constexpr int kMaxTreeDepth = 16;
constexpr int kMaxSubkeysPerKey = 1000000;

// The name as the registry calls take it; nothing when it holds a zero.
std::optional<std::string> CName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

std::string NulTerminated(std::string_view text) {
  std::string s(text);
  s.push_back('\0');
  return s;
}

std::string TextOf(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(text, '\0', size);
  return std::string(text, zero != nullptr ? static_cast<const char*>(zero) - text : size);
}

bool DeleteTreeBelow(plat::HKEY parent, const std::string& subkey, int depth) {
  plat::HKEY key = 0;
  plat::LONG rc = plat::RegOpenKeyEx(parent, subkey.c_str(), plat::KEY_ALL_ACCESS, &key);
  if (rc == plat::ERROR_FILE_NOT_FOUND) return true;
  if (rc != plat::ERROR_SUCCESS) return false;
  bool ok = depth < kMaxTreeDepth;
  for (int i = 0; ok && i < kMaxSubkeysPerKey; ++i) {
    char name[plat::kMaxKeyNameLength + 1];
    plat::DWORD size = sizeof name;
    rc = plat::RegEnumKeyEx(key, 0, name, &size);
    if (rc == plat::ERROR_NO_MORE_ITEMS) break;
    ok = rc == plat::ERROR_SUCCESS && DeleteTreeBelow(key, name, depth + 1);
  }
  plat::RegCloseKey(key);
  if (!ok) return false;
  rc = plat::RegDeleteKey(parent, subkey.c_str());
  return rc == plat::ERROR_SUCCESS || rc == plat::ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::string RegDomainPath(int domainId, std::string_view below) {
  std::string path = std::string(kRegDomainsKey) + "\\" + std::to_string(domainId);
  if (!below.empty()) path += "\\" + std::string(below);
  return path;
}

RRegKey RRegKey::Open(const std::string& path, plat::REGSAM access) {
  plat::HKEY key = 0;
  // An empty path would open the root itself.
  if (path.empty() || path.find('\0') != std::string::npos) return None();
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), access, &key) != plat::ERROR_SUCCESS) key = 0;
  return RRegKey(key);
}

RRegKey RRegKey::Create(const std::string& path) {
  plat::HKEY key = 0;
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

std::optional<std::string> RRegKey::ReadString(std::string_view name, std::size_t size) const {
  std::optional<std::string> n = CName(name);
  if (key_ == 0 || !n) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  plat::DWORD type = 0;
  auto length = static_cast<plat::DWORD>(size);
  if (plat::RegQueryValueEx(key_, n->c_str(), &type, data.data(), &length) != plat::ERROR_SUCCESS ||
      type != plat::REG_SZ) {
    return std::nullopt;
  }
  std::string text = TextOf(data.data(), length);
  // The text and its zero must both fit, as they must in a C buffer.
  if (text.size() + 1 > size) return std::nullopt;
  return text;
}

std::string RRegKey::Read(std::string_view name, std::string_view def, std::size_t size) const {
  std::optional<std::string> text = ReadString(name, size);
  return text ? *text : std::string(def);
}

bool RRegKey::ReadSwitch(std::string_view name, bool def) const {
  std::optional<std::string> text = ReadString(name, kRegValueSize);
  return text ? (!text->empty() && text->front() == '1') : def;
}

std::vector<std::string> RRegKey::ReadList(std::string_view name, std::size_t size) const {
  std::vector<std::string> entries;
  if (key_ == 0) return entries;
  // Bounded only against a tree that never ends; each entry is a value.
  for (long n = 1; n < 1000000; ++n) {
    std::optional<std::string> value = ReadString(NumberedKey(name, n), size);
    if (!value || value->empty()) break;
    entries.push_back(std::move(*value));
  }
  return entries;
}

bool RRegKey::HasString(std::string_view name) const {
  std::optional<std::string> n = CName(name);
  if (key_ == 0 || !n) return false;
  plat::DWORD type = 0;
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
    if (plat::RegEnumValue(key_, index, name, &nameSize, &type, data, &dataSize) != plat::ERROR_SUCCESS) break;
    entries.push_back(Entry{std::string(name, nameSize), TextOf(data, dataSize), type, dataSize});
  }
  return entries;
}

bool RRegKey::Write(std::string_view name, std::string_view text) const {
  std::optional<std::string> n = CName(name);
  if (key_ == 0 || !n) return false;
  const std::string data = NulTerminated(text);
  return plat::RegSetValueEx(key_, n->c_str(), plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(data.data()),
                             static_cast<plat::DWORD>(data.size())) == plat::ERROR_SUCCESS;
}

bool RRegKey::Delete(std::string_view name) const {
  std::optional<std::string> n = CName(name);
  if (key_ == 0 || !n) return false;
  plat::LONG rc = plat::RegDeleteValue(key_, n->c_str());
  return rc == plat::ERROR_SUCCESS || rc == plat::ERROR_FILE_NOT_FOUND;
}

bool RRegKey::WriteOrDelete(std::string_view name, std::string_view text, bool keep) const {
  return keep ? Write(name, text) : Delete(name);
}

bool RRegKey::WriteSwitch(std::string_view name, bool value, bool def) const {
  return WriteOrDelete(name, value ? "1" : "0", value != def);
}

bool RRegKey::WriteList(std::string_view name, const std::vector<std::string>& entries) const {
  bool ok = key_ != 0;
  long n = 0;
  for (const std::string& entry : entries) {
    if (!entry.empty()) ok = Write(NumberedKey(name, ++n), entry) && ok;
  }
  return ok;
}

bool RRegKey::RewriteList(std::string_view name, const std::vector<std::string>& entries) const {
  std::size_t stored = ReadList(name).size();
  bool ok = WriteList(name, entries);
  std::size_t written = 0;
  for (const std::string& entry : entries) written += entry.empty() ? 0 : 1;
  // Values the new list overwrote need no delete; only the ones above it go.
  for (std::size_t n = written + 1; n <= stored; ++n) ok = Delete(NumberedKey(name, static_cast<long>(n))) && ok;
  return ok;
}

bool RegDeleteTree(const std::string& path) {
  if (path.empty()) return false;
  return DeleteTreeBelow(plat::HKEY_LOCAL_MACHINE, path, 0);
}
