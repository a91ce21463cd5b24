// Fuzzes the profile-file reader and writer with a settings file of any
// bytes. Every section and key the file lists is read through buffers of
// exactly the size given (so an overrun is caught), then one edit that the
// input picks is made: set a key, delete a key, or delete a section.
// Afterwards the edited name reads as the edit says, every other value
// reads as before, and a refused edit leaves the file byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/atomic_file.h"
#include "platform/profile.h"

namespace {

using fuzz::Check;

constexpr std::size_t kMaxNames = 32;
constexpr char kMissing[] = "\x01missing";
constexpr char kOtherMissing[] = "\x02missing";

// One read into a heap buffer of exactly size bytes.
std::string Read(const char* section, const char* key, const char* def, std::uint32_t size, const std::string& file) {
  std::unique_ptr<char[]> out(size > 0 ? new char[size] : nullptr);
  const std::uint32_t n = plat::GetPrivateProfileString(section, key, def, out.get(), size, file.c_str());
  Check(size == 0 ? n == 0 : n < size);
  // A listing is NUL-ended names and one more NUL; a value is n characters.
  const bool list = section == nullptr || key == nullptr;
  return size == 0 ? std::string() : std::string(out.get(), list && n + 1 < size ? n + 1 : n);
}

// A file may hold any text as a value, a default's included: a key is
// missing only when two different defaults both come back.
bool Missing(const char* section, const char* key, const std::string& file) {
  return Read(section, key, kMissing, 1 << 16, file) == kMissing &&
         Read(section, key, kOtherMissing, 1 << 16, file) == kOtherMissing;
}

std::vector<std::string> Names(const char* section, const std::string& file) {
  const std::string list = Read(section, nullptr, nullptr, 1 << 16, file);
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size() && names.size() < kMaxNames;) {
    const std::size_t end = list.find('\0', at);
    if (end == at || end == std::string::npos) break;
    names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string ReadBack(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

std::string FileText(const std::string& file) {
  std::string text;
  Check(plat::file_internal::ReadWholeFile(file, text) == plat::file_internal::ReadStatus::kOk);
  return text;
}

fuzz::ScratchFile scratch("settings");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int edit = in.ConsumeIntegralInRange<int>(0, 2);
  const bool listedSection = in.ConsumeBool();
  const std::uint32_t smallSize = in.ConsumeIntegralInRange<std::uint32_t>(0, 8);
  // Names and values go through the C interface, so they end at a NUL.
  const std::string ownSection = in.ConsumeRandomLengthString(24).c_str();
  const std::string key = in.ConsumeRandomLengthString(24).c_str();
  const std::string value = in.ConsumeRandomLengthString(48).c_str();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string file = scratch.Write(bytes);

  // Everything the file lists, read whole and through a small buffer.
  (void)Read(nullptr, nullptr, nullptr, smallSize, file);
  const std::vector<std::string> sections = Names(nullptr, file);
  std::map<std::pair<std::string, std::string>, std::string> before;
  for (const std::string& section : sections) {
    (void)Read(section.c_str(), nullptr, nullptr, smallSize, file);
    for (const std::string& name : Names(section.c_str(), file)) {
      const std::string whole = Read(section.c_str(), name.c_str(), kMissing, 1 << 16, file);
      // A name with a NUL in the file is listed in pieces, as the list form
      // cannot hold it; any other listed name reads.
      Check(!Missing(section.c_str(), name.c_str(), file) || bytes.find('\0') != std::string::npos);
      const std::string cut = Read(section.c_str(), name.c_str(), kMissing, smallSize, file);
      Check(whole.compare(0, cut.size(), cut) == 0);
      (void)plat::GetPrivateProfileInt(section.c_str(), name.c_str(), -1, file.c_str());
      before.emplace(std::make_pair(section, name), whole);
    }
  }

  // One edit, in a section the file has or one the input names.
  const std::string section = listedSection && !sections.empty() ? sections.front() : ownSection;
  bool done = false;
  switch (edit) {
    case 0: done = plat::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), file.c_str()); break;
    case 1: done = plat::WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, file.c_str()); break;
    default: done = plat::WritePrivateProfileString(section.c_str(), nullptr, nullptr, file.c_str()); break;
  }
  if (!done) {
    Check(FileText(file) == bytes);
    return 0;
  }
  auto edited = [&](const std::string& s, const std::string& k) {
    return SameName(Trim(s), Trim(section)) && (edit == 2 || SameName(Trim(k), Trim(key)));
  };
  switch (edit) {
    case 0: Check(Read(section.c_str(), key.c_str(), kMissing, 1 << 16, file) == ReadBack(value)); break;
    case 1: Check(Missing(section.c_str(), key.c_str(), file)); break;
    default: Check(Names(section.c_str(), file).empty()); break;
  }
  for (const auto& [where, old] : before) {
    if (edited(where.first, where.second)) continue;
    Check(Read(where.first.c_str(), where.second.c_str(), kMissing, 1 << 16, file) == old);
  }
  return 0;
}
