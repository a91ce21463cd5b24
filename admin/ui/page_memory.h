// RPageMemory: what pages of one kind carry from one page to the next while
// the program runs: the tab each kind of page showed last, the warning
// about granting the execute right once given, the activity lists' sort
// orders and address kind, and the layout all spy tabs share. The main
// window holds it (RPageHost::memory), so that two windows, as in tests,
// never share it, and a page writes to it as things change rather than
// when it is destroyed (the next page is built before the last one goes).
//
// User-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

class QTabWidget;

namespace adminui {

// The layout all spy tabs share.
struct SpyLayout {
  int listHeight = 0;  // 0: not set yet
  int detailWidth = 0;
  std::array<int, 5> columns{75, 200, 95, 90, 75};
  std::string owner;  // the session whose page changed it last; empty: none
};

struct ListOrder {
  int column = 0;
  bool ascending = true;
};

struct RPageMemory {
  std::map<std::uint8_t, int> tabs;  // by node type
  bool executeWarned = false;
  ListOrder users;
  ListOrder bans;
  bool hostNames = true;  // the users list shows names, not addresses
  SpyLayout spy;
};

// Opens tabs on the tab remembered in slot and remembers every change.
void KeepTab(QTabWidget& tabs, int& slot);

}  // namespace adminui
