#include "platform/profile.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/atomic_file.h"

namespace plat {
namespace {

using file_internal::Edit;

// One line of the file. text excludes the line end; next is the offset of
// the following line, so [start, next) is the line with its end.
struct Line {
  std::string_view text;
  std::size_t start;
  std::size_t next;
};

enum class Kind { kOther, kSection, kKey };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key lines: the value, trimmed
};

std::vector<Line> SplitLines(std::string_view file) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t lf = file.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? file.size() : lf;
    std::size_t next = lf == std::string_view::npos ? file.size() : lf + 1;
    std::string_view text = file.substr(pos, end - pos);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back({text, pos, next});
    pos = next;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

Parsed ParseLine(std::string_view raw) {
  std::string_view text = Trim(raw);
  Parsed p;
  if (text.empty() || text.front() == ';') return p;
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    if (close != std::string_view::npos) {
      p.kind = Kind::kSection;
      p.name = Trim(text.substr(1, close - 1));
    }
    return p;
  }
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return p;
  p.name = Trim(text.substr(0, eq));
  if (p.name.empty()) return p;
  p.kind = Kind::kKey;
  p.value = Trim(text.substr(eq + 1));
  return p;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Fold(c);
  return folded;
}

// The file as parsed lines, with helpers to find sections and keys. The
// lines view the text given, which must outlive the object.
class IniText {
 public:
  explicit IniText(std::string_view file) : lines_(SplitLines(file)) {
    parsed_.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      parsed_.push_back(ParseLine(lines_[i].text));
      if (parsed_[i].kind == Kind::kSection) firstHeader_.emplace(Folded(parsed_[i].name), i);
    }
  }

  std::size_t size() const { return lines_.size(); }
  const Line& line(std::size_t i) const { return lines_[i]; }
  const Parsed& parsed(std::size_t i) const { return parsed_[i]; }

  // Index of the header of the first section named section, or size().
  std::size_t FindSection(std::string_view section) const {
    auto it = firstHeader_.find(Folded(section));
    return it == firstHeader_.end() ? size() : it->second;
  }

  // One past the last line of the section whose header is at header.
  std::size_t SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < size() && parsed_[i].kind != Kind::kSection) ++i;
    return i;
  }

  // Index of the first line of key in the section at header, or size().
  std::size_t FindKey(std::size_t header, std::string_view key) const {
    std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
      if (parsed_[i].kind == Kind::kKey && SameName(parsed_[i].name, key)) return i;
    }
    return size();
  }

 private:
  std::vector<Line> lines_;
  std::vector<Parsed> parsed_;
  // Folded section name -> its first header line.
  std::unordered_map<std::string, std::size_t> firstHeader_;
};

// A file read and parsed; the lines view text, so it never moves.
struct ParsedFile {
  explicit ParsedFile(std::string content) : text(std::move(content)), ini(text) {}
  ParsedFile(const ParsedFile&) = delete;
  ParsedFile& operator=(const ParsedFile&) = delete;
  const std::string text;
  const IniText ini;
};

// The last file read, kept while its stamp stays the same. A domain with
// many accounts reads thousands of keys at start; parsing the whole file
// for each made that time grow with the square of the accounts. Any
// thread: the cache has its own lock, and a parsed file is never changed.
class ReadCache {
 public:
  // The file parsed, or null when it is missing or cannot be read.
  std::shared_ptr<const ParsedFile> Get(const char* file) {
    if (file == nullptr || *file == '\0') return nullptr;
    // Stamped before the read: a rewrite in between is seen at the next call.
    const file_internal::FileStamp stamp = file_internal::StampOf(file);
    {
      std::lock_guard lock(mutex_);
      if (parsed_ != nullptr && path_ == file && stamp_ == stamp) return parsed_;
    }
    std::string text;
    if (file_internal::ReadWholeFile(file, text) != file_internal::ReadStatus::kOk) return nullptr;
    auto parsed = std::make_shared<const ParsedFile>(std::move(text));
    std::lock_guard lock(mutex_);
    path_ = file;
    stamp_ = stamp;
    parsed_ = parsed;
    return parsed;
  }

 private:
  std::mutex mutex_;
  // State below is protected by mutex_.
  std::string path_;
  file_internal::FileStamp stamp_;
  std::shared_ptr<const ParsedFile> parsed_;
};

ReadCache& TheReadCache() {
  static ReadCache cache;
  return cache;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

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

void AddUnique(std::vector<std::string_view>& names, std::string_view name) {
  if (name.empty()) return;
  for (std::string_view seen : names) {
    if (SameName(seen, name)) return;
  }
  names.push_back(name);
}

// The value of key, unquoted, or nothing when the file, section or key is
// missing.
std::optional<std::string> ReadValue(const char* section, const char* key, const char* file) {
  const std::shared_ptr<const ParsedFile> parsed = TheReadCache().Get(file);
  if (parsed == nullptr) return std::nullopt;
  const IniText& ini = parsed->ini;
  std::size_t header = ini.FindSection(Trim(section));
  if (header == ini.size()) return std::nullopt;
  std::size_t line = ini.FindKey(header, Trim(key));
  if (line == ini.size()) return std::nullopt;
  return std::string(Unquote(ini.parsed(line).value));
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

// The line end to use for new lines: the file's own, LF for a new file.
std::string_view LineEnd(std::string_view file) {
  std::size_t lf = file.find('\n');
  return lf != std::string_view::npos && lf > 0 && file[lf - 1] == '\r' ? "\r\n" : "\n";
}

// Removes the lines [from, to) of the file; returns whether any went.
bool EraseLines(std::string& file, const IniText& ini, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  std::size_t begin = ini.line(from).start;
  std::size_t end = ini.line(to - 1).next;
  file.erase(begin, end - begin);
  return true;
}

Edit DeleteSection(std::string& file, std::string_view section) {
  bool changed = false;
  // Every copy goes, so that no later duplicate shows up in its place.
  for (;;) {
    IniText ini(file);
    std::size_t header = ini.FindSection(section);
    if (header == ini.size()) break;
    changed = EraseLines(file, ini, header, ini.SectionEnd(header)) || changed;
  }
  return changed ? Edit::kReplace : Edit::kKeep;
}

Edit DeleteKey(std::string& file, std::string_view section, std::string_view key) {
  bool changed = false;
  // Every line of the key in the first section goes, so that a duplicate
  // line does not come back as its value.
  for (;;) {
    IniText ini(file);
    std::size_t header = ini.FindSection(section);
    if (header == ini.size()) break;
    std::size_t line = ini.FindKey(header, key);
    if (line == ini.size()) break;
    changed = EraseLines(file, ini, line, line + 1) || changed;
  }
  return changed ? Edit::kReplace : Edit::kKeep;
}

Edit SetKey(std::string& file, std::string_view section, std::string_view key,
            std::string_view value) {
  IniText ini(file);
  std::string_view eol = LineEnd(file);
  std::string entry = std::string(key) + "=" + std::string(value);
  std::size_t header = ini.FindSection(section);
  if (header == ini.size()) {
    if (!file.empty() && file.back() != '\n') file += eol;
    file += "[" + std::string(section) + "]" + std::string(eol) + entry + std::string(eol);
    return Edit::kReplace;
  }
  std::size_t line = ini.FindKey(header, key);
  if (line != ini.size()) {
    const Line& old = ini.line(line);
    file.replace(old.start, old.text.size(), entry);
    return Edit::kReplace;
  }
  // A new key goes after the section's last non-blank line, so that blank
  // lines that separate it from the next section stay where they are.
  std::size_t last = header;
  for (std::size_t i = header + 1; i < ini.SectionEnd(header); ++i) {
    if (!Trim(ini.line(i).text).empty()) last = i;
  }
  const Line& after = ini.line(last);
  // Only an LF ends a line: a last line that ends in a lone CR has none.
  const bool ended = after.next > after.start && file[after.next - 1] == '\n';
  if (ended) {
    file.insert(after.next, entry + std::string(eol));
  } else {
    file.insert(after.next, std::string(eol) + entry);
  }
  return Edit::kReplace;
}

}  // namespace

std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                      char* out, std::uint32_t size, const char* file) {
  if (section == nullptr || key == nullptr) {
    // The names view the parsed file, which is held until they are copied.
    const std::shared_ptr<const ParsedFile> parsed = TheReadCache().Get(file);
    std::vector<std::string_view> names;
    if (parsed != nullptr) {
      const IniText& ini = parsed->ini;
      if (section == nullptr) {
        for (std::size_t i = 0; i < ini.size(); ++i) {
          if (ini.parsed(i).kind == Kind::kSection) AddUnique(names, ini.parsed(i).name);
        }
      } else if (std::size_t header = ini.FindSection(Trim(section)); header != ini.size()) {
        for (std::size_t i = header + 1; i < ini.SectionEnd(header); ++i) {
          if (ini.parsed(i).kind == Kind::kKey) AddUnique(names, ini.parsed(i).name);
        }
      }
    }
    return CopyList(names, out, size);
  }
  std::optional<std::string> value = ReadValue(section, key, file);
  if (value) return CopyOut(*value, out, size);
  return CopyOut(def != nullptr ? def : "", out, size);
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
  if (section == nullptr || file == nullptr || *file == '\0') return false;
  if (!Acceptable(section, key, value)) return false;
  std::string_view s = Trim(section);
  return file_internal::EditFileLocked(file, [&](std::string& text, bool /*existed*/) {
    if (key == nullptr) return DeleteSection(text, s);
    if (value == nullptr) return DeleteKey(text, s, Trim(key));
    return SetKey(text, s, Trim(key), value);
  });
}

}  // namespace plat
