#include "platform/profile_image.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/profile_lines.h"

namespace plat::profile_internal {
namespace {

using file_internal::FileStamp;

// Files whose images are kept; the server reads one or two.
constexpr std::size_t kCachedFiles = 8;

struct CachedVersion {
  std::string file;
  FileStamp stamp;
  FileVersion version;
  std::uint64_t lastUse = 0;
};

class ImageCache {
 public:
  // The version kept for file's stamp; found false when none is.
  FileVersion Find(const std::string& file, const FileStamp& stamp, bool& found) {
    std::lock_guard lock(mutex_);
    for (CachedVersion& entry : entries_) {
      if (entry.file == file && entry.stamp == stamp) {
        entry.lastUse = ++uses_;
        found = true;
        return entry.version;
      }
    }
    found = false;
    return {};
  }

  // Keeps version as the file's current one, or forgets what was kept for
  // its stamp when the version may not be trusted on its stamp alone (a
  // version kept for another stamp, a writer's newer one, stays).
  void Keep(const std::string& file, const FileStamp& stamp, FileVersion version, bool settled) {
    // What the slot held goes once the lock is let go: a version may be
    // large, and other threads wait for the lock.
    FileVersion dropped;
    std::lock_guard lock(mutex_);
    CachedVersion* slot = nullptr;
    for (CachedVersion& entry : entries_) {
      if (entry.file == file) slot = &entry;
    }
    if (!settled) {
      if (slot != nullptr && slot->stamp == stamp) {
        dropped = std::move(slot->version);
        *slot = CachedVersion{};
      }
      return;
    }
    if (slot == nullptr && entries_.size() < kCachedFiles) slot = &entries_.emplace_back();
    if (slot == nullptr) {
      slot = &entries_.front();
      for (CachedVersion& entry : entries_) {
        if (entry.lastUse < slot->lastUse) slot = &entry;
      }
    }
    dropped = std::move(slot->version);
    *slot = CachedVersion{file, stamp, std::move(version), ++uses_};
  }

 private:
  std::mutex mutex_;
  // State below is protected by mutex_.
  std::vector<CachedVersion> entries_;
  std::uint64_t uses_ = 0;
};

ImageCache& TheCache() {
  static ImageCache cache;
  return cache;
}

}  // namespace

std::size_t ProfileImage::NameHash::operator()(std::string_view name) const { return FoldedHash(name); }

bool ProfileImage::NameEqual::operator()(std::string_view a, std::string_view b) const {
  return SameName(a, b);
}

std::size_t ProfileImage::KeyHash::operator()(const KeyRef& key) const {
  return NameHash()(key.name) ^ (static_cast<std::size_t>(key.section) * 0x9E3779B97F4A7C15ull);
}

bool ProfileImage::KeyEqual::operator()(const KeyRef& a, const KeyRef& b) const {
  return a.section == b.section && SameName(a.name, b.name);
}

ProfileImage::ProfileImage(std::string text, file_internal::FileStamp origin, std::uint64_t serial)
    : text_(std::move(text)), origin_(origin), serial_(serial) {
  const std::vector<Line> lines = SplitLines(text_);
  values_.reserve(lines.size());
  // Keys of a later copy of a section are never found, as a header search
  // stops at the first copy; keys before the first header belong to none.
  bool inFirstCopy = false;
  std::uint32_t section = 0;
  for (const Line& line : lines) {
    ParsedLine parsed = ParseLine(line.text);
    if (parsed.kind == Kind::kSection) {
      const auto number = static_cast<std::uint32_t>(sectionKeys_.size());
      auto [it, first] = sectionNumbers_.try_emplace(parsed.name, number);
      inFirstCopy = first;
      section = number;
      if (!first) continue;
      sectionKeys_.emplace_back();
      if (!parsed.name.empty()) sections_.push_back(parsed.name);
    } else if (parsed.kind == Kind::kKey && inFirstCopy) {
      if (values_.try_emplace(KeyRef{section, parsed.name}, parsed.value).second) {
        sectionKeys_[section].push_back(parsed.name);
      }
    }
  }
}

const std::uint32_t* ProfileImage::SectionNumber(std::string_view section) const {
  auto it = sectionNumbers_.find(Trim(section));
  return it == sectionNumbers_.end() ? nullptr : &it->second;
}

const std::string_view* ProfileImage::Find(std::string_view section, std::string_view key) const {
  const std::uint32_t* number = SectionNumber(section);
  if (number == nullptr) return nullptr;
  auto it = values_.find(KeyRef{*number, Trim(key)});
  return it == values_.end() ? nullptr : &it->second;
}

const std::vector<std::string_view>* ProfileImage::Keys(std::string_view section) const {
  const std::uint32_t* number = SectionNumber(section);
  return number == nullptr ? nullptr : &sectionKeys_[*number];
}

FileVersion CurrentVersion(const std::string& file) {
  if (file.empty()) return {};
  FileStamp now = file_internal::StampOf(file);
  if (!now.exists) return {};
  ImageCache& cache = TheCache();
  bool found = false;
  FileVersion kept = cache.Find(file, now, found);
  if (found) return kept;
  std::string text;
  FileStamp stamp;
  bool settled = false;
  if (file_internal::ReadStampedFile(file, text, stamp, settled) != file_internal::ReadStatus::kOk) {
    return {};
  }
  FileVersion version{std::make_shared<const ProfileImage>(std::move(text), stamp, settled ? 0 : UniqueOriginSerial()),
                      nullptr};
  cache.Keep(file, stamp, version, settled);
  return version;
}

FileVersion KeptVersion(const std::string& file, const FileStamp& stamp) {
  bool found = false;
  return TheCache().Find(file, stamp, found);
}

std::uint64_t UniqueOriginSerial() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

void PublishVersion(const std::string& file, const FileStamp& stamp, FileVersion version) {
  if (!file.empty() && stamp.exists) TheCache().Keep(file, stamp, std::move(version), true);
}

}  // namespace plat::profile_internal
