// CaptureAccountPages: draws the account pages and their dialogs to PNG
// files through the capture program's saver. Capture program only; the
// user-interface thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

namespace adminui {

class RAdminWindow;
class RDialogs;
class RMemoryAdminModel;

// Saves widget as name.png after the events settle; a null widget only
// settles the events.
using CaptureSaver = std::function<void(QWidget* widget, const char* name)>;

// server: a logged-in server node of the model with a domain "main".
void CaptureAccountPages(RAdminWindow& window, RMemoryAdminModel& model, RDialogs& dialogs, std::int32_t server,
                         const CaptureSaver& save);

}  // namespace adminui
