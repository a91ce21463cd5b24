// TourWindows: a walk through VeltoAdmin's windows on the memory model with
// made-up servers, settings, sessions and messages. Every page is shown on
// each of its tabs, and every dialog and wizard step once, at the size the
// program itself gives it, and handed to a look: the capture program saves
// each as a PNG for a person to look at, the fit test checks that every
// text shows whole. The pieces of the walk live in the *_tour.cpp files.
//
// Needs a QApplication; the user-interface thread. The walk makes and
// deletes its own window, model and dialogs.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

namespace adminui {

class RAdminModel;
class RAdminWindow;
class RMemoryAdminModel;
class RRecordingDialogs;

// Called with each window or page as it is shown, after the events have
// settled; name is the picture's name ("domain-settings-logging").
using TourLook = std::function<void(QWidget& shown, const QString& name)>;

// settingsFile: the VeltoAdmin.ini the window reads and writes.
void TourWindows(const std::string& settingsFile, const TourLook& look);

// Runs the posted events, so that what the model posted has arrived.
void SettleEvents();
// Settles the events and hands shown to look.
void LookAt(QWidget& shown, const TourLook& look, const QString& name);
// A dialog shown on its own, looked at, hidden again.
void LookAtDialog(QWidget& dialog, const TourLook& look, const QString& name);
// The child of parent with that name; 0 when there is none.
std::int32_t ChildNamed(RAdminModel& model, std::int32_t parent, const std::string& name);

// The pieces, each given a window whose server node is logged in with a
// domain "main" (the account and activity pages) or the window alone.
void TourActivityPages(RAdminWindow& window, RMemoryAdminModel& model, std::int32_t server, const TourLook& look);
void TourAccountPages(RAdminWindow& window, RMemoryAdminModel& model, RRecordingDialogs& dialogs,
                      std::int32_t server, const TourLook& look);
void TourDomainPages(RAdminWindow& window, RMemoryAdminModel& model, RRecordingDialogs& dialogs,
                     std::int32_t domain, const TourLook& look);
void TourServerPages(RAdminWindow& window, RMemoryAdminModel& model, RRecordingDialogs& dialogs,
                     const TourLook& look);

}  // namespace adminui
