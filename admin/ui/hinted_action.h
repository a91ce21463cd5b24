// MakeHintedAction: an action with its image and a "tip|status line" hint
// split the way the program shows hints: the part before '|' as the
// tooltip, the part after it in the status bar. User-interface thread.
#pragma once

#include <QAction>

namespace adminui {

// image -1: none; hint may be null.
QAction* MakeHintedAction(QObject* owner, const char* text, const char* hint, int image);

}  // namespace adminui
