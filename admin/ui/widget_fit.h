// CutTexts: the texts a window shows only in part. It looks at every
// visible label, check box, radio button, push button, group box title and
// tab of a window (a widget and its children) and names each that has less
// room than its text needs, or that overlaps a sibling, so that a test can
// fail on it and a person can be told where to look. User-interface
// thread; the window should be shown and its layouts settled.
#pragma once

#include <QStringList>
#include <QWidget>

namespace adminui {

// One line per cut or overlapping text: the widget's class, object name
// (or its parent's), its text, its size and the size its text needs.
QStringList CutTexts(const QWidget& window);

}  // namespace adminui
