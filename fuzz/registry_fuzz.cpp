// Fuzzes the registry file reader with a file of any bytes.
// - The tree it parses writes out as a text that parses to the same text
//   again (names of any bytes survive the encoding).
// - Through the registry calls, every key and value of the file is
//   enumerated and read through buffers of exactly the size given, small
//   ones included (ERROR_MORE_DATA must say the size that fits).
// - A value set afterwards reads back, and a file that does not parse is
//   never overwritten.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/atomic_file.h"
#include "platform/registry.h"
#include "platform/registry_tree.h"

namespace {

using fuzz::Check;
using namespace plat;

// Bounds the walk: every call reads the file again.
constexpr int kMaxKeys = 64;
constexpr int kMaxDepth = 8;

fuzz::ScratchFile scratch("registry");

void ReadValues(HKEY key, DWORD smallSize) {
  for (DWORD index = 0; index < 64; ++index) {
    char name[kMaxValueNameLength + 1];
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    DWORD dataSize = 0;
    const LONG found = RegEnumValue(key, index, name, &nameSize, &type, nullptr, &dataSize);
    if (found == ERROR_NO_MORE_ITEMS) return;
    Check(found == ERROR_SUCCESS && nameSize < sizeof name);
    // A name with a NUL inside cannot be asked for through this interface.
    if (std::strlen(name) != nameSize) continue;
    // Exactly the size it said, then one too small when there is data.
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[dataSize + 1]);
    DWORD size = dataSize;
    Check(RegQueryValueEx(key, name, &type, data.get(), &size) == ERROR_SUCCESS && size == dataSize);
    if (dataSize > 0) {
      size = dataSize - 1;
      Check(RegQueryValueEx(key, name, &type, data.get(), &size) == ERROR_MORE_DATA && size == dataSize);
    }
    std::unique_ptr<char[]> shortName(new char[smallSize + 1]);
    DWORD shortSize = smallSize + 1;
    const LONG cut = RegEnumValue(key, index, shortName.get(), &shortSize, nullptr, nullptr, nullptr);
    Check(cut == (nameSize <= smallSize ? ERROR_SUCCESS : ERROR_MORE_DATA));
  }
}

void Walk(HKEY key, int depth, int& keys, DWORD smallSize) {
  if (++keys > kMaxKeys) return;
  ReadValues(key, smallSize);
  if (depth >= kMaxDepth) return;
  for (DWORD index = 0; keys <= kMaxKeys; ++index) {
    char name[kMaxKeyNameLength + 1];
    DWORD nameSize = sizeof name;
    const LONG found = RegEnumKeyEx(key, index, name, &nameSize);
    if (found == ERROR_NO_MORE_ITEMS) return;
    // A name longer than any key may have shows as too long, nothing else.
    if (found == ERROR_MORE_DATA) continue;
    Check(found == ERROR_SUCCESS && nameSize < sizeof name);
    HKEY sub = 0;
    // A name that holds a '\' names no subkey of this one.
    if (RegOpenKeyEx(key, name, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    Walk(sub, depth + 1, keys, smallSize);
    RegCloseKey(sub);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const DWORD smallSize = in.ConsumeIntegralInRange<DWORD>(0, 8);
  const std::string valueName = in.ConsumeRandomLengthString(16).c_str();
  const std::string valueData = in.ConsumeRandomLengthString(32);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  registry_internal::Key root;
  const bool parses = registry_internal::ParseTree(bytes, root);
  if (parses) {
    const std::string once = registry_internal::SerializeTree(root);
    registry_internal::Key again;
    Check(registry_internal::ParseTree(once, again));
    Check(registry_internal::SerializeTree(again) == once);
  }

  SetRegistryFile(scratch.Write(bytes));
  HKEY top = 0;
  const LONG opened = RegOpenKeyEx(HKEY_LOCAL_MACHINE, nullptr, KEY_READ, &top);
  Check(opened == (parses ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT));
  if (opened == ERROR_SUCCESS) {
    int keys = 0;
    Walk(top, 0, keys, smallSize);
    RegCloseKey(top);
  }

  HKEY made = 0;
  DWORD disposition = 0;
  const LONG created = RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Fuzz\\Key", KEY_ALL_ACCESS, &made, &disposition);
  if (!parses) {
    Check(created == ERROR_REGISTRY_CORRUPT);
    std::string text;
    Check(file_internal::ReadWholeFile(scratch.path(), text) == file_internal::ReadStatus::kOk && text == bytes);
    return 0;
  }
  Check(created == ERROR_SUCCESS);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(valueData.data());
  Check(RegSetValueEx(made, valueName.c_str(), REG_BINARY, raw, static_cast<DWORD>(valueData.size())) == ERROR_SUCCESS);
  std::vector<std::uint8_t> back(valueData.size() + 1);
  DWORD backSize = static_cast<DWORD>(back.size());
  DWORD type = 0;
  Check(RegQueryValueEx(made, valueName.c_str(), &type, back.data(), &backSize) == ERROR_SUCCESS);
  Check(type == REG_BINARY && backSize == valueData.size() &&
        std::string(reinterpret_cast<const char*>(back.data()), backSize) == valueData);
  RegCloseKey(made);
  return 0;
}
