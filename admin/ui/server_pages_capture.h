// CaptureServerPages: draws the server-level setup pages and every step of
// their wizards to PNG files for looking at (admin_ui_capture). Capture
// program only; the user-interface thread.
#pragma once

#include <QString>

namespace adminui {

class RAdminWindow;
class RMemoryAdminModel;
class RRecordingDialogs;

void CaptureServerPages(RAdminWindow& window, RMemoryAdminModel& model, RRecordingDialogs& dialogs,
                        const QString& folder);

}  // namespace adminui
