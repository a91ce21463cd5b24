// What Qt may load into a desktop program: its own plugins only.
//
// Qt reads qt6.conf, then qt.conf, from the folder of the program it runs
// and takes plugin folders from it, and it looks for plugins in that
// folder itself. Whoever may write the program's folder would then have
// code of theirs run by everyone who starts the program, root included.
// The programs embed their own qt.conf (":/qt/etc/qt.conf", which Qt reads
// before any file), naming the paths this Qt was built with (the build
// writes it), and KeepQtPluginsOwn leaves only Qt's plugin folder (and
// those the user's own QT_PLUGIN_PATH names) to look in.
//
// Called on the main thread before the application object is made.
#pragma once

namespace desktop {

void KeepQtPluginsOwn();

}  // namespace desktop
