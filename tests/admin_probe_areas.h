// The admin probe's commands per page area, joined through one table so
// that each area keeps its commands in a file of its own. An area may take
// the tree's selection over (the probe then stops going back to the local
// server's page). Test program code; the user-interface thread.
#pragma once

#include <cstddef>
#include <string>

#include "admin/ui/admin_window.h"
#include "admin/ui/client_admin_model.h"
#include "admin/ui/recording_dialogs.h"

struct ProbeContext {
  adminui::RAdminWindow& window;
  adminui::RClientAdminModel& model;
  adminui::RRecordingDialogs& dialogs;
  bool holdsSelection = false;
};

struct ProbeArea {
  bool (*command)(ProbeContext&, const std::string& line);  // true when the line was the area's
  void (*tick)(ProbeContext&);                              // every 50 ms
};

bool RunProbeCommand(ProbeContext& probe, const std::string& line);
void TickProbeAreas(ProbeContext& probe);

// The server-level setup pages: settings, domains, server list, wizards.
bool ServerPagesCommand(ProbeContext& probe, const std::string& line);
void ServerPagesTick(ProbeContext& probe);
