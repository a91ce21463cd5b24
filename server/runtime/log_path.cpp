/*
 * Tells Windows names from host names by their first characters and joins the mapped parts of a
 * Windows name with slashes.
 */
#include "server/runtime/log_path.h"

#include "platform/drive_table.h"

bool IsWindowsLogPath(std::string_view name) {
  if (name.starts_with("\\\\")) return true;
  // The length test comes first, so a one-letter name is never read past its end.
  if (name.size() < 2 || name[1] != ':') return false;
  const char letter = name[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

std::string HostLogPath(std::string_view name) {
  if (!IsWindowsLogPath(name)) return std::string(name);
  plat::MappedPath mapped;
  if (plat::CurrentDriveTable()->Map(name, mapped) != plat::ERROR_SUCCESS) return {};
  std::string host = mapped.hostRoot;
  for (const std::string& component : mapped.components) {
    // A root that already ends in '/' gets no second one: "/" and "x.log" give "/x.log".
    if (host.empty() || host.back() != '/') host += '/';
    host += component;
  }
  return host;
}
