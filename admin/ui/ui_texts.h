// The numbered texts of VeltoAdmin's windows: one table with the numbers
// and texts the program has always had. Constant data; any thread.
#pragma once

#include <QString>

namespace adminui {

// The text of a number; empty for a number the table lacks.
QString UiText(int number);

// Texts with "%s" and "%d" in them, filled in order.
QString UiTextArgs(int number, const QStringList& args);

}  // namespace adminui
