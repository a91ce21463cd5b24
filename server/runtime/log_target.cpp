/*
 * Writes log text through a handle on the file's folder, so that the path is not walked again for
 * each line. Append and Replace first get the folder from HoldFolder, then try the file in it; a
 * not-found error leads to one reopening of the folder, and a link in the file's place leads to
 * OpenThroughLink. Outcomes go to Learn, which turns a new refusal into the note the owner
 * collects. The branches read plat::GetLastError, so no other platform call may slip in between a
 * failed call and the test of its error.
 */
#include "server/runtime/log_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/host_path.h"
#include "platform/last_error.h"
#include "platform/win_files.h"
#include "server/runtime/confined_open.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/log_path.h"
#include "server/runtime/refusal_memory.h"

namespace {

constexpr plat::DWORD kShareAll = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE;
constexpr plat::DWORD kAppend = plat::GENERIC_WRITE | plat::FILE_APPEND_DATA;

// The folder part and the name of a path written with '\' or '/'.
void Split(std::string_view path, std::string& folder, std::string& leaf) {
  // C:\logs\d1.log splits into C:\logs and d1.log. C:\d1.log first gives C:, which on Windows
  // means the drive's current folder, so the separator is put back to make C:\. Without a
  // separator the folder stays empty.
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

// windows_ is worked out from name_, not from the moved-from parameter, so name_ must stay
// declared before it. Nothing is opened here.
RLogTarget::RLogTarget(std::string name, Confine confine)
    : name_(std::move(name)), confine_(std::move(confine)), windows_(IsWindowsLogPath(name_)) {
  Split(name_, folderPath_, leaf_);
}

RLogTarget::~RLogTarget() { CloseFolder(); }

// The folder is marked during this call and not at the first opening, so call it when the setting
// is loaded.
RLogTarget::Confine RLogTarget::WhereItLiesNow(std::string_view name) {
  std::string folder, leaf;
  Split(name, folder, leaf);
  std::shared_ptr<const plat::FolderMark> mark = MarkFolderOf(folder);
  // The path argument is ignored, as the folder was fixed above. made belongs to the closure and
  // lasts from one opening to the next, which is why the lambda is mutable.
  return [mark, folder, made = std::shared_ptr<const plat::FolderMark>()](std::string_view) mutable {
    return LoadedOrMadeSince(mark, folder, made);
  };
}

bool RLogTarget::Append(std::string_view text, std::int64_t now) {
  if (!HoldFolder(now)) return false;
  // One open and one write, as any log line costs.
  const bool ok = plat::AppendToFileIn(folder_, leaf_, text) ||
                  (HoldNewFolder(now) && plat::AppendToFileIn(folder_, leaf_, text));
  if (!ok && plat::GetLastError() == plat::ERROR_CANT_RESOLVE_FILENAME) {
    return WriteAll(OpenThroughLink(kAppend, plat::OPEN_ALWAYS), text);
  }
  // Only success and a denied access are learnt here; a link has been dealt with above, and other
  // errors just return false.
  if (ok || plat::GetLastError() == plat::ERROR_ACCESS_DENIED) Learn(ok, ok ? std::string() : WriteRefusal());
  return ok;
}

void RLogTarget::Check(std::int64_t now) {
  // A look, not a line: a folder made later in this second is still taken
  // by the first line.
  const std::int64_t tried = triedAt_;
  if (HoldFolder(now))
    Learn(false, WriteRefusal());
  else
    triedAt_ = tried;
}

// Judges by owner and mode relative to the held folder, without opening the file. The message uses
// the descriptor's host path, since chown could do nothing with a drive-letter name.
std::string RLogTarget::WriteRefusal() const {
  const int folder = plat::FileDescriptor(folder_);
  const std::string place = plat::internal::DescriptorPath(folder);
  if (folder < 0 || place.empty()) return {};
  const std::string me = AccountName(::geteuid());
  const std::string mine = ShellWord(me) + ":" + ShellWord(GroupName(::getegid()));
  const auto whose = [](const struct stat& st) {
    char mode[8];
    // The mask removes the file type bits: a regular file's 0100644 is shown as 0644.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return AccountName(st.st_uid) + "'s (mode " + mode + ")";
  };
  const std::string path = place == "/" ? "/" + leaf_ : place + "/" + leaf_;
  struct stat st {};
  // The link itself is looked at, not its target, so it fails S_ISREG and yields no ownership
  // advice. AT_EACCESS tests the effective account, the one that the file is opened with.
  if (::fstatat(folder, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode) || ::faccessat(folder, leaf_.c_str(), W_OK, AT_EACCESS) == 0) return {};
    return "the server's account " + me + " may not write " + path + ", which is " + whose(st) +
           "; as root, give it to the server: chown " + mine + " " + ShellWord(path);
  }
  // errno must still be the one from fstatat, so it is tested first. With the file absent, what
  // counts is whether the folder can be written; fstat refills st so that whose describes the
  // folder.
  if (errno != ENOENT || ::fstat(folder, &st) != 0 || ::faccessat(folder, ".", W_OK, AT_EACCESS) == 0) return {};
  return "the server's account " + me + " may not make it in " + place + ", which is " + whose(st) +
         "; as root, give the folder to the server (chown " + mine + " " + ShellWord(place) +
         ") or name a log file in a folder it may write";
}

bool RLogTarget::Replace(std::string_view text, std::int64_t now) {
  if (!HoldFolder(now)) return false;
  plat::FileHandle file = plat::CreateFileIn(folder_, leaf_, plat::GENERIC_WRITE, kShareAll, plat::CREATE_ALWAYS);
  if (file == nullptr && HoldNewFolder(now)) {
    file = plat::CreateFileIn(folder_, leaf_, plat::GENERIC_WRITE, kShareAll, plat::CREATE_ALWAYS);
  }
  if (file == nullptr && plat::GetLastError() == plat::ERROR_CANT_RESOLVE_FILENAME) {
    file = OpenThroughLink(plat::GENERIC_WRITE, plat::CREATE_ALWAYS);
  } else if (file != nullptr) {
    Learn(true, {});
  }
  return WriteAll(file, text);
}

// Takes over the handle: it is closed whether or not the write succeeds.
bool RLogTarget::WriteAll(Handle file, std::string_view text) {
  if (file == nullptr) return false;
  plat::DWORD written = 0;
  const bool ok = plat::WriteFile(file, text.data(), static_cast<plat::DWORD>(text.size()), &written);
  plat::CloseHandle(file);
  return ok;
}

// A folder opened at second 1000000 serves lines up to 1000059; at 1000060 it is closed and opened
// again within the same call.
bool RLogTarget::HoldFolder(std::int64_t now) {
  ReleaseHeldFolder(now);
  // A folder that cannot be opened is tried again a second later, not at
  // every line.
  if (folder_ == nullptr && now != triedAt_) OpenFolder(now);
  return folder_ != nullptr;
}

bool RLogTarget::HoldNewFolder(std::int64_t now) {
  // Both callers create the file when it is absent, so not-found points to the folder itself. The
  // error is read before CloseFolder can change it.
  if (plat::GetLastError() != plat::ERROR_FILE_NOT_FOUND || now == triedAt_) return false;
  CloseFolder();
  OpenFolder(now);
  return folder_ != nullptr;
}

RLogTarget::Handle RLogTarget::OpenThroughLink(std::uint32_t access, std::uint32_t creation) {
  if (!windows_) {
    Learn(false, "a host link stands in its place");
    return nullptr;
  }
  RConfinedResult result;
  // where_ is the confinement from the last opening of the folder, so the link is judged by the
  // same limits as the folder that holds it.
  plat::FileHandle file = OpenConfined(name_, where_, access, kShareAll, creation, 0, result);
  Learn(file != nullptr, ConfinedFailureText(result, where_));
  return file;
}

// Overwrites folder_, so callers must have closed the old handle first. Both times are set even if
// the opening fails, which is what limits the retries.
void RLogTarget::OpenFolder(std::int64_t now) {
  triedAt_ = now;
  openedAt_ = now;
  if (!windows_) {
    folder_ = plat::OpenHostFolder(folderPath_);
    if (folder_ == nullptr && plat::GetLastError() == plat::ERROR_PATH_NOT_FOUND) Learn(false, MissingFolderText());
    return;
  }
  where_ = confine_(name_);
  const RConfinement& folderWhere = where_;
  RConfinedResult result;
  // Windows semantics need the backup flag to open a folder at all. OPEN_EXISTING keeps a missing
  // folder missing.
  folder_ = OpenConfined(folderPath_, folderWhere, 0, kShareAll, plat::OPEN_EXISTING,
                         plat::FILE_FLAG_BACKUP_SEMANTICS, result);
  if (folder_ == nullptr)
    Learn(false, result == RConfinedResult::kMissing ? MissingFolderText() : ConfinedFailureText(result, folderWhere));
}

std::string RLogTarget::MissingFolderText() const {
  // Lines lost without a word would look like a quiet server.
  return "its folder " + folderPath_ + " does not exist, and the server makes no folder for a log: make it, "
         "writable by the server's account " + AccountName(::geteuid()) + ", or name a log file in a folder that exists";
}

void RLogTarget::ReleaseHeldFolder(std::int64_t now) {
  if (folder_ != nullptr && now - openedAt_ >= kReopenSeconds) CloseFolder();
}

void RLogTarget::CloseFolder() {
  // The member is cleared as its handle is closed, so a second call or the destructor finds
  // nothing left to close.
  if (folder_ != nullptr) plat::CloseHandle(std::exchange(folder_, nullptr));
}

void RLogTarget::Learn(bool opened, const std::string& why) {
  // Every line comes here: nothing is made while nothing was refused.
  if (opened && !refused_) return;
  RRefusalMemory& refusals = RRefusalMemory::Instance();
  const std::string subject = "Log file " + name_;
  if (opened) {
    refused_ = false;
    writtenAgain_ = true;
    refusals.Forget(subject);
    return;
  }
  if (why.empty()) return;
  refused_ = true;
  // The memory is keyed by file name and shared between targets, so a new target for the same file
  // does not repeat a known cause. refused_ is set even then, so that the next success forgets the
  // cause and a later refusal is noted again.
  if (refusals.FirstTime(subject, why)) note_ = subject + " is not written: " + why;
}
