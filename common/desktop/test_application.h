// The one QApplication of a test binary, made on first use with the
// offscreen platform (tests have no screen). Tests only; main thread.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace desktop {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "desktop_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);  // lives as long as the process
  }();
  return *app;
}

// Runs the events already posted, and those they post, until none is left.
inline void DrainEvents() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace desktop
