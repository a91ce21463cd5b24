// CaptureActivityPages: draws the activity pages with made-up sessions,
// logs, blocked addresses and a spy tab, and the kill dialog, into PNG
// files for looking at. Part of admin_ui_capture only.
#pragma once

#include <QString>

#include <cstdint>

namespace adminui {

class RAdminWindow;
class RMemoryAdminModel;

// server: a logged-in server node of the model with a domain "main".
void CaptureActivityPages(RAdminWindow& window, RMemoryAdminModel& model, std::int32_t server, const QString& out);

}  // namespace adminui
