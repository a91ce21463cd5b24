/*
 * Turns each byte below 0x20, and 0x7f, into four characters; bytes from 0x80 up, as in UTF-8,
 * pass unchanged.
 */
#include "server/odbc/log_text.h"

#include <cstdio>

std::string EscapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
      continue;
    }
    // Backslash, x, two hex digits and the terminator.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
    out += escaped;
  }
  return out;
}
