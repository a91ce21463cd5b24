#include "server/texts/message_file_cache.h"

#include <algorithm>

#include "platform/timer.h"
#include "platform/win_files.h"
#include "server/runtime/text_utils.h"

namespace {

constexpr plat::DWORD kBlockBytes = 8192;

std::int64_t NowSeconds() { return plat::NowMs() / 1000; }

// What identifies one version of a file.
struct Version {
  std::uint64_t modified = 0;
  std::int64_t size = 0;
};

// False for a missing path, a folder or a device.
bool RegularFileVersion(std::string_view path, Version& version) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!plat::GetFileAttributesEx(path, &data)) return false;
  if ((data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  version.modified = plat::FileTimeValue(data.ftLastWriteTime);
  version.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                           data.nFileSizeLow);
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

// Reads the lines of the file; false when it cannot be opened or read.
bool ReadLines(std::string_view path, std::vector<std::string>& lines) {
  plat::FileHandle file = plat::CreateFile(path, plat::GENERIC_READ,
                                           plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                           plat::OPEN_EXISTING, 0);
  if (file == nullptr) return false;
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
  plat::CloseHandle(file);
  // A file cut at the byte limit loses its unfinished last line rather
  // than showing half of it.
  if (ok && !cut) splitter.Finish();
  return ok;
}

}  // namespace

bool RMesFilesLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldLower(x)) < static_cast<unsigned char>(FoldLower(y));
  });
}

bool RMessageFileCache::Load(std::string_view path, std::vector<std::string>& lines) {
  Version before;
  if (!RegularFileVersion(path, before)) return false;
  const std::string key(path);
  auto found = files_.find(key);
  if (found != files_.end()) {
    RMessageFile& cached = found->second;
    if (cached.modified == before.modified && cached.size == before.size) {
      cached.lastUse = NowSeconds();
      lines = cached.lines;
      return true;
    }
    files_.erase(found);
  }
  RMessageFile loaded;
  if (!ReadLines(path, loaded.lines)) return false;
  // Keyed by the version seen before reading: a write during the read
  // makes the next load read the file again.
  loaded.lastUse = NowSeconds();
  loaded.modified = before.modified;
  loaded.size = before.size;
  MakeRoom();
  lines = loaded.lines;
  files_.emplace(key, std::move(loaded));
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
