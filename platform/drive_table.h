// The drive table: which host folder stands behind each Windows drive letter
// and each \\server\share, and the reduction of a Windows path to a mapped
// root plus plain name components.
//
// Paths stay Windows paths everywhere above the platform layer; only the
// file calls (win_files.h) map them, through this table. '.' and '..' are
// resolved here in the Windows text and never reach the host, and '..' stops
// at the drive or share root. Unmapped drives and shares, device names (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension) and relative
// paths do not exist.
//
// Example:
//   DriveTable table = DriveTable::Parse("C=/srv/velto;\\\\host\\pub=/mnt/x");
//   MappedPath mapped;
//   table.Map("c:\\ftp\\..\\..\\etc", mapped);   // 0: /srv/velto + {"etc"}
//   table.Map("D:\\x", mapped);                  // ERROR_PATH_NOT_FOUND
//
// Thread rule: a table is immutable after Parse; CurrentDriveTable may be
// read from any thread; SetDriveTable is for start-up and test set-up.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/last_error.h"

namespace plat {

struct MappedPath {
  std::string hostRoot;                 // host folder of the drive or share
  std::vector<std::string> components;  // below it; never "", "." or ".."
};

class DriveTable {
 public:
  // Entries separated by ';': a letter (optionally with ':') or
  // \\server\share, '=', and an absolute host folder. Entries of another
  // form are skipped.
  static DriveTable Parse(std::string_view spec);
  // VELTO_DRIVES when it is set, else C: as the host root '/'.
  static DriveTable FromEnvironment();

  // Reduces windowsPath ('\' or '/' separated) to its mapped root and
  // components. Returns 0, ERROR_PATH_NOT_FOUND (unmapped or relative),
  // ERROR_FILE_NOT_FOUND (a device name), ERROR_INVALID_NAME (characters
  // no Windows name may hold) or ERROR_FILENAME_EXCED_RANGE. Wildcards are
  // allowed in the last component only when wildcardLast is set; trailing
  // dots and blanks of other components are dropped, as Windows does.
  [[nodiscard]] DWORD Map(std::string_view windowsPath, MappedPath& out, bool wildcardLast = false) const;

  // Each mapped drive and share: its Windows root ("C:\\", "\\\\host\\pub",
  // the share in lower case) and its host folder, drives by letter, then
  // shares in order (of two entries for one share, the later).
  std::vector<std::pair<std::string, std::string>> Roots() const;
  // The table's entries as Parse reads them back ("C=/srv/ftp",
  // "\\host\pub=/mnt/x"): drives in letter order, then shares; two
  // tables that map alike give the same entries.
  std::vector<std::string> Entries() const;
  // The entries joined by ';', as VELTO_DRIVES takes them.
  std::string Spec() const;
  bool operator==(const DriveTable& other) const { return Entries() == other.Entries(); }

 private:
  std::string drives_[26];                                   // empty: unmapped
  std::vector<std::pair<std::string, std::string>> shares_;  // lower-case \\server\share, host folder
};

// The table the file calls use: FromEnvironment() until SetDriveTable.
std::shared_ptr<const DriveTable> CurrentDriveTable();
void SetDriveTable(DriveTable table);

// Single-byte lower-casing (A-Z only), the rule names are compared by.
std::string FoldCase(std::string_view text);

}  // namespace plat
