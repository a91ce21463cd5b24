// The numbered texts of VeltoAdmin's windows: one table with the numbers
// and texts the program has always had. Constant data; any thread.
#pragma once

#include <QString>

namespace adminui {

// The text of a number: the windows' own table, then the client library's
// (AdminText); empty for a number neither has.
QString UiText(int number);

// Texts with "%s" and "%d" in them, filled in order.
QString UiTextArgs(int number, const QStringList& args);

}  // namespace adminui
