#include "server/runtime/log_target.h"

#include <utility>

#include "platform/last_error.h"
#include "platform/win_files.h"
#include "server/runtime/confined_open.h"
#include "server/runtime/log_path.h"
#include "server/runtime/refusal_memory.h"

namespace {

constexpr plat::DWORD kShareAll = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE;
constexpr plat::DWORD kAppend = plat::GENERIC_WRITE | plat::FILE_APPEND_DATA;

// The folder part and the name of a path written with '\' or '/'.
void Split(std::string_view path, std::string& folder, std::string& leaf) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    leaf = path;
    return;
  }
  folder = path.substr(0, cut);
  leaf = path.substr(cut + 1);
  // A drive's root keeps its backslash, the host root its slash.
  if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) folder += path[cut];
}

}  // namespace

RLogTarget::RLogTarget(std::string name, Confine confine)
    : name_(std::move(name)), confine_(std::move(confine)), windows_(IsWindowsLogPath(name_)) {
  Split(name_, folderPath_, leaf_);
}

RLogTarget::~RLogTarget() { CloseFolder(); }

bool RLogTarget::Append(std::string_view text, std::int64_t now) {
  return Write(text, kAppend, plat::OPEN_ALWAYS, now);
}

bool RLogTarget::Replace(std::string_view text, std::int64_t now) {
  return Write(text, plat::GENERIC_WRITE, plat::CREATE_ALWAYS, now);
}

bool RLogTarget::Write(std::string_view text, std::uint32_t access, std::uint32_t creation, std::int64_t now) {
  plat::FileHandle file = Open(access, creation, now);
  if (file == nullptr) return false;
  plat::DWORD written = 0;
  const bool ok = plat::WriteFile(file, text.data(), static_cast<plat::DWORD>(text.size()), &written);
  plat::CloseHandle(file);
  return ok;
}

RLogTarget::Handle RLogTarget::Open(std::uint32_t access, std::uint32_t creation, std::int64_t now) {
  if (windows_) return OpenInFolder(access, creation, now);
  plat::FileHandle file = plat::CreateHostFile(folderPath_, leaf_, access, kShareAll, creation);
  const bool link = file == nullptr && plat::GetLastError() == plat::ERROR_CANT_RESOLVE_FILENAME;
  Learn(file != nullptr, link ? "a host link stands in its place" : "");
  return file;
}

RLogTarget::Handle RLogTarget::OpenInFolder(std::uint32_t access, std::uint32_t creation, std::int64_t now) {
  ReleaseHeldFolder(now);
  // A folder that cannot be opened is tried again a second later, not at
  // every line.
  if (folder_ == nullptr && now != triedAt_) OpenFolder(now);
  if (folder_ == nullptr) return nullptr;
  plat::FileHandle file = plat::CreateFileIn(folder_, leaf_, access, kShareAll, creation);
  if (file == nullptr && plat::GetLastError() == plat::ERROR_FILE_NOT_FOUND && now != triedAt_) {
    // The held folder was removed: a new one may stand in its place.
    CloseFolder();
    OpenFolder(now);
    if (folder_ != nullptr) file = plat::CreateFileIn(folder_, leaf_, access, kShareAll, creation);
  }
  if (file == nullptr && plat::GetLastError() == plat::ERROR_CANT_RESOLVE_FILENAME) {
    // A link in the file's place: followed while it stays inside.
    RConfinedResult result;
    file = OpenConfined(name_, where_, access, kShareAll, creation, 0, result);
    Learn(file != nullptr, ConfinedFailureText(result, where_));
  } else if (file != nullptr) {
    Learn(true, {});
  }
  return file;
}

void RLogTarget::OpenFolder(std::int64_t now) {
  triedAt_ = now;
  where_ = confine_ ? confine_(name_) : RConfinement{};
  // Outside any wider reach the folder that holds the file is the reach:
  // the links that lead to it are the administrator's.
  RConfinement folderWhere = where_;
  if (folderWhere.folder.empty()) folderWhere.folder = folderPath_;
  RConfinedResult result;
  folder_ = OpenConfined(folderPath_, folderWhere, 0, kShareAll, plat::OPEN_EXISTING,
                         plat::FILE_FLAG_BACKUP_SEMANTICS, result);
  openedAt_ = now;
  if (folder_ == nullptr) Learn(false, ConfinedFailureText(result, folderWhere));
}

void RLogTarget::ReleaseHeldFolder(std::int64_t now) {
  if (folder_ != nullptr && now - openedAt_ >= kReopenSeconds) CloseFolder();
}

void RLogTarget::CloseFolder() {
  if (folder_ != nullptr) plat::CloseHandle(std::exchange(folder_, nullptr));
}

void RLogTarget::Learn(bool opened, const std::string& why) {
  // Every line comes here: nothing is made while nothing was refused.
  if (opened && !refused_) return;
  RRefusalMemory& refusals = RRefusalMemory::Instance();
  const std::string subject = "Log file " + name_;
  if (opened) {
    refused_ = false;
    refusals.Forget(subject);
    return;
  }
  if (why.empty()) return;
  refused_ = true;
  if (refusals.FirstTime(subject, why)) note_ = subject + " is not written: " + why;
}
