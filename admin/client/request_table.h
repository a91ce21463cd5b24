// The request table: one row per request type (from VELTO_ADMIN_REQUESTS
// in command_block.h) with its command word, the line the connection adds
// for the server commands, and the parser of its reply; and the
// notification table: one row per notification Type with its parser.
//
// A parser reads reply lines and returns what they change; it sees no
// cache, tree or window (reply_change.h).
// Constant data and pure lookups; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "admin/client/command_block.h"
#include "admin/client/reply_change.h"

using RReplyParser = RReplyChange (*)(const FTPCommandBlock& reply);

struct RRequestRow {
  std::uint8_t type;
  std::string_view word;
  std::string_view commandLine;  // "Command=StopNow"; empty for most
  RReplyParser parse;            // null: the reply changes nothing
};

struct RNotificationRow {
  std::string_view type;  // the notification's Type value
  RReplyParser parse;
};

std::span<const RRequestRow> RequestRows();
// The row of a request type; null for the types that are never sent
// (replies, notifications, connect, disconnect) and unknown ones.
const RRequestRow* FindRequestRow(std::uint8_t type);

std::span<const RNotificationRow> NotificationRows();
// The row of a Type value, letter case ignored; null when none has it.
const RNotificationRow* FindNotificationRow(std::string_view type);
