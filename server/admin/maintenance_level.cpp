/*
 * Turns a request for maintenance mode into a level, and a level into its reply.
 * DecideMaintenanceEntry goes through the refusals first and only then maps the answer word with
 * LevelFromAnswer. MaintenanceEntryRow and MaintenanceEntryLines supply what is announced for the
 * result.
 */
#include "server/admin/maintenance_level.h"

#include <array>

#include "server/settings/ini_values.h"

namespace {

using ini_values::EqualsNoCase;

// Indexed by the numeric value of the level, so the rows must stay in the order of the enum
// values.
constexpr auto kEntryRows = std::to_array<RMaintenanceEntryRow>({
    {MaintenanceLevel::None, 1178, 0},
    {MaintenanceLevel::System, 1179, 8},
    {MaintenanceLevel::Group, 1180, 9},
    {MaintenanceLevel::Domain, 1181, 10},
    {MaintenanceLevel::ReadOnly, 1198, 11},
});

bool IsLoopback(std::string_view address) { return address.starts_with("127."); }

}  // namespace

MaintenanceLevel LevelFromAnswer(std::string_view word) {
  if (EqualsNoCase(word, "System")) return MaintenanceLevel::System;
  if (EqualsNoCase(word, "Domain")) return MaintenanceLevel::Domain;
  if (EqualsNoCase(word, "ReadOnly")) return MaintenanceLevel::ReadOnly;
  return MaintenanceLevel::Group;
}

const RMaintenanceEntryRow& MaintenanceEntryRow(MaintenanceLevel level) {
  const auto index = static_cast<std::size_t>(level);
  return index < kEntryRows.size() ? kEntryRows[index] : kEntryRows[0];
}

std::vector<std::string> MaintenanceEntryLines(std::string_view levelText) {
  std::string first(levelText);
  // Makes sure index 3 exists before it is overwritten: "23" becomes "23 -".
  if (first.size() < 4) first.resize(4, ' ');
  first[3] = '-';
  std::string last = first.substr(0, 3) + " Version=" + std::to_string(kAdminProtocolVersion);
  return {std::move(first), std::move(last)};
}

MaintenanceLevel DecideMaintenanceEntry(const RMaintenanceAsk& ask) {
  if (!ask.granted) return MaintenanceLevel::None;
  // Domain 0 and a loopback address are both needed; either one missing refuses.
  if (ask.securityOff && (ask.domainId != 0 || !IsLoopback(ask.clientAddress))) return MaintenanceLevel::None;
  return LevelFromAnswer(ask.answerWord);
}
