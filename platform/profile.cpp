#include "platform/profile.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_edit.h"
#include "platform/profile_image.h"
#include "platform/profile_lines.h"

namespace plat {
namespace {

using file_internal::Edit;
using namespace profile_internal;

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
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  std::size_t pos = 0;
  for (std::string_view name : names) {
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
  if (pos == 0) out[1] = '\0';
  return static_cast<std::uint32_t>(pos);
}

// The value of key, unquoted, or nothing when the file, section or key is
// missing.
std::optional<std::string> ReadValue(const char* section, const char* key, const char* file) {
  if (file == nullptr) return std::nullopt;
  std::shared_ptr<const ProfileImage> image = CurrentImage(file);
  const std::string_view* value = image ? image->Find(section, key) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string(Unquote(*value));
}

// GetPrivateProfileString over one image; a null image reads as an empty
// file.
std::uint32_t ReadString(const ProfileImage* image, const char* section, const char* key,
                         const char* def, char* out, std::uint32_t size) {
  if (section == nullptr || key == nullptr) {
    const std::vector<std::string_view>* names = nullptr;
    if (image) names = section == nullptr ? &image->Sections() : image->Keys(section);
    return CopyList(names != nullptr ? *names : std::vector<std::string_view>{}, out, size);
  }
  const std::string_view* value = image ? image->Find(section, key) : nullptr;
  if (value != nullptr) return CopyOut(Unquote(*value), out, size);
  return CopyOut(def != nullptr ? def : "", out, size);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Names and values that would change the file's structure are refused:
// a line break would start a new line, ']' would end a section header
// early, and a key with '=' or a leading '[' or ';' would read back as
// another key, a header or a comment.
bool Acceptable(const char* section, const char* key, const char* value) {
  std::string_view s = section;
  if (HasLineBreak(s) || s.find(']') != std::string_view::npos) return false;
  if (key != nullptr) {
    std::string_view k = Trim(key);
    if (k.empty() || HasLineBreak(k) || k.find('=') != std::string_view::npos || k.front() == '[' ||
        k.front() == ';') {
      return false;
    }
  }
  return value == nullptr || !HasLineBreak(value);
}

// Makes the changes in one locked rewrite of file, all or none.
bool ApplyChanges(const std::vector<ProfileChange>& changes, const char* file) {
  if (file == nullptr || *file == '\0') return false;
  for (const ProfileChange& c : changes) {
    if (!Acceptable(c.section.c_str(), c.key ? c.key->c_str() : nullptr,
                    c.value ? c.value->c_str() : nullptr)) {
      return false;
    }
  }
  return file_internal::EditFileLocked(file, [&](std::string& text, bool /*existed*/) {
    ProfileEditor editor(text);
    for (const ProfileChange& c : changes) {
      std::string_view section = Trim(c.section);
      if (!c.key) {
        editor.DeleteSection(section);
      } else if (!c.value) {
        editor.DeleteKey(section, Trim(*c.key));
      } else {
        editor.SetKey(section, Trim(*c.key), *c.value);
      }
    }
    if (!editor.changed()) return Edit::kKeep;
    text = editor.Text();
    return Edit::kReplace;
  });
}

}  // namespace

std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                      char* out, std::uint32_t size, const char* file) {
  std::shared_ptr<const ProfileImage> image = file != nullptr ? CurrentImage(file) : nullptr;
  return ReadString(image.get(), section, key, def, out, size);
}

std::uint32_t GetPrivateProfileInt(const char* section, const char* key, int def,
                                   const char* file) {
  if (section == nullptr || key == nullptr) return static_cast<std::uint32_t>(def);
  std::optional<std::string> value = ReadValue(section, key, file);
  if (!value) return static_cast<std::uint32_t>(def);
  std::string_view s = *value;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() < '0' || s.front() > '9') return static_cast<std::uint32_t>(def);
  // Saturates instead of overflowing on a long run of digits.
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 2147483648LL) n = 2147483648LL;
  }
  if (negative) n = -n;
  if (n > 2147483647LL) n = 2147483647LL;
  return static_cast<std::uint32_t>(static_cast<int>(n));
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file) {
  if (section == nullptr) return false;
  ProfileChange change{section, std::nullopt, std::nullopt};
  if (key != nullptr) change.key = key;
  if (value != nullptr) change.value = value;
  return ApplyChanges({change}, file);
}

bool WritePrivateProfileChanges(const std::vector<ProfileChange>& changes, const char* file) {
  return ApplyChanges(changes, file);
}

bool WritePrivateProfileSecretIf(const char* section, const char* key, const char* value,
                                 const ProfileDecision& decide, const char* file, bool* written) {
  *written = false;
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

ProfileText::ProfileText(std::string text)
    : image_(std::make_shared<const ProfileImage>(std::move(text))) {}

ProfileText::ProfileText(std::shared_ptr<const ProfileImage> image) : image_(std::move(image)) {}

ProfileText ProfileText::OfFile(const char* file) {
  return ProfileText(file != nullptr ? CurrentImage(file) : nullptr);
}

const std::string& ProfileText::text() const {
  static const std::string kEmpty;
  return image_ ? image_->text() : kEmpty;
}

std::uint32_t ProfileText::GetString(const char* section, const char* key, const char* def,
                                     char* out, std::uint32_t size) const {
  return ReadString(image_.get(), section, key, def, out, size);
}

}  // namespace plat
