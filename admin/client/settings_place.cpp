#include "admin/client/settings_place.h"

#include <filesystem>

#include "platform/private_file.h"
#include "platform/trusted_file.h"

namespace {

constexpr char kFileName[] = "VeltoAdmin.ini";

}  // namespace

std::string AdminSettingsPath(const std::string& programFolder, std::string* note) {
  note->clear();
  const std::string inProgramFolder = programFolder + "/" + kFileName;
  std::string why;
  if (plat::IsTrustedFolder(programFolder, &why) && plat::IsTrustedName(inProgramFolder, plat::kNoOtherOwner, &why))
    return inProgramFolder;
  *note = std::string(kFileName) + " is not kept in " + programFolder + ": " + why;
  std::string whyNot;
  const std::string folder = plat::OwnConfigFolder("velto", &whyNot);
  const std::string path = folder + "/" + kFileName;
  if (folder.empty() || !plat::IsTrustedName(path, plat::kNoOtherOwner, &whyNot)) {
    *note += "\nNo other place for it may be trusted: " + whyNot;
    return {};
  }
  // Root's server list from the folder it used to be kept in, read only
  // as a file of root's (or ours) with one name, never through a link.
  std::string text;
  std::error_code error;
  const bool missing = std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
  if (missing && plat::ReadTrustedFile(inProgramFolder, plat::kNoOtherOwner, &text) &&
      !plat::WritePrivateFile(path, text)) {
    *note += "\nIt is kept in " + path + "; the one in the program folder could not be copied there.";
  } else {
    *note += "\nIt is kept in " + path + ".";
  }
  return path;
}
