/*
 * Builds a unit's environment in two passes. The first takes the unit file and then its drop-ins,
 * and gathers their raw values in one shared UnitLines, so a later file can still drop what an
 * earlier one set. The second splits those values into assignments and then reads the environment
 * files, all into one map where a later assignment to a key replaces the earlier one. A failed
 * read returns early with known still false, and UnitDriveTable tests that flag before it looks at
 * the map.
 */
#include "platform/unit_environment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/drive_table.h"

namespace plat {
namespace {

// Far more than any unit or environment file holds.
constexpr off_t kMaxFileSize = 1 << 20;

// kMissing stands apart from kFailed because callers differ on it: a missing unit file is an
// error, a missing drop-in or optional file is passed over.
enum class Read { kRead, kMissing, kFailed };

// Appends to text, so a caller that reuses the string clears it first. why is written only for
// kFailed; on kMissing the caller words the problem itself, where it is one.
Read ReadWholeFile(const std::string& path, std::string* text, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Read::kMissing;
    *why = path + ": " + std::strerror(errno);
    return Read::kFailed;
  }
  struct stat st {};
  Read result = Read::kRead;
  // open succeeds on a folder too, so the type is checked here. Character devices pass, which lets
  // /dev/null stand for an empty file.
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) || st.st_size > kMaxFileSize) {
    *why = path + ": not a readable file";
    result = Read::kFailed;
  }
  char buffer[4096];
  while (result == Read::kRead) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    // Checked again while reading, since a device or a growing file can give more than st_size
    // told. Exactly 1048576 bytes still pass.
    if (n < 0 || text->size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxFileSize)) {
      *why = path + ": " + (n < 0 ? std::strerror(errno) : "too large");
      result = Read::kFailed;
      break;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

std::string Trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Lines with their backslash continuations joined.
std::vector<std::string> LogicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t at = 0;
  // With <= a text that ends in a newline gives one more, empty line, which also closes a
  // continuation left open before it. The last round sets at to size + 1 and so ends the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trimmed(line);
    const bool comment = current.empty() && (trimmed.starts_with('#') || trimmed.starts_with(';'));
    if (!comment && !line.empty() && line.back() == '\\') {
      line.pop_back();
      current += line + ' ';
    } else if (!comment || !current.empty()) {
      lines.push_back(current + line);
      current.clear();
    }
    at = end + 1;
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// The words of an Environment= value: blanks split them, quotes keep them
// whole, a backslash takes the next character as it is; "%%" is "%".
std::vector<std::string> Words(const std::string& value) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty word from no word: a pair of quotes with nothing in it yields one empty word,
  // two blanks in a row yield none.
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      word += value[++i];
      inWord = true;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      word += c;
      ++i;
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// Splits at the first '=', so VELTO_DRIVES=C=/srv/b sets VELTO_DRIVES to C=/srv/b. A word with no
// '=', or with nothing before it, sets nothing.
void Assign(const std::string& assignment, std::map<std::string, std::string>& values) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) return;
  values[assignment.substr(0, eq)] = assignment.substr(eq + 1);
}

// KEY=VALUE lines; '#' and ';' start comments; a quoted value loses its
// quotes (and, in double quotes, the backslashes before '"' and '\').
void ReadEnvironmentFile(const std::string& text, std::map<std::string, std::string>& values) {
  for (const std::string& raw : LogicalLines(text)) {
    const std::string line = Trimmed(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(0, eq));
    std::string value = Trimmed(line.substr(eq + 1));
    // The size test keeps a lone quote mark from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      const char q = value[0];
      const std::string inner = value.substr(1, value.size() - 2);
      value.clear();
      for (std::size_t i = 0; i < inner.size(); ++i) {
        if (q == '"' && inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '"' || inner[i + 1] == '\\'))
          ++i;
        value += inner[i];
      }
    }
    if (!key.empty()) values[key] = value;
  }
}

struct UnitLines {
  std::vector<std::string> environment;  // Environment= values, in order
  std::vector<std::string> files;        // EnvironmentFile= values, in order
};

// Called once per file, in order, on the same lines. service starts false each time, so a file's
// settings count only below its own [Service] header.
void TakeServiceLines(const std::string& text, UnitLines& lines) {
  bool service = false;
  for (const std::string& raw : LogicalLines(text)) {
    const std::string line = Trimmed(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      service = line == "[Service]";
      continue;
    }
    if (!service) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(0, eq));
    const std::string value = Trimmed(line.substr(eq + 1));
    // An empty assignment drops what the lines before it set.
    if (key == "Environment") {
      if (value.empty()) lines.environment.clear();
      else lines.environment.push_back(value);
    } else if (key == "EnvironmentFile") {
      if (value.empty()) lines.files.clear();
      else lines.files.push_back(value);
    }
  }
}

// The drop-ins' names, sorted; false when the folder is there but cannot
// be listed.
bool DropInNames(const std::string& folder, std::vector<std::string>* names, std::string* why) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    *why = folder + ": " + std::strerror(errno);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test leaves out a file named just ".conf". The type is not looked at: a folder
    // with a fitting name is listed, and ReadWholeFile then fails on it.
    if (name.size() > 5 && name.ends_with(".conf")) names->push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order, and the order decides which drop-in wins. Names compare byte by
  // byte, so "10-a.conf" comes before "9-a.conf".
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace

// When an environment file cannot be read, values already holds the Environment= settings, so it
// counts only while known is true.
UnitEnvironment ReadUnitEnvironment(const std::string& unitFolder, const std::string& name) {
  UnitEnvironment env;
  const std::string unitPath = unitFolder + "/" + name + ".service";
  UnitLines lines;
  std::string text;
  switch (ReadWholeFile(unitPath, &text, &env.problem)) {
    case Read::kMissing: env.problem = unitPath + ": no such file"; return env;
    case Read::kFailed: return env;
    case Read::kRead: break;
  }
  TakeServiceLines(text, lines);
  const std::string dropIns = unitPath + ".d";
  std::vector<std::string> names;
  if (!DropInNames(dropIns, &names, &env.problem)) return env;
  for (const std::string& n : names) {
    text.clear();
    // A drop-in that went between listing and reading sets nothing.
    if (ReadWholeFile(dropIns + "/" + n, &text, &env.problem) == Read::kFailed) return env;
    TakeServiceLines(text, lines);
  }
  // Split only now, when the last drop-in has had its chance to clear the list.
  for (const std::string& value : lines.environment)
    for (const std::string& word : Words(value)) Assign(word, env.values);
  // The files' settings come after (and over) the Environment= lines.
  for (const std::string& value : lines.files) {
    const bool optional = value.starts_with('-');
    const std::string path = optional ? value.substr(1) : value;
    text.clear();
    switch (ReadWholeFile(path, &text, &env.problem)) {
      case Read::kRead: ReadEnvironmentFile(text, env.values); break;
      case Read::kMissing:
        // This break leaves only the switch, so the loop goes on with the next file.
        if (optional) break;
        env.problem = path + ": no such file";
        return env;
      case Read::kFailed: return env;
    }
  }
  env.problem.clear();
  env.known = true;
  return env;
}

std::optional<DriveTable> UnitDriveTable(const std::string& unitFolder, const std::string& name, std::string* why) {
  const UnitEnvironment env = ReadUnitEnvironment(unitFolder, name);
  if (!env.known) {
    if (why != nullptr) *why = env.problem;
    return std::nullopt;
  }
  // A VELTO_DRIVES set to nothing is still found and goes to Parse as it is; C=/ stands in only
  // when the name is absent.
  const auto drives = env.values.find("VELTO_DRIVES");
  return DriveTable::Parse(drives != env.values.end() ? drives->second : "C=/");
}

}  // namespace plat
