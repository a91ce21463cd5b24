// Where VeltoAdmin keeps its own settings file, VeltoAdmin.ini.
//
// Any thread; looks at and may make folders.
#pragma once

#include <string>

// Where VeltoAdmin keeps VeltoAdmin.ini: in programFolder while only root
// (or the account running us) may write that folder and every folder above
// it, and what lies there at that name, if anything, is a regular file
// with one name of root's or ours; else in the account's own configuration
// folder (platform/trusted_file.h: OwnConfigFolder), for root
// /root/.config/velto. A file root or we kept in the program folder is
// copied there once, so its server list is not lost. *note says why the
// program folder was passed over (empty when it was not); an empty result
// (with *note) when no place may be trusted.
std::string AdminSettingsPath(const std::string& programFolder, std::string* note);
