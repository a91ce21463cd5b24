#include "server/admin/admin_commands.h"

#include <array>

#include "server/admin/account_copy_commands.h"
#include "server/admin/account_list_commands.h"
#include "server/admin/domain_commands.h"
#include "server/admin/domain_setup_commands.h"
#include "server/admin/group_setup_commands.h"
#include "server/admin/server_commands.h"
#include "server/admin/server_setup_commands.h"
#include "server/admin/session_commands.h"
#include "server/admin/status_commands.h"
#include "server/admin/user_setup_commands.h"
#include "server/admin/watch_commands.h"
#include "server/admin/wizard_command.h"
#include "server/runtime/text_utils.h"

namespace {

using L = MaintenanceLevel;

constexpr RLevelSet kSystemReadOnly{L::System, L::ReadOnly};
constexpr RLevelSet kSystemDomain{L::System, L::Domain};
// Every level that may change something.
constexpr RLevelSet kNotReadOnly{L::System, L::Group, L::Domain};

// Commands whose rules depend on the request itself take kAnyLevel and test
// the level in their handler.
constexpr auto kRows = std::to_array<RAdminCommandRow>({
    {"GETDOMAINLOG", kAnyLevel, GetDomainLog},
    {"GETUSERSPYLOG", kAnyLevel, GetUserSpyLog},
    // The domain commands test the level themselves: a malformed request
    // is answered as such at every level.
    {"GETDOMAINLIST", kAnyLevel, GetDomainList},
    {"GETDOMAINSETUP", kAnyLevel, GetDomainSetup},
    {"SETDOMAINSETUP", kAnyLevel, SetDomainSetup},
    {"SETDOMAIN", kAnyLevel, SetDomain},
    {"GETDOMAIN", kAnyLevel, GetDomain},
    {"DELETEDOMAIN", kAnyLevel, DeleteDomain},
    {"GETGROUPLIST", kAnyLevel, GetGroupList},
    {"GETUSERLIST", kAnyLevel, GetUserList},
    {"GETUSERSETUP", kAnyLevel, GetUserSetup},
    {"SETUSERSETUP", kAnyLevel, SetUserSetup},
    {"DELETEUSER", kAnyLevel, DeleteUser},
    {"COPYUSER", kAnyLevel, CopyUser},
    {"GETGROUPSETUP", kAnyLevel, GetGroupSetup},
    {"SETGROUPSETUP", kAnyLevel, SetGroupSetup},
    {"DELETEGROUP", kAnyLevel, DeleteGroup},
    {"COPYGROUP", kAnyLevel, CopyGroup},
    {"GETSERVERSETUP", kSystemReadOnly, GetServerSetup},
    {"SETSERVERSETUP", kSystemOnly, SetServerSetup},
    {"GETDIRCACHEINFO", kSystemReadOnly, GetDirCacheInfo},
    {"GETSTATUSINFO", kAnyLevel, GetStatusInfo},
    {"DIRCACHEFLUSH", kSystemOnly, DirCacheFlush},
    {"GETSESSIONLOG", kSystemReadOnly, GetSessionLog},
    {"GETUSERINFO", kAnyLevel, GetUserInfo},
    {"GETBANINFO", kSystemOnly, GetBanInfo},
    {"SERVERCOMMAND", kSystemDomain, ServerCommand},
    {"MASTERWIZARD", kSystemOnly, MasterWizard},
    {"KICKUSER", kNotReadOnly, KickUser},
    {"SENDMESSAGE", kAnyLevel, SendMessageToUser},
});

bool BeginsWithNoCase(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (FoldUpper(line[i]) != word[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const RAdminCommandRow> AdminCommandRows() { return kRows; }

const RAdminCommandRow* FindAdminCommand(std::string_view line, std::span<const RAdminCommandRow> rows) {
  for (const RAdminCommandRow& row : rows) {
    if (BeginsWithNoCase(line, row.word)) return &row;
  }
  return nullptr;
}
