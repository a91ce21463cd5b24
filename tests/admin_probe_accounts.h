// The account commands of the administration probe: they drive the group,
// user and list pages of the probe's window as an administrator would and
// print "done <command>" or "error <command>: <why>".
//   group-new NAME             the groups list's New Group wizard
//   user-new NAME PASS HOME    the users list's New User wizard
//   user-set NAME KEY VALUE    the user page, then Apply; KEY is pass,
//                              groups, rights (payload letters of the first
//                              own directory rule), quota (maximum in MB) or
//                              disable (1 or 0)
//   user-delete NAME           the users list's Delete User, answered Yes
// Test code; the user-interface thread.
#pragma once

#include <string>

namespace adminui {
class RAdminModel;
class RAdminWindow;
class RRecordingDialogs;
}  // namespace adminui

namespace probe_accounts {

// True once an account command ran: the probe then leaves the selection alone.
bool InUse();
// Runs the line when it is an account command; false when it is not one.
bool Run(adminui::RAdminWindow& window, adminui::RAdminModel& model, adminui::RRecordingDialogs& dialogs,
         const std::string& line);

}  // namespace probe_accounts
