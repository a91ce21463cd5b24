// The user's log-on start list: what the Run key of the current user is
// on Windows, here an XDG autostart entry <name>.desktop in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart),
// which desktop sessions start at log-on. An entry of the same name in the
// machine's folder is shadowed by the user's own.
//
// Thread rule: any thread; one writer per entry name at a time.
#pragma once

#include <string>

namespace plat {

// The user's autostart folder; empty when neither XDG_CONFIG_HOME nor HOME
// names an absolute folder.
std::string AutoStartFolder();

// Writes the entry that starts programPath (absolute, no arguments) at
// log-on, replacing one of the same name; the folder is made when missing.
// False when the name or path cannot be written as an entry, or on any
// failure (the old entry then stays as it was).
[[nodiscard]] bool SetAutoStartEntry(const std::string& name, const std::string& programPath);

// Removes the entry; true also when there was none.
bool DeleteAutoStartEntry(const std::string& name);

}  // namespace plat
