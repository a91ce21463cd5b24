// What another account could place as a Qt platform plugin: Qt takes it
// for the "offscreen" platform by its metadata, and loading it runs its
// constructor, which leaves the file "marker" in the folder that holds the
// plugin folder (<that folder>/plugins/platforms/libqoffscreen.so) with the
// uid it ran as. For root_names_test.py only; it is no working plugin.
#include <dlfcn.h>
#include <unistd.h>

#include <QObject>
#include <QtPlugin>

#include <cstdio>
#include <string>

namespace {

__attribute__((constructor)) void LeaveMarker() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LeaveMarker), &info) == 0 || info.dli_fname == nullptr) return;
  std::string path = info.dli_fname;
  for (int up = 0; up < 3; ++up) path.erase(path.rfind('/'));
  path += "/marker";
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "loaded as uid %d\n", static_cast<int>(getuid()));
    std::fclose(f);
  }
}

}  // namespace

class MarkerPlugin : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "marker_plugin.json")
};

#include "marker_plugin.moc"
