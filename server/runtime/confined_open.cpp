#include "server/runtime/confined_open.h"

#include <string>
#include <utility>

#include "platform/file_reach.h"
#include "platform/folder_mark.h"
#include "platform/last_error.h"
#include "platform/name_owner.h"
#include "server/runtime/path_utils.h"

namespace {

bool Exists(std::string_view windowsPath) {
  return plat::GetFileAttributes(windowsPath) != plat::INVALID_FILE_ATTRIBUTES;
}

// Why a confined open that found nothing failed: when the path exists on
// the host with its links followed freely, a link led it out.
RConfinedResult WhyNotFound(std::string_view windowsPath) {
  const plat::FileReach free({""});
  return Exists(windowsPath) ? RConfinedResult::kLeadsOut : RConfinedResult::kMissing;
}

}  // namespace

std::string FolderOfWindowsPath(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return {};
  std::string folder(path.substr(0, cut));
  // A drive's root keeps its backslash: "C:" alone names no folder.
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';
  return folder;
}

std::string RootOfWindowsPath(std::string_view path) {
  if (!IsDriveOrSharePath(path)) return {};
  if (path[1] == ':') return std::string(path.substr(0, 2)) + '\\';
  // \\host\share: up to the separator after the share's name.
  const std::size_t host = path.find_first_of("\\/", 2);
  const std::size_t share = path.find_first_of("\\/", host + 1);
  std::string root(path.substr(0, share));
  for (char& c : root) c = c == '/' ? '\\' : c;
  return root;
}

std::shared_ptr<const plat::FolderMark> MarkFolderOf(std::string_view windowsFolder) {
  auto mark = std::make_shared<plat::FolderMark>();
  if (windowsFolder.empty() || !plat::MarkFolder(windowsFolder, *mark)) return nullptr;
  return mark;
}

RConfinement RConfinement::Marked(std::shared_ptr<const plat::FolderMark> mark) {
  if (mark && !mark->foreignLink.empty()) {
    return Refused("a link on its way belongs to another account: " + mark->foreignLink);
  }
  RConfinement where;
  where.mark = std::move(mark);
  where.whose = "the folder it was set in";
  return where;
}

RConfinement LoadedOrMadeSince(std::shared_ptr<const plat::FolderMark> loaded, std::string_view folder,
                               std::shared_ptr<const plat::FolderMark>& made) {
  if (loaded != nullptr) return RConfinement::Marked(std::move(loaded));
  // Marked where it is first found, so that no line is lost; from then on
  // it is held to that place.
  if (made == nullptr) made = MarkFolderOf(folder);
  if (made && made->foreignLink.empty() && plat::HeldByAnotherAccount(made->location)) {
    return RConfinement::Refused("its folder " + made->location + " was made since by another account");
  }
  return RConfinement::Marked(made);
}

RConfinement RConfinement::Refused(std::string why) {
  RConfinement where;
  where.refused = std::move(why);
  return where;
}

RConfinement RConfinement::NotKnownYet(std::string_view whose) {
  RConfinement where;
  where.known = false;
  where.whose = whose;
  return where;
}

plat::FileHandle OpenConfined(std::string_view windowsPath, const RConfinement& where, plat::DWORD access,
                              plat::DWORD share, plat::DWORD creation, plat::DWORD flags, RConfinedResult& result,
                              std::string* location) {
  if (!where.known || !where.refused.empty()) {
    result = where.known ? RConfinedResult::kRefused : RConfinedResult::kNotKnown;
    plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const std::string folder = where.folder.empty() && where.mark ? FolderOfWindowsPath(windowsPath) : where.folder;
  if (folder.empty()) {
    // Nothing says where it may lead: it leads nowhere.
    result = RConfinedResult::kLeadsOut;
    plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  plat::FileHandle file = nullptr;
  {
    const plat::FileReach reach({folder});
    file = plat::CreateFile(windowsPath, access, share, creation, flags);
    if (file == nullptr) {
      const plat::DWORD error = plat::GetLastError();
      // Inside the reach a link that leads out is a name that does not
      // exist; a create on it fails as on a name that is taken.
      const bool gone = error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND ||
                        error == plat::ERROR_ALREADY_EXISTS || error == plat::ERROR_FILE_EXISTS ||
                        error == plat::ERROR_CANT_RESOLVE_FILENAME;
      result = gone && !Exists(windowsPath) ? WhyNotFound(windowsPath) : RConfinedResult::kFailed;
      plat::SetLastError(error);
      return nullptr;
    }
  }
  std::string at;
  if (!plat::HostLocationOf(file, at) || (where.holds && !where.holds(at)) ||
      (where.mark && !plat::LiesAtOrIn(at, *where.mark))) {
    plat::CloseHandle(file);
    result = RConfinedResult::kLeadsOut;
    plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  result = RConfinedResult::kOpened;
  if (location != nullptr) *location = std::move(at);
  return file;
}

std::string ConfinedFailureText(RConfinedResult result, const RConfinement& where) {
  std::string text;
  if (result == RConfinedResult::kLeadsOut) {
    text = "it leads outside ";
    text += where.whose;
  } else if (result == RConfinedResult::kNotKnown) {
    text = where.whose;
    text += " are not known yet";
  } else if (result == RConfinedResult::kRefused) {
    text = where.refused;
  }
  return text;
}
