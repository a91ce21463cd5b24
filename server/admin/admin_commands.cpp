/*
 * Finds the table row for a request's first line and lends out the table itself. FindAdminCommand
 * walks the rows it is given and asks BeginsWithNoCase about each, so the rows' order decides
 * between words that share a beginning. No level is tested and no handler called here; the caller
 * gets both in the row it is handed.
 */
#include "server/admin/admin_commands.h"

#include <array>

#include "server/admin/server_commands.h"
#include "server/admin/server_setup_commands.h"
#include "server/runtime/text_utils.h"

namespace {

using L = MaintenanceLevel;

constexpr RLevelSet kSystemReadOnly{L::System, L::ReadOnly};
constexpr RLevelSet kSystemDomain{L::System, L::Domain};

// Rows without a handler take kAnyLevel until their command sets its own.
constexpr auto kRows = std::to_array<RAdminCommandRow>({
    {"GETDOMAINLOG", kAnyLevel, nullptr},
    {"GETUSERSPYLOG", kAnyLevel, nullptr},
    {"GETDOMAINLIST", kAnyLevel, nullptr},
    {"GETDOMAINSETUP", kAnyLevel, nullptr},
    {"SETDOMAINSETUP", kAnyLevel, nullptr},
    {"SETDOMAIN", kAnyLevel, nullptr},
    {"GETDOMAIN", kAnyLevel, nullptr},
    {"DELETEDOMAIN", kAnyLevel, nullptr},
    {"GETGROUPLIST", kAnyLevel, nullptr},
    {"GETUSERLIST", kAnyLevel, nullptr},
    {"GETUSERSETUP", kAnyLevel, nullptr},
    {"SETUSERSETUP", kAnyLevel, nullptr},
    {"DELETEUSER", kAnyLevel, nullptr},
    {"COPYUSER", kAnyLevel, nullptr},
    {"GETGROUPSETUP", kAnyLevel, nullptr},
    {"SETGROUPSETUP", kAnyLevel, nullptr},
    {"DELETEGROUP", kAnyLevel, nullptr},
    {"COPYGROUP", kAnyLevel, nullptr},
    {"GETSERVERSETUP", kSystemReadOnly, GetServerSetup},
    {"SETSERVERSETUP", kSystemOnly, SetServerSetup},
    {"GETDIRCACHEINFO", kAnyLevel, nullptr},
    {"GETSTATUSINFO", kAnyLevel, nullptr},
    {"DIRCACHEFLUSH", kAnyLevel, nullptr},
    {"GETSESSIONLOG", kAnyLevel, nullptr},
    {"GETUSERINFO", kAnyLevel, nullptr},
    {"GETBANINFO", kAnyLevel, nullptr},
    {"SERVERCOMMAND", kSystemDomain, ServerCommand},
    {"MASTERWIZARD", kAnyLevel, nullptr},
    {"KICKUSER", kAnyLevel, nullptr},
    {"SENDMESSAGE", kAnyLevel, nullptr},
});

bool BeginsWithNoCase(std::string_view line, std::string_view word) {
  // Keeps line[i] below in range; SERVERCOMMAN is one character short of SERVERCOMMAND and stops
  // here.
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only the request's side is folded, so the words in the table must be upper case.
    if (FoldUpper(line[i]) != word[i]) return false;
  }
  return true;
}

}  // namespace

// The span refers to a constexpr array with static storage, so it and the row pointers found
// through it stay valid for the whole run.
std::span<const RAdminCommandRow> AdminCommandRows() { return kRows; }

const RAdminCommandRow* FindAdminCommand(std::string_view line, std::span<const RAdminCommandRow> rows) {
  // row must stay a reference, since its address is returned; the address of a copy would dangle.
  for (const RAdminCommandRow& row : rows) {
    if (BeginsWithNoCase(line, row.word)) return &row;
  }
  return nullptr;
}
