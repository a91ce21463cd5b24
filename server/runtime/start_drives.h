// The drive table a start serves: the one of the settings file the server
// runs on, kept beside it, so that every start on those settings (by hand,
// as the service, from VeltoAdmin, after the service is taken back) serves
// the same host folders.
//
// Main thread, before the server thread starts.
#pragma once

#include <string>
#include <vector>

// Puts in force the drive table of the settings the server runs on: the
// drive table file beside them (DrivesFileNameFor), made now from
// VELTO_DRIVES (or C: as the host root without it) when there is none.
// Empty when the server may start, *made telling whether the file was made
// now; else the text that stops the start (a file not taken, or a
// VELTO_DRIVES that maps otherwise than the file, with both tables and the
// line that changes the file).
std::string SettleDriveTable(bool* made);

// One text for each drive or share of the table in force whose host folder
// is not a folder the server can reach (missing, a file, closed to it):
// the start goes on, as a share may be mounted later, but is told.
std::vector<std::string> UnreachableDriveFolders();

// The table in force, as VELTO_DRIVES would give it.
std::string DriveTableInForce();

// The drive table file of the settings the server runs on: its own, named
// after it.
std::string DrivesFilePath();
