// The images of VeltoAdmin's tree, menus and pages, drawn by the program
// itself (our own designs), by the index the tree and the pages use:
// 0 servers root, 1 local server, 2 domains, 3 domain, 4 groups, 5 group,
// 6 users, 7 user, 12 server, 13 settings, 18 local server connected,
// 19 server connected, 21 disabled user, 28 activity, 34 messages,
// 36 offline domain; 8, 10, 22 the activity tabs; 23-27, 30-33 the sessions'
// rows, 37 a secured administration session; 40-42 the LEDs stopped, offline, running; 50 up,
// 51 refresh, 52 cut, 53 copy, 54 paste, 55 about, 56 apply, 57 connect,
// 58 disconnect, 59 delete, 60 restore. User-interface thread.
#pragma once

#include <QIcon>

namespace adminui {

QIcon AdminIcon(int index);

}  // namespace adminui
