#include "platform/drive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/trusted_file.h"

namespace plat {
namespace {

// No table is anywhere near this size; a larger file is not read.
constexpr std::uint64_t kMaxDriveFileBytes = 64 * 1024;

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

DriveFile ReadDriveFile(const std::string& path, uid_t owner) {
  DriveFile file;
  std::string text;
  if (!ReadTrustedFile(path, owner, &text, kMaxDriveFileBytes)) {
    if (errno == ENOENT) return file;
    file.exists = true;
    file.problem = "the drive table file " + path + " is not taken: " +
                   (errno == EFBIG ? std::string("it is far larger than any drive table") : UntrustedFileText(errno));
    return file;
  }
  file.exists = true;
  std::string spec;
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = Trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    // A line Parse would skip in silence would leave a drive unmapped
    // without a word: it is refused instead.
    if (line.find(';') != std::string::npos || DriveTable::Parse(line).Entries().empty()) {
      file.problem = "the drive table file " + path + " is not taken: line " + std::to_string(lineNumber) + " (" +
                     line + ") is not one drive (\"C=/srv/ftp\") or share (\"\\\\host\\pub=/mnt/pub\")";
      return file;
    }
    spec += line + ";";
  }
  DriveTable table = DriveTable::Parse(spec);
  if (table.Entries().empty()) {
    file.problem = "the drive table file " + path + " is not taken: it names no drive or share";
    return file;
  }
  file.table = std::move(table);
  return file;
}

std::vector<std::string> EnvironmentLeftOut(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {"VELTO_DRIVES"};
}

std::string DriveFileText(const DriveTable& table) {
  std::string text =
      "# The host folders these settings serve: one drive or share a line. Read at every start;\n"
      "# change it only while the server is stopped.\n";
  for (const std::string& entry : table.Entries()) text += entry + "\n";
  return text;
}

bool MakeDriveFile(const std::string& path, const DriveTable& table, std::string* why) {
  // No secret in it: readable where the umask allows, so that an account
  // that runs on the same settings sees the table; writable by its owner only.
  const int fd = OpenTrustedFile(path, O_WRONLY | O_CREAT | O_EXCL, kNoOtherOwner, 0644);
  if (fd < 0) {
    *why = "cannot make the drive table file " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = DriveFileText(table);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (ok) return true;
  // A torn table would be read as the table at the next start.
  ::unlink(path.c_str());
  *why = "cannot write the drive table file " + path + ": " + std::strerror(error);
  return false;
}

}  // namespace plat
