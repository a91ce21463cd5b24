// admin_ui_capture <out-folder>: walks VeltoAdmin's windows on the memory
// model (window_tour.h) and saves each as a PNG in out-folder, at the size
// the program gives it. Run it under Xvfb (scripts/admin_screenshot.sh)
// and look at the files.
#include <QApplication>
#include <QDir>

#include "admin/ui/window_tour.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  adminui::TourWindows((out + "/VeltoAdmin.ini").toStdString(),
                       [&](QWidget& shown, const QString& name) { shown.grab().save(out + '/' + name + ".png"); });
  return 0;
}
