// The administration probe's extension point: each area of pages adds its
// stdin commands in a file of its own, joined through the table in
// admin_probe.cpp. A handler answers true when the line was its command;
// it prints what it did as lines on stdout. Test program only; the
// user-interface thread.
#pragma once

#include <string>

#include "admin/ui/admin_window.h"
#include "admin/ui/client_admin_model.h"
#include "admin/ui/recording_dialogs.h"

struct ProbeContext {
  adminui::RAdminWindow& window;
  adminui::RClientAdminModel& model;
  adminui::RRecordingDialogs& dialogs;
};

using ProbeCommands = bool (*)(ProbeContext& probe, const std::string& line);
// Run on every tick of the probe's watch (50 ms), for commands that wait.
using ProbeTick = void (*)(ProbeContext& probe);

struct ProbeArea {
  ProbeCommands commands;
  ProbeTick tick;
};

// The server-level setup pages: settings, domains, server list, wizards.
bool ServerPagesCommand(ProbeContext& probe, const std::string& line);
void ServerPagesTick(ProbeContext& probe);
