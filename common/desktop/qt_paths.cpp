#include "common/desktop/qt_paths.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>

namespace desktop {

void KeepQtPluginsOwn() {
  // Set before the application exists, the list is the whole list: the
  // application does not add its own folder to it.
  QStringList paths = qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts);
  paths.append(QLibraryInfo::path(QLibraryInfo::PluginsPath));
  QCoreApplication::setLibraryPaths(paths);
}

}  // namespace desktop
