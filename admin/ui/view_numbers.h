// The list layouts VeltoAdmin.ini keeps per page: decimal integers joined
// by '|' under one [GLOBAL] key (column widths, a panel's height).
// Thread rule: the user-interface thread, as the settings are.
#pragma once

#include <string>
#include <vector>

#include "admin/ui/admin_settings.h"

namespace adminui {

// Each field trimmed and read as a decimal integer, a non-number as 0; an
// absent key gives none.
std::vector<int> ReadViewNumbers(const RAdminSettings& settings, const char* key);
void WriteViewNumbers(RAdminSettings& settings, const char* key, const std::vector<int>& numbers);

}  // namespace adminui
