// The administration dispatcher's table: one row per command word, with
// the levels that may use it and its handler.
//
// A request's first line is matched by prefix, letter case ignored, row by
// row in table order; text after the word is ignored, so GETDOMAINX is
// served as GETDOMAIN. Where one word begins another, the longer comes
// first. The row's allow-list is checked before the handler runs; a
// handler checks what depends on the request (a domain administrator's own
// domain, ...) itself, before it changes anything.
//
// A handler reads the request and fills the reply; on failure it throws
// RFTPException, and whatever it wrote is dropped for the one error line.
// A row without a handler answers "500 Unknown command" until its command
// is built.
//
// Constant data and pure lookups; any thread. Handlers run on the server
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "server/admin/maintenance_level.h"

class RAdminReply;
class RAdminRequest;
class RManagerClient;

// Who sends the request: the session's level, the domain whose listener
// accepted it (0 for the local administration domain) and the user name
// as the session keeps it.
struct RAdminCaller {
  MaintenanceLevel level = MaintenanceLevel::None;
  std::int32_t domainId = 0;
  std::string userName;
};

using AdminHandler = void (*)(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                              RAdminReply& reply);

struct RAdminCommandRow {
  std::string_view word;
  RLevelSet levels;
  AdminHandler handler;  // null: not built yet
};

std::span<const RAdminCommandRow> AdminCommandRows();
// The first row whose word begins line, or null; the command table unless
// rows are given.
const RAdminCommandRow* FindAdminCommand(std::string_view line,
                                         std::span<const RAdminCommandRow> rows = AdminCommandRows());
