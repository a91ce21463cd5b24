// Which administration values are secrets, and the copy of a line that may
// be logged.
//
// Pure functions over a constant table; any thread.
#pragma once

#include <string>
#include <string_view>

// The line with the value of every secret key masked: Password,
// ODBCPassword and LocalSetupPassword wholly, ODBCSource from its third
// field (the password) on. Takes request lines (a mark, then Key=Value)
// and reply or notification lines ("200-Key=Value", "200 Key=Value");
// every other line comes back unchanged.
std::string MaskAdminLine(std::string_view line);
