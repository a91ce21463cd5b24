/*
 * Settles which host folders the server's drives map to. The table comes from the file beside the
 * settings; VELTO_DRIVES only seeds that file when it is missing and is afterwards merely compared
 * with it. SettleDriveTable has to run first, since the functions that describe the table read the
 * one in force. Each problem is returned as text for the caller to show.
 */
#include "server/runtime/start_drives.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/drive_file.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/start_files.h"

std::string DrivesFilePath() {
  return OwnFilesFolder() + "/" + DrivesFileNameFor(SettingsFileName());
}

std::string DriveTableInForce() { return plat::CurrentDriveTable()->Spec(); }

std::vector<std::string> UnreachableDriveFolders() {
  std::vector<std::string> told;
  for (const auto& [root, host] : plat::CurrentDriveTable()->Roots()) {
    struct stat st {};
    std::string why;
    // stat follows links, so a link to a folder passes. errno is read before any other call can
    // change it.
    if (stat(host.c_str(), &st) != 0)
      why = errno == ENOENT ? "which does not exist" : std::string("which cannot be reached: ") + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
      why = "which is not a folder";
    else
      continue;
    std::string drive = root;
    // Only a bare drive root has three characters with a colon second; a share's root is told
    // unchanged.
    if (drive.size() == 3 && drive[1] == ':') drive.pop_back();  // "C:\" is told as C:
    told.push_back("The drive table maps " + drive + " to " + host + ", " + why + ": nothing on " + drive +
                   " is served until it is there");
  }
  return told;
}

std::string SettleDriveTable(bool* made) {
  *made = false;
  const std::string path = DrivesFilePath();
  const char* given = std::getenv("VELTO_DRIVES");
  plat::DriveFile file = plat::ReadDriveFile(path, plat::kNoOtherOwner);
  // Comes before the test for a missing file, so a file that was refused is not taken for an
  // absent one and made anew.
  if (!file.problem.empty()) return file.problem;
  if (!file.exists) {
    plat::DriveTable table = plat::DriveTable::Parse(given != nullptr ? given : "C=/");
    // The message uses given, which may be null. That holds only as long as the default "C=/"
    // parses to at least one entry.
    if (table.Entries().empty())
      return "VELTO_DRIVES (" + std::string(given) + ") names no drive or share (\"C=/srv/ftp;D=/data\"), so no " +
             "drive table file is made for these settings";
    std::string why;
    if (!plat::MakeDriveFile(path, table, &why)) return why;
    *made = true;
    // Put in force only after the file was written, so a failed start leaves the former table and
    // *made unchanged.
    plat::SetDriveTable(std::move(table));
    return {};
  }
  if (given != nullptr) {
    const plat::DriveTable asked = plat::DriveTable::Parse(given);
    // The parsed tables are compared, not their texts. An equal VELTO_DRIVES lets the start go on,
    // and the file's table is the one used.
    if (!(asked == *file.table)) {
      std::string entries;
      // Each entry is quoted as one shell word; printf repeats its format for each, so the
      // suggested command writes one entry a line.
      for (const std::string& entry : asked.Entries()) entries += " " + ShellWord(entry);
      return "VELTO_DRIVES maps " + (asked.Entries().empty() ? std::string("nothing") : asked.Spec()) +
             ", but the settings " + SettingsFilePath + " are served with the drive table in " + path + ": " +
             file.table->Spec() + ". Start without VELTO_DRIVES to serve the file's table, or, to serve the new "
             "one, change the file while the server is stopped, as the account that runs it: printf '%s\\n'" +
             entries + " > " + ShellWord(path);
    }
  }
  plat::SetDriveTable(std::move(*file.table));
  return {};
}
