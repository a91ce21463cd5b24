#include "server/texts/message_file_cache.h"

#include <algorithm>

#include "platform/timer.h"
#include "platform/win_files.h"
#include "server/runtime/confined_open.h"

namespace {

constexpr plat::DWORD kBlockBytes = 8192;

std::int64_t NowSeconds() { return plat::NowMs() / 1000; }

// What identifies one version of a file.
struct Version {
  std::uint64_t modified = 0;
  std::int64_t size = 0;
};

bool VersionOf(plat::FileHandle file, Version& version) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!plat::GetFileInformationByHandle(file, &data)) return false;
  version.modified = plat::FileTimeValue(data.ftLastWriteTime);
  version.size = plat::FileSizeOf(data);
  return true;
}

// Cuts a byte stream into message lines.
class LineSplitter {
 public:
  explicit LineSplitter(std::vector<std::string>& lines) : lines_(lines) {}

  void Add(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !Full(); ++i) Take(data[i]);
  }
  // The end of the file: a last line without LF counts.
  void Finish() {
    if (pendingCR_) Append(' ');
    if (!current_.empty() && !Full()) lines_.push_back(std::move(current_));
  }
  bool Full() const { return lines_.size() >= RMessageFileCache::kMaxLines; }

 private:
  void Take(char c) {
    if (c == '\n') {
      pendingCR_ = false;
      // A line that filled its piece exactly has already gone out; its LF
      // would only add an empty line.
      if (!justCut_) lines_.push_back(std::move(current_));
      current_.clear();
      justCut_ = false;
      return;
    }
    if (pendingCR_) {
      pendingCR_ = false;
      Append(' ');
      if (Full()) return;
    }
    if (c == '\r') {
      pendingCR_ = true;
      return;
    }
    Append(c);
  }

  void Append(char c) {
    justCut_ = false;
    current_.push_back(c);
    if (current_.size() == RMessageFileCache::kLineChars) {
      lines_.push_back(std::move(current_));
      current_.clear();
      justCut_ = true;
    }
  }

  std::vector<std::string>& lines_;
  std::string current_;
  bool pendingCR_ = false;
  bool justCut_ = false;
};

// Reads the lines of the open file; false when it cannot be read.
bool ReadLines(plat::FileHandle file, std::vector<std::string>& lines) {
  LineSplitter splitter(lines);
  char block[kBlockBytes];
  std::int64_t total = 0;
  bool ok = true;
  bool cut = false;
  while (!splitter.Full()) {
    const std::int64_t room = RMessageFileCache::kMaxFileBytes - total;
    if (room <= 0) {
      cut = true;
      break;
    }
    plat::DWORD got = 0;
    const auto want = static_cast<plat::DWORD>(std::min<std::int64_t>(room, kBlockBytes));
    if (!plat::ReadFile(file, block, want, &got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    splitter.Add(block, got);
    total += got;
  }
  // A file cut at the byte limit loses its unfinished last line rather
  // than showing half of it.
  if (ok && !cut) splitter.Finish();
  return ok;
}

}  // namespace

bool RMessageFileCache::Load(std::string_view path, std::vector<std::string>& lines, const RConfinement& where,
                             RConfinedResult* result) {
  RConfinedResult opened = RConfinedResult::kMissing;
  std::string location;
  // Shared as an editor or another server would open it for writing.
  plat::FileHandle file = path.empty() ? nullptr
                                       : OpenConfined(path, where, plat::GENERIC_READ,
                                                      plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                                      plat::OPEN_EXISTING, 0, opened, &location);
  if (result != nullptr) *result = opened;
  if (file == nullptr) return false;
  const bool read = Serve(file, location, lines);
  plat::CloseHandle(file);
  if (!read && result != nullptr) *result = RConfinedResult::kFailed;
  return read;
}

bool RMessageFileCache::Serve(plat::internal::FileObject* file, const std::string& location, std::vector<std::string>& lines) {
  Version version;
  if (!VersionOf(file, version)) return false;
  auto found = files_.find(location);
  if (found != files_.end()) {
    RMessageFile& cached = found->second;
    if (cached.modified == version.modified && cached.size == version.size) {
      cached.lastUse = NowSeconds();
      lines = cached.lines;
      return true;
    }
    files_.erase(found);
  }
  RMessageFile loaded;
  if (!ReadLines(file, loaded.lines)) return false;
  // Keyed by the version seen before reading: a write during the read
  // makes the next load read the file again.
  loaded.lastUse = NowSeconds();
  loaded.modified = version.modified;
  loaded.size = version.size;
  MakeRoom();
  lines = loaded.lines;
  files_.emplace(location, std::move(loaded));
  return true;
}

void RMessageFileCache::Expire() {
  const std::int64_t now = NowSeconds();
  std::erase_if(files_, [now](const auto& entry) { return now - entry.second.lastUse > kIdleSeconds; });
}

void RMessageFileCache::MakeRoom() {
  while (files_.size() >= kMaxFiles) {
    auto oldest = std::min_element(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    files_.erase(oldest);
  }
}
