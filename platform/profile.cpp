/*
 * Reads and changes INI-style profile text. Reads by file name take a snapshot of the current
 * version as a ProfileText and query that, so named files and text held in memory follow the same
 * rules. Writes run as a callback inside a locked edit, which hands over the file's text and is
 * told to keep or replace it. A ProfileText is a parsed image with an optional overlay of
 * unwritten changes: single lookups ask the overlay first, while listings and the full text need a
 * merged image, built once on demand.
 */
#include "platform/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_edit.h"
#include "platform/profile_image.h"
#include "platform/profile_lines.h"
#include "platform/profile_overlay.h"
#include "platform/trusted_file.h"

namespace plat {
namespace {

using file_internal::Edit;
using namespace profile_internal;

// One byte is kept for the closing NUL: with size 4, "hello" becomes "hel" and 3 is returned. A
// null or zero-sized buffer is left alone and gives 0.
std::uint32_t CopyOut(std::string_view text, char* out, std::uint32_t size) {
  if (out == nullptr || size == 0) return 0;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

// Writes names as NUL-ended strings followed by one more NUL. When they do
// not fit, the last one is cut and size - 2 returned, as callers of the
// listing forms expect.
std::uint32_t CopyList(const std::vector<std::string_view>& names, char* out, std::uint32_t size) {
  if (out == nullptr || size == 0) return 0;
  // One byte cannot hold the double NUL, and size - 2 below would wrap around.
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  std::size_t pos = 0;
  for (std::string_view name : names) {
    // Two bytes stay reserved for the closing NULs. With size 8 and the names abc and def, abc
    // moves pos to 4 and leaves room for 2, so "de" is copied and 6 returned. When pos has reached
    // size - 1, the zero keeps the unsigned subtraction from wrapping.
    std::size_t room = pos + 2 <= size ? size - 2 - pos : 0;
    if (name.size() > room) {
      std::memcpy(out + pos, name.data(), room);
      out[size - 2] = '\0';
      out[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(out + pos, name.data(), name.size());
    pos += name.size();
    out[pos++] = '\0';
  }
  out[pos] = '\0';
  // An empty list still ends in two NULs; size is at least 2 here.
  if (pos == 0) out[1] = '\0';
  return static_cast<std::uint32_t>(pos);
}

// GetPrivateProfileString over one image; a null image reads as an empty
// file.
std::uint32_t ReadString(const ProfileImage* image, const char* section, const char* key,
                         const char* def, char* out, std::uint32_t size) {
  // The section is tested first, so a null section lists the sections even when a key is given.
  // Listings ignore def, and an unknown section gives an empty list.
  if (section == nullptr || key == nullptr) {
    const std::vector<std::string_view>* names = nullptr;
    if (image) names = section == nullptr ? &image->Sections() : image->Keys(section);
    return CopyList(names != nullptr ? *names : std::vector<std::string_view>{}, out, size);
  }
  const std::string_view* value = image ? image->Find(section, key) : nullptr;
  // Only a stored value loses its outer quotes; def is copied exactly as passed.
  if (value != nullptr) return CopyOut(Unquote(*value), out, size);
  return CopyOut(def != nullptr ? def : "", out, size);
}

// Puts raw pointers through the check used for batches, a null key or value becoming an absent
// one. The section must not be null, since a string is made from it.
bool Acceptable(const char* section, const char* key, const char* value) {
  ProfileChange change{section, std::nullopt, std::nullopt};
  if (key != nullptr) change.key = key;
  if (value != nullptr) change.value = value;
  return AcceptableChange(change);
}

// Makes the changes in one locked rewrite of file, all or none; owner is
// kNoOtherOwner for a plain rewrite, else the rewrite takes only a file
// that passes the checks of trusted_file.h.
bool ApplyChanges(const std::vector<ProfileChange>& changes, const char* file, uid_t owner = kNoOtherOwner,
                  bool trusted = false, std::uint64_t limit = UINT64_MAX) {
  if (file == nullptr || *file == '\0') return false;
  // Each change is checked before the edit begins, so a refused last entry cannot leave the
  // earlier ones written.
  for (const ProfileChange& c : changes) {
    if (!AcceptableChange(c)) return false;
  }
  const file_internal::Editor edit = [&](std::string& text, bool /*existed*/) {
    ProfileEditor editor(text);
    ApplyToEditor(editor, changes);
    // When the editor reports no change, the file is kept rather than replaced by the same text.
    if (!editor.changed()) return Edit::kKeep;
    text = editor.Text();
    return Edit::kReplace;
  };
  // owner and limit count only on this path; the plain rewrite ignores them.
  if (trusted) return file_internal::EditTrustedFileLocked(file, edit, owner, limit);
  return file_internal::EditFileLocked(file, edit, file_internal::KeepMode::kOwnerOnly);
}

}  // namespace

std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                      char* out, std::uint32_t size, const char* file) {
  return ProfileText::OfFile(file).GetString(section, key, def, out, size);
}

std::uint32_t GetPrivateProfileInt(const char* section, const char* key, int def,
                                   const char* file) {
  return ProfileText::OfFile(file).GetInt(section, key, def);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file) {
  // Unlike a read, a write has no meaning for a null section, and building a string from it would
  // be undefined.
  if (section == nullptr) return false;
  ProfileChange change{section, std::nullopt, std::nullopt};
  if (key != nullptr) change.key = key;
  if (value != nullptr) change.value = value;
  return ApplyChanges({change}, file);
}

bool WritePrivateProfileChanges(const std::vector<ProfileChange>& changes, const char* file) {
  return ApplyChanges(changes, file);
}

bool WriteTrustedProfileChanges(const std::vector<ProfileChange>& changes, const char* file, uid_t owner,
                                std::uint64_t limit) {
  return ApplyChanges(changes, file, owner, true, limit);
}

ProfileText ReadTrustedProfile(const char* file, uid_t owner) {
  std::string text;
  // Clearing drops anything a failed read may have put in text, so a refused file reads as empty.
  if (file == nullptr || !ReadTrustedFile(file, owner, &text)) text.clear();
  return ProfileText(std::move(text));
}

// The lookup, the decision and the new text all belong to one edit callback, so decide runs while
// the lock is held and sees the value that would be replaced, without its outer quotes.
bool WritePrivateProfileSecretIf(const char* section, const char* key, const char* value,
                                 const ProfileDecision& decide, const char* file, bool* written) {
  *written = false;
  // The null tests must come before Acceptable, which builds a string from the section. A null
  // value is refused here instead of deleting the key.
  if (file == nullptr || *file == '\0' || section == nullptr || key == nullptr || value == nullptr ||
      !Acceptable(section, key, value)) {
    return false;
  }
  bool set = false;
  const bool ok = file_internal::EditFileLocked(
      file,
      [&](std::string& text, bool /*existed*/) {
        std::optional<std::string> current;
        const ProfileImage image(text);
        if (const std::string_view* found = image.Find(section, key)) current = std::string(Unquote(*found));
        if (!decide(current)) return Edit::kKeep;
        ProfileEditor editor(text);
        editor.SetKey(Trim(section), Trim(key), value);
        text = editor.Text();
        // The edit can still fail after this point, so *written needs both this flag and ok. If
        // decide declines and the edit succeeds, the result is true with *written false.
        set = true;
        return Edit::kReplace;
      },
      file_internal::KeepMode::kOwnerOnly);
  *written = ok && set;
  return ok;
}

bool RemoveStaleProfileTemporaries(const char* file) {
  return file != nullptr && file_internal::RemoveStaleTemporaries(file);
}

bool KeepProfileOwnerOnly(const char* file) {
  if (file == nullptr || *file == '\0') return false;
  // Root changes no mode through a link or on a name another account made.
  if (::geteuid() == 0) return KeepTrustedFileOwnerOnly(file, kNoOtherOwner);
  // stat and chmod follow a link, as the writes do.
  struct stat st {};
  if (::stat(file, &st) != 0) return errno == ENOENT;
  // Rights are only taken away: 0644 becomes 0600, while 0400 stays 0400.
  const mode_t narrowed = st.st_mode & 0600;
  // The wider mask makes the set-ID and sticky bits count as excess too, so 04600 is also
  // narrowed.
  if ((st.st_mode & 07777) == narrowed) return true;
  return ::chmod(file, narrowed) == 0;
}

// Copies of a view share this, so the first one to need the merged image builds it for all of
// them.
struct ProfileText::Merged {
  std::once_flag once;
  std::shared_ptr<const ProfileImage> image;
};

ProfileText::ProfileText(std::string text)
    : image_(std::make_shared<const ProfileImage>(std::move(text))) {}

ProfileText::ProfileText(std::shared_ptr<const ProfileImage> image,
                         std::shared_ptr<const std::vector<std::shared_ptr<const ProfileBatch>>> overlay,
                         std::uint64_t resets)
    : image_(std::move(image)), overlay_(std::move(overlay)), resets_(resets) {
  // An empty overlay is dropped, so a non-null overlay_ means there are batches and merged_
  // exists. GetString and WholeImage rely on this pairing.
  if (overlay_ && !overlay_->empty()) {
    merged_ = std::make_shared<Merged>();
  } else {
    overlay_.reset();
  }
}

ProfileText ProfileText::OfFile(const char* file) {
  if (file == nullptr) return ProfileText(nullptr, nullptr, 0);
  FileVersion version = CurrentVersion(file);
  return ProfileText(std::move(version.image), std::move(version.batches), 0);
}

// The pointer belongs to this view's shared state, so it must not be used after the last view
// holding that state is gone.
const ProfileImage* ProfileText::WholeImage() const {
  if (!merged_) return image_.get();
  // Threads using copies of one view may arrive together; one builds the image and the others wait
  // for it.
  std::call_once(merged_->once, [this] {
    const std::string base = image_ ? image_->text() : std::string();
    ProfileEditor editor(base);
    // Batches are applied oldest first, so the latest change to a key wins.
    for (const std::shared_ptr<const ProfileBatch>& batch : *overlay_) ApplyToEditor(editor, batch->changes());
    merged_->image = std::make_shared<const ProfileImage>(editor.Text());
  });
  return merged_->image.get();
}

const std::string& ProfileText::text() const {
  static const std::string kEmpty;
  const ProfileImage* image = WholeImage();
  return image != nullptr ? image->text() : kEmpty;
}

std::uint32_t ProfileText::GetString(const char* section, const char* key, const char* def,
                                     char* out, std::uint32_t size) const {
  if (overlay_ && section != nullptr && key != nullptr) {
    bool decided = false;
    const std::optional<std::string_view> value = FindInOverlay(*overlay_, section, key, decided);
    // Decided without a value means the key was deleted by an unwritten change, so def is returned
    // and not the old value still in image_.
    if (decided) return CopyOut(value ? Unquote(*value) : std::string_view(def != nullptr ? def : ""), out, size);
    // The overlay says nothing about this key, so the base image answers and no merge is needed.
    return ReadString(image_.get(), section, key, def, out, size);
  }
  return ReadString(WholeImage(), section, key, def, out, size);
}

std::uint32_t ProfileText::GetInt(const char* section, const char* key, int def) const {
  if (section == nullptr || key == nullptr) return static_cast<std::uint32_t>(def);
  // No value holds a line end: the default marks a missing key.
  char value[64];
  GetString(section, key, "\n", value, sizeof value);
  if (std::string_view(value) == "\n") return static_cast<std::uint32_t>(def);
  std::string_view s = value;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A digit must follow the optional sign directly: "12ab" gives 12, but "ab12", "-" and an empty
  // value give def.
  if (s.empty() || s.front() < '0' || s.front() > '9') return static_cast<std::uint32_t>(def);
  // Saturates instead of overflowing on a long run of digits.
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // The cap is one above the largest int so that -2147483648 can still be reached; the positive
    // side is cut once the sign is known. Thus "99999999999" gives 2147483647 and "-99999999999"
    // gives -2147483648.
    if (n > 2147483648LL) n = 2147483648LL;
  }
  if (negative) n = -n;
  if (n > 2147483647LL) n = 2147483647LL;
  // A negative number comes back in unsigned form, -1 as 4294967295, and the caller converts it to
  // int again.
  return static_cast<std::uint32_t>(static_cast<int>(n));
}

// The overlay is left out on purpose of comparison: views with different unwritten changes over
// one image have equal origins while resets_ is the same. Without an image only resets is filled
// in.
ProfileOrigin ProfileText::Origin() const {
  ProfileOrigin origin;
  origin.resets = resets_;
  if (image_) {
    const file_internal::FileStamp& stamp = image_->origin();
    origin.dev = static_cast<std::uint64_t>(stamp.dev);
    origin.ino = static_cast<std::uint64_t>(stamp.ino);
    origin.size = static_cast<std::int64_t>(stamp.size);
    origin.sec = static_cast<std::int64_t>(stamp.mtime.tv_sec);
    origin.nsec = static_cast<std::int64_t>(stamp.mtime.tv_nsec);
    origin.serial = image_->originSerial();
  }
  return origin;
}

}  // namespace plat
