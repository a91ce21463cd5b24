/*
 * Builds two constant tables that pair a request type, or a notification's Type value, with a
 * plain function turning reply lines into an RReplyChange. Callers look up a row, check it for
 * null, then call its parser; a request row's parser may itself be null.
 */
#include "admin/client/request_table.h"

#include <array>
#include <type_traits>

#include "admin/client/admin_codecs.h"

namespace {

// Parsers may return different types; passing one as a template argument gives them all a single
// signature, so a plain function pointer fits in a row.
template <auto Parse>
RReplyChange Change(const FTPCommandBlock& reply) {
  return ToReplyChange(Parse(reply));
}

// A row's parser None: the reply changes nothing.
struct NoParser {};
constexpr NoParser None{};

template <auto Parse>
constexpr RReplyParser RowParser() {
  // The discarded branch is not instantiated, so Change<None>, which could not call None, never
  // has to compile.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(Parse)>, NoParser>) return nullptr;
  else return &Change<Parse>;
}

#define VELTO_ADMIN_REQUEST_ROW(type, number, word, line, parser) {type, word, line, RowParser<parser>()},
constexpr RRequestRow kRequests[] = {VELTO_ADMIN_REQUESTS(VELTO_ADMIN_REQUEST_ROW)};
#undef VELTO_ADMIN_REQUEST_ROW

constexpr auto kNotifications = std::to_array<RNotificationRow>({
    {"DomainLog", Change<ParseDomainLog>},
    {"Status", Change<ParseServerStatus>},
    {"SpyLog", Change<ParseSpyLog>},
    {"SysopMessage", Change<ParseSysopMessage>},
    {"DomainStat", Change<ParseDomainStat>},
});

}  // namespace

std::span<const RRequestRow> RequestRows() { return kRequests; }

const RRequestRow* FindRequestRow(std::uint8_t type) {
  for (const RRequestRow& row : kRequests)
    if (row.type == type) return &row;
  return nullptr;
}

std::span<const RNotificationRow> NotificationRows() { return kNotifications; }

const RNotificationRow* FindNotificationRow(std::string_view type) {
  for (const RNotificationRow& row : kNotifications)
    if (SameNoCase(type, row.type)) return &row;
  return nullptr;
}
