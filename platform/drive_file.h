// The drive table file: the drive table (drive_table.h) a server's settings
// are served with, kept beside them so that every start on those settings,
// whoever makes it, serves the same host folders.
//
// Plain text, one entry per line in the form VELTO_DRIVES takes them
// ("C=/srv/ftp", "\\host\pub=/mnt/pub"); blank lines and lines starting
// with '#' are skipped. It is read and made as a file of root or this
// process's account (or owner) with one name and no link
// (trusted_file.h), so no other account can plant or swap the table.
//
//   plat::DriveFile file = plat::ReadDriveFile(path, plat::kNoOtherOwner);
//   if (!file.problem.empty()) refuse, saying file.problem
//   else if (!file.exists) MakeDriveFile(path, table, &why)
//
// Any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/trusted_file.h"

namespace plat {

struct DriveFile {
  bool exists = false;
  std::optional<DriveTable> table;  // set when it exists and was taken
  std::string problem;              // why it was not taken, naming the file
};

// Reads the file at path, taken only as trusted_file.h's OpenTrustedFile
// takes a file for owner. Nothing there: exists false, no problem. A file
// that cannot be taken, or holds a line that is no entry, or no entry at
// all: problem says which.
DriveFile ReadDriveFile(const std::string& path, uid_t owner);

// The file's text for table: a line saying what it is, then one entry a line.
std::string DriveFileText(const DriveTable& table);

// What a start on the settings served with the drive table file at path
// goes without: VELTO_DRIVES once that file is there, as the server then
// serves the file's table and one that differs would only stop it.
std::vector<std::string> EnvironmentLeftOut(const std::string& path);

// Makes the file at path (writable by its owner only) holding table; never
// replaces a name that is there. False with *why.
[[nodiscard]] bool MakeDriveFile(const std::string& path, const DriveTable& table, std::string* why);

}  // namespace plat
