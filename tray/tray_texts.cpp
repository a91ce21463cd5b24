/*
 * Turns a text number into its word by scanning a small constant table; the caller gets its own
 * string, not a pointer into the table.
 */
#include "tray/tray_texts.h"

namespace tray {
namespace {

struct NumberedText {
  int id;
  const char* text;
};

constexpr NumberedText kTexts[] = {
    {kTextOnline, "Online"}, {kTextOffline, "Offline"}, {kTextStopped, "Stopped"},
    {kTextKBps, "KBps"},     {kTextSocks, "Socks"},     {kTextUsers, "Users"},
    {kTextXfers, "Xfers"},
};

}  // namespace

std::string TrayText(int id) {
  for (const NumberedText& t : kTexts) {
    if (t.id == id) return t.text;
  }
  return {};
}

}  // namespace tray
