/*
 * Reads and writes single keys of one INI section through the profile layer; the class itself
 * keeps nothing but the path, so each call goes back to that layer.
 */
#include "admin/ui/admin_settings.h"

#include <strings.h>

#include <vector>

#include "platform/profile.h"

namespace adminui {
namespace {

constexpr char kSection[] = "GLOBAL";
// MainView and the view keys are short; TreeState is a path of names.
constexpr std::uint32_t kValueMax = 4096;

}  // namespace

std::string RAdminSettings::ReadString(const char* key, const char* def) const {
  std::vector<char> out(kValueMax);
  const std::uint32_t n =
      plat::GetPrivateProfileString(kSection, key, def, out.data(), kValueMax, path_.c_str());
  // Built from the returned length, so the unused rest of the buffer stays out.
  return std::string(out.data(), n);
}

bool RAdminSettings::ReadBool(const char* key, bool def) const {
  const std::string v = ReadString(key);
  for (const char* word : {"1", "true", "yes", "on"})
    if (strcasecmp(v.c_str(), word) == 0) return true;
  for (const char* word : {"0", "false", "no", "off"})
    if (strcasecmp(v.c_str(), word) == 0) return false;
  return def;
}

bool RAdminSettings::WriteString(const char* key, const std::string& value) {
  return plat::WritePrivateProfileString(kSection, key, value.c_str(), path_.c_str());
}

bool RAdminSettings::Delete(const char* key) {
  // A null value removes the key, as in the Windows call of this name, so later reads give the
  // default.
  return plat::WritePrivateProfileString(kSection, key, nullptr, path_.c_str());
}

}  // namespace adminui
