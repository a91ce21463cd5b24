/*
 * Turns an error code into its fixed reply line by using the code as an index into a table of
 * texts.
 */
#include "server/admin/admin_error.h"

#include <array>

namespace {

// The position is the code: index 3 holds the text of kAdminAccessDenied. Inserting or reordering
// entries moves later codes onto other lines, so change the enum in step.
constexpr auto kTexts = std::to_array<std::string_view>({
    "500 Unknown command",
    "501 Syntax error in command or parameters",
    "505 Domain not found",
    "550 Access denied",
    "500 Domain IP/port is already in use",
    "505 Domain ID not found",
    "505 User not found",
    "500 New user name already in use",
    "500 Cannot change local loopback domain",
    "505 Group not found",
    "500 Insufficient privilege to create new group",
    "500 Insufficient privilege to change group name",
    "500 Insufficient privilege to delete group",
    "501 Server session log file not found.",
});

}  // namespace

std::string_view AdminErrorText(int code) {
  // Valid indexes run from 0 to 13; -1 and 14 both end here.
  if (code < 0 || static_cast<std::size_t>(code) >= kTexts.size()) return "500 Unknown error";
  return kTexts[static_cast<std::size_t>(code)];
}
