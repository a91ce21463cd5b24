// cfgmigrate: converts a settings file of the old layout into the server's
// current settings file, as an installer would through ConvertIni.
//
//   cfgmigrate OLD-FILE [NEW-FILE]
//
// NEW-FILE defaults to VeltoDaemon.ini beside OLD-FILE (which may be the
// same file). Exit status: 0 converted, 1 failed, 2 cancelled, 64 usage.
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "cfgmigrate/convert_ini.h"
#include "server/runtime/daemon_names.h"

namespace {

constexpr int kUsageError = 64;

// One word for a POSIX shell: the text in single quotes.
std::string Quoted(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The converted settings name the old server's drive letters: without a
// drive table beside them, their first start would serve C: as the host's
// root and make folders there.
void TellDriveTable(const std::filesystem::path& settings) {
  const std::filesystem::path drives = settings.parent_path() / DrivesFileNameFor(settings.filename().string());
  std::error_code error;
  if (std::filesystem::symlink_status(drives, error).type() != std::filesystem::file_type::not_found) return;
  std::cout << "No drive table lies beside it yet (" << drives.string()
            << "): map the old server's drives before its first start, which otherwise makes the table from "
               "VELTO_DRIVES, or with C: as the host root / without it. For example, as the account that runs it:\n"
               "  printf '%s\\n' 'C=/srv/ftp' 'D=/data' > "
            << Quoted(drives.string()) << "\n";
}

void Usage(std::ostream& out) {
  out << "usage: cfgmigrate OLD-FILE [NEW-FILE]\n"
         "Converts a settings file of the old layout into the current settings file\n"
         "NEW-FILE (by default VeltoDaemon.ini beside OLD-FILE). An existing NEW-FILE\n"
         "is kept as NEW-FILE.bak; both are left readable by their owner only, and a\n"
         "symbolic link at either name is refused. Escape in the window, or Ctrl-C on\n"
         "the terminal, asks whether to cancel.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    Usage(std::cout);
    return 0;
  }
  if (argc < 2 || argc > 3 || *argv[1] == '\0' || (argc == 3 && *argv[2] == '\0')) {
    Usage(std::cerr);
    return kUsageError;
  }
  // The library wants full paths.
  const std::filesystem::path oldPath = std::filesystem::absolute(argv[1]);
  const std::filesystem::path newPath =
      argc == 3 ? std::filesystem::absolute(argv[2]) : oldPath.parent_path() / kSettingsFileName;
  switch (ConvertIni(oldPath.c_str(), newPath.c_str())) {
    case 1:
      std::cout << "Converted " << oldPath.string() << " into " << newPath.string() << "\n";
      TellDriveTable(newPath);
      return 0;
    case -1:
      std::cerr << "Cancelled; nothing was converted.\n";
      return 2;
    default:
      return 1;
  }
}
