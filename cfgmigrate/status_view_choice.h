// The view the conversion library draws its status window with: the Qt
// window when the library is built with Qt and a display is there, the
// terminal status line otherwise. Defined once per build of the library
// (qt/qt_view_choice.cpp or terminal_view_choice.cpp).
#pragma once

#include <memory>

#include "cfgmigrate/status_window.h"

std::unique_ptr<StatusView> MakeStatusView();
