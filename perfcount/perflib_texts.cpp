/*
 * Edits the two Perflib lists, names and help, each a single multi-string value of alternating
 * index and text. Adding and removing follow the same path: open the language key, read the list
 * into a string, change the string, write it back whole. The string functions in the middle touch
 * no registry and work on the raw bytes, embedded NULs included. PerflibTexts sets the order of
 * the texts, and with it the index each one gets.
 */
#include "perfcount/perflib_texts.h"

#include "perfcount/perf_object.h"

namespace perfcount {
namespace {

constexpr char kLanguageKey[] = "009";
constexpr std::uint32_t kIndexStep = 2;

const char* ValueName(TextKind kind) { return kind == TextKind::kNames ? "Counter" : "Help"; }

// The digits with a NUL on both sides, so that only a complete string matches: looking for 848
// does not stop inside 1848.
std::string Entry(std::uint32_t index) {
  std::string pattern(1, '\0');
  pattern += std::to_string(index);
  pattern.push_back('\0');
  return pattern;
}

// A missing value reads as empty.
plat::LONG ReadValue(plat::HKEY key, const char* name, std::string* value) {
  plat::DWORD size = 0;
  plat::LONG rc = plat::RegQueryValueEx(key, name, nullptr, nullptr, &size);
  value->clear();
  if (rc == plat::ERROR_FILE_NOT_FOUND) return plat::ERROR_SUCCESS;
  if (rc != plat::ERROR_SUCCESS || size == 0) return rc;
  value->resize(size);
  rc = plat::RegQueryValueEx(key, name, nullptr, reinterpret_cast<std::uint8_t*>(value->data()),
                             &size);
  // The second call may report fewer bytes than the first; the string is cut to what was really
  // delivered.
  value->resize(size);
  return rc;
}

plat::LONG WriteValue(plat::HKEY key, const char* name, const std::string& value) {
  return plat::RegSetValueEx(key, name, plat::REG_MULTI_SZ,
                             reinterpret_cast<const std::uint8_t*>(value.data()),
                             static_cast<plat::DWORD>(value.size()));
}

// The language key of an open Perflib key, closed when this goes.
class LanguageKey {
 public:
  explicit LanguageKey(plat::HKEY perflib) {
    rc_ = plat::RegOpenKeyEx(perflib, kLanguageKey, plat::KEY_QUERY_VALUE | plat::KEY_SET_VALUE,
                             &key_);
  }
  ~LanguageKey() {
    if (rc_ == plat::ERROR_SUCCESS) plat::RegCloseKey(key_);
  }
  LanguageKey(const LanguageKey&) = delete;
  LanguageKey& operator=(const LanguageKey&) = delete;
  plat::LONG rc() const { return rc_; }
  plat::HKEY get() const { return key_; }

 private:
  plat::HKEY key_ = 0;
  plat::LONG rc_;
};

}  // namespace

// Object first, then the counters in table order, then the dummy: 23 texts. BuildObjectDefinition
// computes its indexes from these positions, so a text inserted elsewhere would shift the names of
// those after it.
std::vector<const char*> PerflibTexts(TextKind kind) {
  const bool names = kind == TextKind::kNames;
  std::vector<const char*> texts{names ? kObjectName : kObjectHelp};
  for (const CounterInfo& c : kCounters) texts.push_back(names ? c.name : c.help);
  texts.push_back(names ? kDummyName : kDummyHelp);
  return texts;
}

// Returns the index given to the last text. Starting at 1848, the 23 texts run to 1848 + 2 * 22 =
// 1892.
std::uint32_t AppendPerflibEntries(std::string& value, TextKind kind, std::uint32_t index) {
  // The new pairs go right after the last text's own NUL: closing NULs left
  // in between would end the list before them.
  const std::size_t end = value.find_last_not_of('\0');
  // An empty list, or one of NULs alone, becomes empty, and the new pairs then start it.
  value.resize(end == std::string::npos ? 0 : end + 1);
  if (!value.empty()) value.push_back('\0');
  for (const char* text : PerflibTexts(kind)) {
    value += std::to_string(index);
    value.push_back('\0');
    value += text;
    value.push_back('\0');
    index += kIndexStep;
  }
  // The extra NUL is the empty string that ends a multi-string list.
  value.push_back('\0');
  // The loop has already stepped past the last text, hence one step back.
  return index - kIndexStep;
}

std::size_t FindMultiSzEntry(const std::string& buffer, const std::string& pattern) {
  return buffer.find(pattern);
}

// Cuts out everything from the first index to the end of the last one's text, whatever the texts
// say. Taking 10 to 12 out of 2, A, 10, B, 12, C leaves 2, A with its closing NULs. On false the
// value is unchanged.
bool RemovePerflibEntries(std::string& value, std::uint32_t first, std::uint32_t last) {
  const std::size_t firstAt = FindMultiSzEntry(value, Entry(first));
  if (firstAt == std::string::npos) return false;
  const std::string lastPattern = Entry(last);
  const std::size_t lastAt = FindMultiSzEntry(value, lastPattern);
  if (lastAt == std::string::npos) return false;
  // The run starts at the first pair's digits and ends after the last
  // pair's text and its NUL.
  const std::size_t runStart = firstAt + 1;
  const std::size_t lastText = lastAt + lastPattern.size();
  const std::size_t textEnd = value.find('\0', lastText);
  const std::size_t runEnd = textEnd == std::string::npos ? value.size() : textEnd + 1;
  // Refuses a list in which the last index stands before the first; the length passed to erase
  // would otherwise wrap.
  if (runEnd <= runStart + std::to_string(first).size()) return false;
  value.erase(runStart, runEnd - runStart);
  return true;
}

// Both lists are read before either is written, so a failed read changes nothing. The new last
// indexes are set before the writes and count only if the result is success.
plat::LONG AddPerflibTexts(plat::HKEY perflib, std::uint32_t firstCounter, std::uint32_t firstHelp,
                           std::uint32_t* lastCounter, std::uint32_t* lastHelp) {
  LanguageKey language(perflib);
  if (language.rc() != plat::ERROR_SUCCESS) return language.rc();
  std::string names, help;
  if (plat::LONG rc = ReadValue(language.get(), ValueName(TextKind::kNames), &names); rc != 0)
    return rc;
  if (plat::LONG rc = ReadValue(language.get(), ValueName(TextKind::kHelp), &help); rc != 0)
    return rc;
  // Kept to put the names back if the help texts cannot be written.
  const std::string oldNames = names;
  *lastCounter = AppendPerflibEntries(names, TextKind::kNames, firstCounter);
  *lastHelp = AppendPerflibEntries(help, TextKind::kHelp, firstHelp);
  if (plat::LONG rc = WriteValue(language.get(), ValueName(TextKind::kNames), names); rc != 0)
    return rc;
  plat::LONG rc = WriteValue(language.get(), ValueName(TextKind::kHelp), help);
  if (rc != plat::ERROR_SUCCESS) {
    // Names without their help texts would be registered half.
    [[maybe_unused]] plat::LONG undone = WriteValue(language.get(), ValueName(TextKind::kNames), oldNames);
  }
  // The error of the help write, also when the names were put back.
  return rc;
}

plat::LONG RemovePerflibTexts(plat::HKEY perflib, TextKind kind, std::uint32_t first,
                              std::uint32_t last) {
  LanguageKey language(perflib);
  if (language.rc() != plat::ERROR_SUCCESS) return language.rc();
  std::string value;
  if (plat::LONG rc = ReadValue(language.get(), ValueName(kind), &value); rc != 0) return rc;
  // Nothing to remove is a success, and the list is not rewritten.
  if (!RemovePerflibEntries(value, first, last)) return plat::ERROR_SUCCESS;
  return WriteValue(language.get(), ValueName(kind), value);
}

}  // namespace perfcount
