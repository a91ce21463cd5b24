// RAdminSettings: the [GLOBAL] keys of VeltoAdmin.ini that the windows keep
// themselves (ShowSplash, MenuImages, StatusBar, ToolBar, MainView,
// MainViewState, TreeState, MessageView). A missing file or key reads as
// the default; writes go through the profile layer, which replaces the file
// atomically and keeps it owner-only.
//
// Owner: the program start, which outlives the main window. Thread rule:
// the user-interface thread.
#pragma once

#include <string>

namespace adminui {

class RAdminSettings {
 public:
  explicit RAdminSettings(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  std::string ReadString(const char* key, const char* def = "") const;
  // "1", "true", "yes", "on" (any case) are true, "0", "false", "no", "off"
  // false, anything else or nothing the default.
  bool ReadBool(const char* key, bool def) const;
  // False when the file could not be written.
  bool WriteString(const char* key, const std::string& value);
  bool WriteBool(const char* key, bool value) { return WriteString(key, value ? "1" : "0"); }
  bool Delete(const char* key);

 private:
  std::string path_;
};

}  // namespace adminui
