#include "server/runtime/start_drives.h"

#include <cstdlib>

#include "platform/drive_file.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/start_files.h"

std::string DrivesFilePath() {
  return OwnFilesFolder() + "/" + DrivesFileNameFor(SettingsFileName());
}

std::string DriveTableInForce() { return plat::CurrentDriveTable()->Spec(); }

std::string SettleDriveTable(bool* made) {
  *made = false;
  const std::string path = DrivesFilePath();
  const char* given = std::getenv("VELTO_DRIVES");
  plat::DriveFile file = plat::ReadDriveFile(path, plat::kNoOtherOwner);
  if (!file.problem.empty()) return file.problem;
  if (!file.exists) {
    plat::DriveTable table = plat::DriveTable::Parse(given != nullptr ? given : "C=/");
    if (table.Entries().empty())
      return "VELTO_DRIVES (" + std::string(given) + ") names no drive or share (\"C=/srv/ftp;D=/data\"), so no " +
             "drive table file is made for these settings";
    std::string why;
    if (!plat::MakeDriveFile(path, table, &why)) return why;
    *made = true;
    plat::SetDriveTable(std::move(table));
    return {};
  }
  if (given != nullptr) {
    const plat::DriveTable asked = plat::DriveTable::Parse(given);
    if (!(asked == *file.table)) {
      std::string entries;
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
