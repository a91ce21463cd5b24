/*
 * Checks a name byte by byte and refuses it at the first byte that does not fit; an empty name
 * passes.
 */
#include "server/odbc/sql_identifier.h"

namespace {

bool IsPlainNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.';
}

}  // namespace

bool IsQuotableIdentifier(std::string_view name, std::string_view quote) {
  for (char c : name) {
    // A plain signed char would make 0xe9 negative, below 0x20, and refuse it even inside quotes.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
    if (quote.empty() ? !IsPlainNameCharacter(c) : quote.find(c) != std::string_view::npos) return false;
  }
  return true;
}
