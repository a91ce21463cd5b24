// The probes' VeltoAdmin: the main window with every page, on the program
// folder's VeltoAdmin.ini and the real client library, its dialogs
// answered by a recorder, shown. Built after the QApplication.
#pragma once

#include <string>

#include "admin/client/local_server.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/client_admin_model.h"
#include "admin/ui/recording_dialogs.h"

// Exits with a usage line unless exactly one argument, the program
// folder, is given.
void RequireFolderArgument(int argc, char** argv);

struct ProbeWindow {
  explicit ProbeWindow(const std::string& folder);

  adminui::RAdminSettings settings;
  adminui::RRecordingDialogs dialogs;
  RSystemdServices services;
  adminui::RClientAdminModel model;
  adminui::RAdminWindow window;
};
