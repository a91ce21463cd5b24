// Profile files (the INI settings files).
//
// Sections and keys match without regard to case, first match wins; values
// are trimmed and lose matching outer quotes on read; reads never create.
// A UTF-8 byte-order mark at the start is skipped and kept. Reads use the
// file parsed once per change (one stat per call tells whether it changed),
// so a scan of many keys costs one parse. Every write takes an flock on the
// file's folder and replaces the file atomically, so another process
// writing at the same moment or a crash never tears it. A null value
// deletes the key, a null key deletes the section. CR, LF and NUL are
// refused in names and values, ']' in section names. Profile files hold
// the programs' secrets (passwords, the local administrator's key), so a
// rewritten file is readable and writable by its owner only, whatever mode
// it had; its owner stays.
// Thread rule: any thread; writes to one file are serialised.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// Copies the value (or def) into out, cut to size - 1 characters, and
// returns the number of characters copied. A null section lists the section
// names, a null key the section's keys (each ended by NUL, the list by a
// second NUL), as the callers of the real function expect.
std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                      char* out, std::uint32_t size, const char* file);
// Reads the leading decimal number of the value (with sign), else def.
std::uint32_t GetPrivateProfileInt(const char* section, const char* key, int def,
                                   const char* file);
// False when the write failed or a name or value was refused.
[[nodiscard]] bool WritePrivateProfileString(const char* section, const char* key,
                                             const char* value, const char* file);

// One change of a batch: without a key the section goes (every copy),
// without a value the key goes, else the key is set.
struct ProfileChange {
  std::string section;
  std::optional<std::string> key;
  std::optional<std::string> value;
};

// Makes the changes in order, each with the effect it would have as one
// WritePrivateProfileString, in one locked, atomic rewrite of the file, so
// a list of thousands of keys costs one rewrite instead of thousands. False,
// with the file as it was, when a name or value is refused or the write
// failed.
[[nodiscard]] bool WritePrivateProfileChanges(const std::vector<ProfileChange>& changes,
                                              const char* file);

// WritePrivateProfileChanges for a file in a folder another account may
// write: the rewrite never follows a link and takes only a regular file
// with one name whose owner is root, this process's account or owner
// (EditTrustedFileLocked, atomic_file.h). False, errno saying why, with the
// file as it was; EWOULDBLOCK when the folder's lock stayed taken for a few
// seconds, EFBIG when the file holds more than limit bytes.
[[nodiscard]] bool WriteTrustedProfileChanges(const std::vector<ProfileChange>& changes, const char* file,
                                              uid_t owner, std::uint64_t limit = UINT64_MAX);

// Decides on the value a key holds now (nothing when the key is missing)
// and sets the key to value when decide answers true, deciding and
// writing in one locked rewrite: a value another process writes at the
// same moment is seen, never overwritten. *written tells whether the key
// was set. False, with the file as it was, when a name or the value is
// refused or the write failed.
using ProfileDecision = std::function<bool(const std::optional<std::string>& current)>;
[[nodiscard]] bool WritePrivateProfileSecretIf(const char* section, const char* key, const char* value,
                                               const ProfileDecision& decide, const char* file,
                                               bool* written);

// Removes the temporary copies of file that writes killed before their end
// left beside it; called once at start. False when one could not be
// removed or the folder not read.
[[nodiscard]] bool RemoveStaleProfileTemporaries(const char* file);

// Takes every right but its owner's read and write from the file (the
// target of a symbolic link), leaving its owner as it is: for a program
// that loads a profile file, which may have been left open to others.
// True when the file is owner-only afterwards or does not exist. Run as
// root, only through the descriptor KeepTrustedFileOwnerOnly opens
// (trusted_file.h): no link is followed.
[[nodiscard]] bool KeepProfileOwnerOnly(const char* file);

class ProfileText;
// The text of such a file, read under the same checks (trusted_file.h);
// empty when it is missing or refused.
ProfileText ReadTrustedProfile(const char* file, uid_t owner);

namespace profile_internal {
class ProfileBatch;
class ProfileImage;
}

// Which file contents a view's text grew from: the version another
// program (or a read) left, and how often the owner's own unwritten
// changes were dropped since (ProfileStore). Two views of one origin differ
// only by the changes their owner made in between.
struct ProfileOrigin {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  std::uint64_t serial = 0;  // set for a version read while it could still change unseen
  std::uint64_t resets = 0;

  bool operator==(const ProfileOrigin&) const = default;
};

// Profile text held in memory and queried by the same rules as
// GetPrivateProfileString: for a caller that has read a file itself (under
// its own lock, once) rather than by name, or that wants many reads of one
// version of a file for the price of one look at it (OfFile), or a
// ProfileStore's view (a file with changes not yet written on top).
// Immutable; copies share the parse; any thread.
class ProfileText {
 public:
  explicit ProfileText(std::string text);
  // The file's current version, the one GetPrivateProfileString would read
  // now (from the same parse: one stat, and a parse only after a change); an
  // empty text when the file is missing or cannot be read.
  static ProfileText OfFile(const char* file);

  // The whole text; for a view with unwritten changes, made on the first
  // call (a pass over the whole text).
  const std::string& text() const;
  // GetPrivateProfileString over the text, null section and key included
  // (the listings of a view with unwritten changes cost a pass over the
  // whole text).
  std::uint32_t GetString(const char* section, const char* key, const char* def, char* out,
                          std::uint32_t size) const;
  // GetPrivateProfileInt over the text.
  std::uint32_t GetInt(const char* section, const char* key, int def) const;
  // True when both are one parse, and so one version of one text: what a
  // caller derived from one holds for the other.
  bool SameParse(const ProfileText& other) const {
    return image_ == other.image_ && overlay_ == other.overlay_ && resets_ == other.resets_;
  }
  ProfileOrigin Origin() const;

 private:
  friend class ProfileStore;
  struct Merged;

  ProfileText(std::shared_ptr<const profile_internal::ProfileImage> image,
              std::shared_ptr<const std::vector<std::shared_ptr<const profile_internal::ProfileBatch>>> overlay,
              std::uint64_t resets);
  // The image reads without an overlay go to: the file's own, or the one
  // made with the overlay's changes in (listings, text).
  const profile_internal::ProfileImage* WholeImage() const;

  std::shared_ptr<const profile_internal::ProfileImage> image_;  // null: empty text
  // Changes not yet in image_, oldest first; null or empty: none.
  std::shared_ptr<const std::vector<std::shared_ptr<const profile_internal::ProfileBatch>>> overlay_;
  std::uint64_t resets_ = 0;
  std::shared_ptr<Merged> merged_;  // made when there is an overlay
};

}  // namespace plat
