#include "platform/autostart.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/private_file.h"

namespace plat {
namespace {

bool IsEntryName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/') return false;
  }
  return true;
}

// The Exec value of a desktop entry for one program without arguments: the
// path as one quoted argument (the launcher's quoting: '"', '`', '$' and
// '\' get a backslash; '%' is doubled), then the key file's own escaping
// of every backslash. Control characters cannot be written; false then.
bool ExecValue(const std::string& path, std::string* out) {
  std::string quoted = "\"";
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(static_cast<char>(c));
  }
  quoted.push_back('"');
  out->clear();
  for (char c : quoted) {
    if (c == '\\') out->push_back('\\');
    out->push_back(c);
  }
  return true;
}

std::string EntryPath(const std::string& name) {
  const std::string folder = AutoStartFolder();
  return folder.empty() ? std::string() : folder + "/" + name + ".desktop";
}

bool MakeFolders(const std::string& folder) {
  // Each level, so that a missing ~/.config is made too.
  for (std::size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    const std::string level = folder.substr(0, at);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string AutoStartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/autostart";
  return {};
}

bool SetAutoStartEntry(const std::string& name, const std::string& programPath) {
  std::string exec;
  if (!IsEntryName(name) || programPath.empty() || programPath[0] != '/' ||
      !ExecValue(programPath, &exec))
    return false;
  const std::string path = EntryPath(name);
  if (path.empty() || !MakeFolders(AutoStartFolder())) return false;
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" + name + "\n"
      "Exec=" + exec + "\n"
      "NoDisplay=true\n";
  if (WritePrivateFile(path + ".new", text) && ReplacePrivateFile(path + ".new", path)) return true;
  DeletePrivateFile(path + ".new");
  return false;
}

bool DeleteAutoStartEntry(const std::string& name) {
  if (!IsEntryName(name)) return false;
  const std::string path = EntryPath(name);
  return !path.empty() && DeletePrivateFile(path);
}

}  // namespace plat
