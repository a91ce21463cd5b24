// MASTERWIZARD: the server side of the administration program's first-run
// wizard. One request makes a domain on port 21 that keeps its accounts in
// the settings file ("Wizard Generated Domain" on 0.0.0.0 unless the keys
// IP and Domain say otherwise) and any number of accounts in it.
//
// Account keys carry the account's number, '|' and a text: User, HomeDir,
// Password (stored as a salted MD5 hash), RelPaths ('1' first: on), Access
// (one more rule) and Maintenance (None, System, Group or Domain). A key
// whose number differs from the previous account key's starts a new
// account with the wizard's defaults; a number of 0 or a value without '|'
// is skipped.
//
// Only a System administrator of the local administration domain may use
// it. Everything is checked before anything is stored: a domain name or
// address holding '|' or a line break, or an account name no store can
// hold, is a syntax error; a domain already on that address and port 21 is
// "in use". An account without a password is stored disabled. The reply
// says what was stored:
//
//   200-DomainID=5
//   200-User=bob|1|1            name | stored | enabled
//   200-User=New Wizard User2|1|0
//   220 Wizard settings saved
//
// A handler of the command table; server thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_commands.h"
#include "server/settings/user_settings.h"

// The plain password of an account made without one; it is stored disabled.
inline constexpr char kWizardDefaultPassword[] = "qwe$$mnb";

class RServerControl;

// One account key (key and value of one request line) applied to the
// accounts being built; current is the number of the account that the
// previous account key named (0 before the first). now seeds the salt of a
// password. Keys that are no account key change nothing.
void BuildWizardUser(std::string_view key, std::string_view value, std::int32_t& current,
                     std::vector<RUserSettings>& accounts, const RServerControl& server, std::int64_t now);

void MasterWizard(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply);
