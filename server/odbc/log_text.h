// Outside text (driver messages, names from a data source, statement text)
// made fit for one log line: control bytes are written escaped, "\x0a" for
// a line break, so that no such text can end a line or forge the next.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

std::string EscapeControlBytes(std::string_view text);
