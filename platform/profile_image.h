// ProfileImage: one version of a profile file, parsed once and indexed by
// section and key; FileVersion, what a reader takes a version for; and
// CurrentVersion, the cache that hands out a file's current version.
//
// A read of one key used to read and parse the whole file, so a scan of a
// numbered list read the file once per entry. The cache keeps each file's
// last image with the stamp of the version it came from, looks at the
// file's stamp on every call (one stat) and parses it again only after a
// change that no writer of this process handed it: another process may
// write the file at any time. While this process's writer replaces the
// file, the version at the name and the new one are both kept, so that a
// reader finds the file's version on either side of the rename.
//
// Internal to the platform layer (profile.cpp and its test). Thread rule:
// any thread; an image never changes once made and is shared by the threads
// that hold it; the cache locks itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_lines.h"

namespace plat::profile_internal {

class ProfileImage {
 public:
  // origin: the version of the file, as another program left it, that the
  // text grew from by this process's own changes (ProfileStore's writer);
  // an image read from a file is its own origin. A version whose stamp may
  // not tell it from the next (read in the tick it changed) gets a serial
  // of its own, so that no other version ever shares its origin.
  explicit ProfileImage(std::string text, file_internal::FileStamp origin = {}, std::uint64_t serial = 0);
  ProfileImage(const ProfileImage&) = delete;
  ProfileImage& operator=(const ProfileImage&) = delete;

  // The whole text the image was made from.
  const std::string& text() const { return text_; }
  const file_internal::FileStamp& origin() const { return origin_; }
  std::uint64_t originSerial() const { return serial_; }
  // The value of key in the first section named section, trimmed but still
  // quoted; null when the section or the key is missing. The names are
  // trimmed and matched without regard to case; the first key wins.
  const std::string_view* Find(std::string_view section, std::string_view key) const;
  // The section names, each once, in the order of their first header;
  // empty names are left out.
  const std::vector<std::string_view>& Sections() const { return sections_; }
  // The key names of the first section named section, each once, in file
  // order; null when the section is missing.
  const std::vector<std::string_view>* Keys(std::string_view section) const;

 private:
  // A key of one section: the section's number in sectionKeys_ and the name.
  struct KeyRef {
    std::uint32_t section;
    std::string_view name;
  };
  struct KeyHash {
    std::size_t operator()(const KeyRef& key) const;
  };
  struct KeyEqual {
    bool operator()(const KeyRef& a, const KeyRef& b) const;
  };

  // The number of the first section named section, if any.
  const std::uint32_t* SectionNumber(std::string_view section) const;

  std::string text_;  // every view below points into it
  file_internal::FileStamp origin_;
  std::uint64_t serial_;
  std::vector<std::string_view> sections_;
  // The first copy of each section, numbered in file order, and the keys
  // of each, each once.
  std::unordered_map<std::string_view, std::uint32_t, NameHash, NameEqual> sectionNumbers_;
  std::vector<std::vector<std::string_view>> sectionKeys_;
  // The first value of each key of those sections.
  std::unordered_map<KeyRef, std::string_view, KeyHash, KeyEqual> values_;
};

class ProfileBatch;
using BatchList = std::vector<std::shared_ptr<const ProfileBatch>>;

// One version of a file as its readers take it: an image and, for a
// version a ProfileStore's writer made by changes of its own, those change
// sets (oldest first), which a read takes before the image. So the writer
// hands its new version to the readers without parsing the whole file.
struct FileVersion {
  std::shared_ptr<const ProfileImage> image;  // null: an empty text
  std::shared_ptr<const BatchList> batches;   // null or empty: none
};

// The file's current version; an empty one when the file is missing or
// cannot be read, so that reads give their defaults.
FileVersion CurrentVersion(const std::string& file);
// The version kept for the file's version stamp, if any; reads nothing.
FileVersion KeptVersion(const std::string& file, const file_internal::FileStamp& stamp);
// A writer's new version (stamp: the one the file will have at the name
// after the writer's rename), made by a writer that knows its text, so
// that no reader parses it again. The writer's own version is trusted on
// its stamp: only a program that edits the file in place, without the
// writers' lock, in the clock tick of the rename and to the same size,
// could change it unseen. The version at the name now (atName; none when
// there is no file) stays kept beside it, since readers still find that one
// there until the rename; RetireVersion lets it go after the rename.
// RefreshVersion: a writer's fresh parse of the version of its stamp, read
// alike, takes the place of the one kept, if that still is.
// Each answers the versions the cache let go of, for the writer to free
// on its own thread: freeing the parse of a large file takes as long as a
// tenth of parsing it, which a reader's thread should not spend.
[[nodiscard]] std::vector<FileVersion> PublishVersion(const std::string& file, const file_internal::FileStamp& stamp,
                                                      FileVersion version, const file_internal::FileStamp& atName);
[[nodiscard]] std::vector<FileVersion> RetireVersion(const std::string& file, const file_internal::FileStamp& atName,
                                                     const file_internal::FileStamp& stamp);
[[nodiscard]] std::vector<FileVersion> RefreshVersion(const std::string& file, const file_internal::FileStamp& stamp,
                                                      FileVersion version);
// A serial no version shares: for a version whose stamp cannot be trusted.
std::uint64_t UniqueOriginSerial();
// How many times a reader parsed a file it found no kept version of.
std::uint64_t FileParsesForTest();

}  // namespace plat::profile_internal
