// How a session gets its MaintenanceLevel (None, System, Group, Domain,
// ReadOnly; an account field) when it asks for maintenance mode, and the
// allow-lists that commands check it against.
//
// Constant tables and pure functions; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/user_settings.h"  // MaintenanceLevel

inline constexpr int kAdminProtocolVersion = 1;

// The security layer's level word: "System", "Domain" and "ReadOnly" in any
// letter case, every other word Group.
MaintenanceLevel LevelFromAnswer(std::string_view word);

// What the entry does for a level: the catalogue text of the first reply
// line and the sub-code of the hook event that announces it.
struct RMaintenanceEntryRow {
  MaintenanceLevel level;
  int replyText;    // 1178 "550 Permission denied." for None
  int hookSubCode;  // 0: no event
};
const RMaintenanceEntryRow& MaintenanceEntryRow(MaintenanceLevel level);

// The two lines that grant maintenance mode, made from the level's reply
// text (for System "230 Switching to SYSTEM MAINTENANCE mode."): the text
// with '-' as its fourth character, then its code, a blank and Version=1.
std::vector<std::string> MaintenanceEntryLines(std::string_view levelText);

// One SITE MAINTENANCE as the session saw it.
struct RMaintenanceAsk {
  bool securityOff = false;     // the server's Security switch is off
  bool granted = false;         // the security layer's answer
  std::string_view answerWord;  // its level word; "System" as preset
  std::int32_t domainId = 0;    // the session's domain; 0 the local administration domain
  std::string_view clientAddress;
};
// The level the session enters, None when refused. With Security off every
// question is preset to granted, so the switch alone would make every
// logged-in user a System administrator: then only the local
// administration domain reached from this machine is granted.
MaintenanceLevel DecideMaintenanceEntry(const RMaintenanceAsk& ask);

// An allow-list of levels; None is never in one.
class RLevelSet {
 public:
  constexpr RLevelSet(std::initializer_list<MaintenanceLevel> levels) {
    for (MaintenanceLevel l : levels) {
      if (l != MaintenanceLevel::None && Known(l)) bits_ = static_cast<std::uint8_t>(bits_ | Bit(l));
    }
  }
  // Unknown values (beyond ReadOnly) are refused.
  constexpr bool Allows(MaintenanceLevel level) const {
    return Known(level) && (bits_ & Bit(level)) != 0;
  }

 private:
  static constexpr bool Known(MaintenanceLevel l) {
    return static_cast<std::uint8_t>(l) <= static_cast<std::uint8_t>(MaintenanceLevel::ReadOnly);
  }
  static constexpr std::uint8_t Bit(MaintenanceLevel l) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(l));
  }
  std::uint8_t bits_ = 0;
};

inline constexpr RLevelSet kAnyLevel{MaintenanceLevel::System, MaintenanceLevel::Group, MaintenanceLevel::Domain,
                                     MaintenanceLevel::ReadOnly};
inline constexpr RLevelSet kSystemOnly{MaintenanceLevel::System};
