#include "server/runtime/start_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "common/net/certificate_files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/service_layout.h"
#include "platform/trusted_file.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/external_library.h"
#include "server/runtime/start_drives.h"

namespace {

std::string CannotRead(const std::string& path, int error) {
  return "cannot read the settings file " + path + ": " +
         (error == EISDIR ? std::string("it is not a regular file") : std::strerror(error));
}

// The settings file as any account reads it: a link is followed, as the
// profile layer does; a pipe is neither waited on nor taken.
int ReadableError(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat st {};
  const int error = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EISDIR);
  close(fd);
  return error;
}

struct NamedFile {
  const char* what;
  std::string path;
  bool library;
};

// *exists is set for a file that is no library.
std::string RootRefuses(const NamedFile& file, bool* exists) {
  if (file.library) return RootRefusesLibrary(file.path);
  std::string why;
  return plat::IsStrictlyOwnFile(file.path, exists, &why) ? std::string() : why;
}

struct NameOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The account the refused files belong to: the first owner other than root
// of each file (not followed when a link) or else its folder.
NameOwner AccountOf(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    for (const std::string& name : {path, std::filesystem::path(path).parent_path().string()}) {
      struct stat st {};
      if (lstat(name.c_str(), &st) == 0 && st.st_uid != 0) return {st.st_uid, st.st_gid};
    }
  }
  return {};
}

std::string RootProblem(const NamedLibraries& libraries, int* error) {
  std::vector<NamedFile> files = {{"settings file", SettingsFilePath, false}};
  // The hub names the same registry file once the server thread runs.
  plat::SetRegistryFile(OwnFilesFolder() + "/" + kRegistryFileName);
  files.push_back({"registry file", plat::RegistryFile(), false});
  files.push_back({"drive table file", DrivesFilePath(), false});
  const std::string pair = OwnFilesFolder() + "/" + kCertificateBaseName;
  files.push_back({"certificate", pair + ".crt", false});
  files.push_back({"certificate key", pair + ".key", false});
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool exists = false;
    if (const std::string why = RootRefuses(files[i], &exists); !why.empty()) {
      *error = EPERM;
      const std::string refused = "run as root, the server takes only root's own files, and the " +
                                  std::string(files[i].what) + " " + files[i].path + " is not one: " + why + ". ";
      // Root's own settings: another account could not read them, so
      // running as that account is no way out.
      if (i != 0)
        return refused + "The settings file is root's: look at that file, then make it root's and writable by root "
                         "alone, or remove it" +
               (files[i].path == DrivesFilePath() ? " (the next start then makes the table anew from that start's "
                                                    "VELTO_DRIVES, or with C: as the host root / when it has none)"
                                                  : "") +
               ".";
      const NameOwner account = AccountOf({SettingsFilePath, files[i].path});
      return refused + RunItAdvice(plat::GetModuleFileName(), SettingsFilePath, account.uid, account.gid);
    }
    if (i != 0 || !exists) continue;
    // Read through the checked descriptor; its way is root's alone now.
    std::string text;
    if (!plat::ReadTrustedFile(SettingsFilePath, plat::kNoOtherOwner, &text)) {
      *error = errno;
      return CannotRead(SettingsFilePath, errno);
    }
    if (libraries) {
      for (std::string& path : libraries(plat::ProfileText(std::move(text))))
        files.push_back({"library", std::move(path), true});
    }
  }
  return {};
}

}  // namespace

bool IsRegularFileAt(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SettleSettingsFilePath() {
  if (SettingsFilePath.empty()) {  // else given on the command line
    SettingsFilePath = ProgramFolder() + "/" + kSettingsFileName;
    // The file names libraries the server loads, so it is looked for only
    // where the administrator put it: beside the program or in $VELTO, never
    // in the current folder or along the search path.
    const char* env = std::getenv("VELTO");
    if (!IsRegularFileAt(SettingsFilePath) && env != nullptr && *env != '\0') {
      SettingsFilePath = std::string(env) + "/" + kSettingsFileName;
    }
  }
  // The connection manager makes another folder the current one soon after
  // start; a relative path would then name another file.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(SettingsFilePath, error);
  if (error) return false;
  SettingsFilePath = absolute.string();
  return true;
}

std::string OwnFilesFolder() { return plat::ServerFilesFolder(SettingsFilePath); }

std::string SettingsFileName() { return SettingsFilePath.substr(SettingsFilePath.rfind('/') + 1); }

std::string StartUpLogFilePath() { return OwnFilesFolder() + "/" + StartUpLogFileNameFor(SettingsFileName()); }

std::string StartFilesProblem(const NamedLibraries& libraries, int* error) {
  if (geteuid() == 0) return RootProblem(libraries, error);
  *error = ReadableError(SettingsFilePath);
  return *error == 0 ? std::string() : CannotRead(SettingsFilePath, *error);
}
