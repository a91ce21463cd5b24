/*
 * Answers status, folder creation and free-space questions about Windows-form paths from the
 * host's file system. Every HostFiles call first turns its path into a host path and gives false
 * when there is none, so an unmapped path looks like a missing one. CurrentSystemFiles hands out
 * this default object until SetSystemFiles installs another.
 */
#include "server/runtime/system_files.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The host path of a Windows-form path, or nothing when it is not mapped.
std::optional<fs::path> HostPathOf(std::string_view path) {
  if (!path.empty() && path[0] == '/') return fs::path(std::string(path));
  std::string host;
  if (path.size() >= 2 && path[1] == ':') {
    if (path[0] != 'C' && path[0] != 'c') return std::nullopt;
    path.remove_prefix(2);
    if (path.empty() || path[0] != '\\') return std::nullopt;  // C:x is relative to C:'s folder
  } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    return std::nullopt;  // shares come with the drive table
  }
  host.reserve(path.size());
  for (char c : path) host.push_back(c == '\\' ? '/' : c);
  // Only an empty path leaves host empty here; C:\a\b has become /a/b.
  if (host.empty()) return std::nullopt;
  return fs::path(host);
}

class HostFiles final : public SystemFiles {
 public:
  bool Stat(std::string_view path, FileStatus& status) override {
    const auto host = HostPathOf(path);
    if (!host) return false;
    std::error_code error;
    const fs::file_status st = fs::status(*host, error);
    if (error || !fs::exists(st)) return false;
    status = FileStatus{};
    status.isDirectory = fs::is_directory(st);
    status.isRegular = fs::is_regular_file(st);
    if (status.isRegular) {
      // The size takes a second look at the file, which may have gone since. status is partly
      // filled by then, so its fields count only after true.
      const std::uintmax_t size = fs::file_size(*host, error);
      if (error) return false;
      status.size = static_cast<std::int64_t>(size);
    }
    return true;
  }

  bool MakeDirectory(std::string_view path) override {
    const auto host = HostPathOf(path);
    if (!host) return false;
    std::error_code error;
    // create_directory gives false without an error when the folder already exists, so that counts
    // as failure too.
    return fs::create_directory(*host, error) && !error;
  }

  bool FreeBytes(std::string_view root, std::uint64_t& bytes) override {
    const auto host = HostPathOf(root);
    if (!host) return false;
    std::error_code error;
    const fs::space_info space = fs::space(*host, error);
    if (error) return false;
    bytes = space.available;
    return true;
  }
};

HostFiles hostFiles;
std::atomic<SystemFiles*> installed{nullptr};

}  // namespace

SystemFiles& CurrentSystemFiles() {
  SystemFiles* files = installed.load(std::memory_order_acquire);
  // The acquire load pairs with the release store in SetSystemFiles: a thread that sees the
  // pointer also sees the object behind it fully built.
  return files != nullptr ? *files : hostFiles;
}

void SetSystemFiles(SystemFiles* files) { installed.store(files, std::memory_order_release); }
