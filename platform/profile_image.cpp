#include "platform/profile_image.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_lines.h"

namespace plat::profile_internal {
namespace {

using file_internal::FileStamp;

// Versions kept: the server reads one or two files, each with one version
// at its name and, while a writer of this process replaces it, the new one.
constexpr std::size_t kCachedVersions = 8;

struct CachedVersion {
  std::string file;
  FileStamp stamp;
  FileVersion version;
  std::uint64_t lastUse = 0;
};

std::atomic<std::uint64_t> g_parses{0};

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

  // Keeps version, read at the file's name, as the file's only one, or
  // forgets what was kept for its stamp when the version may not be trusted
  // on its stamp alone (a version kept for another stamp stays).
  void Keep(const std::string& file, const FileStamp& stamp, FileVersion version, bool settled) {
    // What goes is let go once the lock is: a version may be large, and
    // other threads wait for the lock.
    std::vector<FileVersion> dropped;
    std::lock_guard lock(mutex_);
    if (!settled) {
      Drop(file, [&](const CachedVersion& entry) { return entry.stamp == stamp; }, dropped);
      return;
    }
    Drop(file, [](const CachedVersion&) { return true; }, dropped);
    Add(file, stamp, std::move(version), dropped);
  }

  // A writer's new version, kept beside the one at the name (atName, if
  // any): readers find that one there until the writer's rename.
  void Publish(const std::string& file, const FileStamp& stamp, FileVersion version, const FileStamp* atName,
               std::vector<FileVersion>& dropped) {
    // A version at the name that the new one's stamp cannot be told from
    // is the one replaced.
    const bool keep = atName != nullptr && !(*atName == stamp);
    std::lock_guard lock(mutex_);
    Drop(file, [&](const CachedVersion& entry) { return !keep || !(entry.stamp == *atName); }, dropped);
    Add(file, stamp, std::move(version), dropped);
  }

  // Replaces the version kept for the stamp, if one is.
  void Refresh(const std::string& file, const FileStamp& stamp, FileVersion version,
               std::vector<FileVersion>& dropped) {
    std::lock_guard lock(mutex_);
    for (CachedVersion& entry : entries_) {
      if (entry.file == file && entry.stamp == stamp) {
        dropped.push_back(std::exchange(entry.version, std::move(version)));
        return;
      }
    }
  }

  void Forget(const std::string& file, const FileStamp& stamp, std::vector<FileVersion>& dropped) {
    std::lock_guard lock(mutex_);
    Drop(file, [&](const CachedVersion& entry) { return entry.stamp == stamp; }, dropped);
  }

 private:
  // Moves the versions of file that drop selects into dropped.
  template <typename Select>
  void Drop(const std::string& file, Select drop, std::vector<FileVersion>& dropped) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->file == file && drop(*it)) {
        dropped.push_back(std::move(it->version));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Add(const std::string& file, const FileStamp& stamp, FileVersion version, std::vector<FileVersion>& dropped) {
    if (entries_.size() >= kCachedVersions) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->lastUse < oldest->lastUse) oldest = it;
      }
      dropped.push_back(std::move(oldest->version));
      entries_.erase(oldest);
    }
    entries_.push_back(CachedVersion{file, stamp, std::move(version), ++uses_});
  }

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
  // A writer of this process may have renamed its new version into place
  // since the look above: that one is kept, and parsing it again would
  // hold the reader for as long as a whole parse takes.
  if (!(stamp == now)) {
    kept = cache.Find(file, stamp, found);
    if (found) return kept;
  }
  ++g_parses;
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

std::vector<FileVersion> PublishVersion(const std::string& file, const FileStamp& stamp, FileVersion version,
                                        const FileStamp& atName) {
  std::vector<FileVersion> dropped;
  if (!file.empty() && stamp.exists) {
    TheCache().Publish(file, stamp, std::move(version), atName.exists ? &atName : nullptr, dropped);
  }
  return dropped;
}

std::vector<FileVersion> RetireVersion(const std::string& file, const FileStamp& atName, const FileStamp& stamp) {
  std::vector<FileVersion> dropped;
  if (!file.empty() && atName.exists && !(atName == stamp)) TheCache().Forget(file, atName, dropped);
  return dropped;
}

std::vector<FileVersion> RefreshVersion(const std::string& file, const FileStamp& stamp, FileVersion version) {
  std::vector<FileVersion> dropped;
  if (!file.empty() && stamp.exists) TheCache().Refresh(file, stamp, std::move(version), dropped);
  return dropped;
}

std::uint64_t FileParsesForTest() { return g_parses.load(); }

}  // namespace plat::profile_internal
