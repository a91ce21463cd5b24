/*
 * Gives the first reason a name cannot be stored; the empty check must come first, because front()
 * and back() need a character.
 */
#include "server/settings/account_name.h"

const char* AccountNameProblem(std::string_view name) {
  if (name.empty()) return "The name is empty.";
  if (name.size() > kMaxAccountNameLength) return "The name is longer than 255 characters.";
  // Values are trimmed on read, so outer blanks would not come back.
  if (name.front() == ' ' || name.back() == ' ') return "The name begins or ends with a blank.";
  for (char c : name) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass for control
    // characters without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "The name holds a control character.";
    if (std::string_view("|\\/[]=\"'").find(c) != std::string_view::npos) {
      return "The name holds one of the characters | \\ / [ ] = \" '.";
    }
  }
  return nullptr;
}
