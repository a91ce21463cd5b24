/*
 * Adds the counters' texts to the Perflib lists, records under the Performance key the index
 * ranges they took, and later uses that record to take them out again. Install reads Perflib's
 * last indexes, places the texts just after them and writes the resulting ranges to both keys.
 * Uninstall reads both keys back and changes nothing until the two agree. The read for the open
 * entry needs just the two first indexes, from which the other indexes follow in steps of two.
 */
#include "perfcount/counter_install.h"


#include "perfcount/perflib_texts.h"

namespace perfcount {
namespace {

using plat::DWORD;
using plat::ERROR_SUCCESS;
using plat::HKEY;
using plat::LONG;

constexpr std::uint32_t kLowestLastIndex = 1000;
constexpr std::uint32_t kIndexStep = 2;

// An open key, closed when this goes.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_ != 0) plat::RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  LONG Open(const char* path, plat::REGSAM access) {
    return plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path, access, &key_);
  }
  LONG Create(const char* path, plat::REGSAM access) {
    return plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, path, access, &key_, nullptr);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = 0;
};

// Stores into *value only on success, so a caller's default survives a failed read. A value of
// another type or length gives ERROR_INVALID_DATA rather than a number made from part of it.
LONG ReadDword(HKEY key, const char* name, std::uint32_t* value) {
  DWORD type = 0;
  // Goes in as the room in bytes and comes back as the stored length, which is why it is checked
  // after the call.
  DWORD size = sizeof *value;
  std::uint8_t bytes[4] = {};
  LONG rc = plat::RegQueryValueEx(key, name, &type, bytes, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != plat::REG_DWORD || size != sizeof bytes) return ERROR_INVALID_DATA;
  *value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return ERROR_SUCCESS;
}

LONG WriteDword(HKEY key, const char* name, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  return plat::RegSetValueEx(key, name, plat::REG_DWORD, bytes, sizeof bytes);
}

// The length counts the closing NUL, which REG_SZ data is expected to carry: a text of 4
// characters is stored as 5 bytes.
LONG WriteText(HKEY key, const char* name, const std::string& text) {
  return plat::RegSetValueEx(key, name, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1));
}

struct ServiceIndexes {
  std::uint32_t firstCounter = 0, firstHelp = 0, lastCounter = 0, lastHelp = 0;
};

// Stops at the first value that is missing or malformed, so on success all four indexes were
// really stored; the zeros in ServiceIndexes never stand in for one.
LONG ReadServiceIndexes(HKEY key, ServiceIndexes* s) {
  const struct {
    const char* name;
    std::uint32_t* value;
  } fields[] = {{"First Counter", &s->firstCounter},
                {"First Help", &s->firstHelp},
                {"Last Counter", &s->lastCounter},
                {"Last Help", &s->lastHelp}};
  for (const auto& f : fields) {
    if (LONG rc = ReadDword(key, f.name, f.value); rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// The indexes an install wrote, unchanged since and consistent with what
// Perflib records; anything else is not ours to undo.
bool Undoable(const ServiceIndexes& s, std::uint32_t perflibLastCounter,
              std::uint32_t perflibLastHelp) {
  // With 1848 to 1892 for names and 1849 to 1893 for help, both ranges span 44 and pass. Perflib's
  // last indexes may be higher, since other counters can be registered later, but not lower. The
  // two "less than" tests come first, so the subtractions at the end cannot wrap.
  return s.firstCounter < s.lastCounter && s.firstHelp < s.lastHelp &&
         perflibLastCounter >= s.lastCounter && perflibLastHelp >= s.lastHelp &&
         s.firstCounter != 0 && s.firstHelp != 0 && s.lastCounter != 0 && s.lastHelp != 0 &&
         s.lastCounter - s.firstCounter == s.lastHelp - s.firstHelp;
}

}  // namespace

LONG InstallCounterTexts(const std::string& libraryPath) {
  OpenKey perflib;
  if (LONG rc = perflib.Open(kPerflibKey, plat::KEY_QUERY_VALUE | plat::KEY_SET_VALUE); rc != 0)
    return rc;
  std::uint32_t lastHelp = 0, lastCounter = 0;
  if (LONG rc = ReadDword(perflib.get(), "Last Help", &lastHelp); rc != 0) return rc;
  if (LONG rc = ReadDword(perflib.get(), "Last Counter", &lastCounter); rc != 0) return rc;
  if (lastCounter < kLowestLastIndex || lastHelp < kLowestLastIndex) return ERROR_INVALID_DATA;

  // Created before the Perflib lists are touched: if this key cannot be had, the install ends with
  // those lists as they were.
  OpenKey performance;
  if (LONG rc = performance.Create(kPerformanceKey, plat::KEY_ALL_ACCESS); rc != 0) return rc;
  // Taken now because AddPerflibTexts overwrites lastCounter and lastHelp with the new last
  // indexes. A Last Counter of 1846 gives 1848 here and 1892 after the call, as 23 texts take 23
  // indexes two apart.
  const std::uint32_t firstCounter = lastCounter + kIndexStep;
  const std::uint32_t firstHelp = lastHelp + kIndexStep;
  if (LONG rc = AddPerflibTexts(perflib.get(), firstCounter, firstHelp, &lastCounter, &lastHelp);
      rc != ERROR_SUCCESS)
    return rc;
  // Moved on only after the texts are written, so Perflib's last indexes do not announce entries
  // that failed to go in.
  if (LONG rc = WriteDword(perflib.get(), "Last Counter", lastCounter); rc != 0) return rc;
  if (LONG rc = WriteDword(perflib.get(), "Last Help", lastHelp); rc != 0) return rc;

  const HKEY key = performance.get();
  // From here each write runs only if the one before succeeded, and the first error is what the
  // caller gets.
  LONG rc = WriteText(key, "Library", libraryPath);
  if (rc == ERROR_SUCCESS) rc = WriteText(key, "Open", "OpenVeltoPerfData");
  if (rc == ERROR_SUCCESS) rc = WriteText(key, "Collect", "CollectVeltoPerfData");
  if (rc == ERROR_SUCCESS) rc = WriteText(key, "Close", "CloseVeltoPerfData");
  // These four are the record that uninstall depends on: it refuses to go on if one is missing or
  // if they disagree with Perflib's.
  if (rc == ERROR_SUCCESS) rc = WriteDword(key, "First Counter", firstCounter);
  if (rc == ERROR_SUCCESS) rc = WriteDword(key, "First Help", firstHelp);
  if (rc == ERROR_SUCCESS) rc = WriteDword(key, "Last Counter", lastCounter);
  if (rc == ERROR_SUCCESS) rc = WriteDword(key, "Last Help", lastHelp);
  return rc;
}

LONG UninstallCounterTexts() {
  std::uint32_t perflibLastCounter = 0, perflibLastHelp = 0;
  ServiceIndexes service;
  {
    // The inner block closes both keys before the deletions below, so no handle of this function
    // is still open on the Performance key when it is deleted.
    OpenKey perflib;
    if (LONG rc = perflib.Open(kPerflibKey, plat::KEY_QUERY_VALUE | plat::KEY_SET_VALUE); rc != 0)
      return rc;
    if (LONG rc = ReadDword(perflib.get(), "Last Counter", &perflibLastCounter); rc != 0) return rc;
    if (LONG rc = ReadDword(perflib.get(), "Last Help", &perflibLastHelp); rc != 0) return rc;
    OpenKey performance;
    if (LONG rc = performance.Open(kPerformanceKey, plat::KEY_QUERY_VALUE); rc != 0) return rc;
    if (LONG rc = ReadServiceIndexes(performance.get(), &service); rc != 0) return rc;
    if (!Undoable(service, perflibLastCounter, perflibLastHelp)) return ERROR_INVALID_DATA;

    // A range that is no longer in the list counts as removed. If the names went but the help
    // texts failed, a second uninstall therefore passes this step and tries the help texts again.
    if (LONG rc = RemovePerflibTexts(perflib.get(), TextKind::kNames, service.firstCounter,
                                     service.lastCounter);
        rc != ERROR_SUCCESS)
      return rc;
    if (LONG rc = RemovePerflibTexts(perflib.get(), TextKind::kHelp, service.firstHelp,
                                     service.lastHelp);
        rc != ERROR_SUCCESS)
      return rc;
    // Only the last texts registered give their indexes back.
    if (service.lastCounter == perflibLastCounter) {
      // Reverses the step install added: a first index of 1848 puts Last Counter back to 1846.
      if (LONG rc = WriteDword(perflib.get(), "Last Counter", service.firstCounter - kIndexStep);
          rc != ERROR_SUCCESS)
        return rc;
      if (LONG rc = WriteDword(perflib.get(), "Last Help", service.firstHelp - kIndexStep);
          rc != ERROR_SUCCESS)
        return rc;
    }
  }
  // The subkey goes first because RegDeleteKey does not delete a key that still has subkeys.
  if (LONG rc = plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kPerformanceKey); rc != 0) return rc;
  return plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kServiceKey);
}

// Only a failure to open the key is reported. With the key open the result is success, even if
// both indexes come out as 0.
LONG ReadRegisteredIndexes(RegisteredIndexes* indexes) {
  OpenKey performance;
  if (LONG rc = performance.Open(kPerformanceKey, plat::KEY_READ); rc != 0) return rc;
  // Missing values count as 0.
  *indexes = RegisteredIndexes{};
  // A value of the wrong type or length is treated like a missing one.
  if (ReadDword(performance.get(), "First Counter", &indexes->firstCounter) != ERROR_SUCCESS)
    indexes->firstCounter = 0;
  if (ReadDword(performance.get(), "First Help", &indexes->firstHelp) != ERROR_SUCCESS)
    indexes->firstHelp = 0;
  return ERROR_SUCCESS;
}

}  // namespace perfcount
