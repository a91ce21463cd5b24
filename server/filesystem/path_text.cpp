/*
 * Turns client path text into one canonical '\' separated path and keeps both halves of an
 * RPathPair in normal form. JoinClientPath chooses what the text is attached to (home, drive,
 * share or base folder), adds a closing '\' and passes the result through a fixed chain of
 * helpers, each relying on the shape the one before it left. The other functions edit pairs in
 * place, the real half with '\' and the virtual half with '/'. Nothing here decides whether a path
 * lies inside a home: ResolveWithBase tests that on the joined result.
 */
#include "server/filesystem/path_text.h"

#include <array>

#include "server/runtime/text_utils.h"

namespace {

constexpr std::size_t kMaxHomeRestarts = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The first character is not tested; whatever stands before the colon counts as the drive.
bool HasDriveColonAndRoot(std::string_view text) { return text.size() >= 3 && text[1] == ':' && text[2] == '\\'; }

// Leading backslashes: a run of two or more that does not begin a share
// name (\\server\share...) becomes one.
void FoldLeadingBackslashes(std::string& text) {
  std::size_t run = text.find_first_not_of('\\');
  if (run == std::string::npos) run = text.size();
  if (run < 2) return;
  if (run == 2) {
    std::size_t serverEnd = text.find('\\', 2);
    if (serverEnd != std::string::npos && text.find_first_not_of('\\', serverEnd) != std::string::npos) return;
  }
  text.erase(0, run - 1);
}

// Blanks and tabs directly before or after a backslash go, runs whole.
std::string DropBlanksAroundBackslashes(const std::string& t) {
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    if (!IsBlank(t[i])) {
      out += t[i++];
      continue;
    }
    std::size_t end = i;
    while (end < t.size() && IsBlank(t[end])) ++end;
    bool touches = (!out.empty() && out.back() == '\\') || (end < t.size() && t[end] == '\\');
    if (!touches) out.append(t, i, end - i);
    i = end;
  }
  return out;
}

// Every pair of backslashes from the second character on becomes one.
std::string FoldDoubledBackslashes(const std::string& t) {
  std::string out;
  for (char c : t) {
    // The size test lets the first two characters both be '\', which keeps a share prefix; a third
    // one in a row is dropped.
    if (c == '\\' && out.size() >= 2 && out.back() == '\\') continue;
    out += c;
  }
  return out;
}

// '.', '..' and '~' components of t (which ends with '\').
void WalkDotsAndHome(std::string& t, std::string_view rootReal) {
  // Counts the '~' expansions, because each of them sends the walk back to the beginning.
  std::size_t restarts = 0;
  std::size_t start = 0;
  while (start < t.size()) {
    std::size_t end = t.find('\\', start);
    if (end == std::string::npos) break;
    std::string_view component(t.data() + start, end - start);
    if (component == ".") {
      t.erase(start, 2);
    } else if (component == "..") {
      std::size_t previous = start >= 2 ? t.rfind('\\', start - 2) : std::string::npos;
      if (previous == std::string::npos) {
        t.erase(start, 2);
      } else {
        t.erase(previous + 1, end - previous);
        start = previous + 1;
      }
    } else if (component == "~" && restarts < kMaxHomeRestarts) {
      // A home that itself holds '~' would restart for ever: bounded.
      ++restarts;
      t = std::string(rootReal) + t.substr(end);
      if (t.size() > kJoinTextLimit) t.resize(kJoinTextLimit);
      // The cut may have taken the closing '\'; without it the loop would stop before the last
      // component.
      if (t.empty() || t.back() != '\\') t += '\\';
      // The home's own text is walked too, so dots in it are resolved as well.
      start = 0;
    } else {
      start = end + 1;
    }
  }
}

// Every component loses its trailing dots.
std::string DropDotsBeforeBackslashes(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '\\') {
      while (!out.empty() && out.back() == '.') out.pop_back();
    }
    out += c;
  }
  return out;
}

// Colons go except the drive colon and one right before the final '\'.
std::string DropStrayColons(const std::string& t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The colon before the final '\' survives so that a name such as con: still reaches the device
    // test; "ab:c" becomes "abc".
    bool keep = t[i] != ':' || (i == 1) || (i + 2 == t.size() && t.back() == '\\');
    if (keep) out += t[i];
  }
  return out;
}

// Components of only blanks, tabs and dots (empty ones too) go.
void DropEmptyComponents(std::string& t) {
  std::size_t p = t.find('\\', t.starts_with("\\\\") ? 1 : 0);
  while (p != std::string::npos) {
    std::size_t q = t.find('\\', p + 1);
    if (q == std::string::npos) break;
    bool empty = true;
    for (std::size_t i = p + 1; i < q; ++i) empty = empty && (IsBlank(t[i]) || t[i] == '.');
    if (empty) {
      // p stays where it is, because the next component has moved up to p + 1 and must be tested
      // in turn.
      t.erase(p + 1, q - p);
    } else {
      p = q;
    }
  }
}

// Length of the device name that text begins with, when what follows it
// ends a device name; else 0.
std::size_t DeviceNameAt(std::string_view text) {
  // Folds the text alone, so the names compared with it must be written in upper case.
  auto startsFolded = [text](std::string_view name) {
    if (text.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (Upper(text[i]) != name[i]) return false;
    }
    return true;
  };
  std::size_t length = 0;
  if ((startsFolded("COM") || startsFolded("LPT")) && text.size() > 3 && text[3] >= '0' && text[3] <= '9') {
    length = 4;
  } else {
    static constexpr std::array<std::string_view, 8> kNames = {"CON",    "AUX",    "CLOCK$", "PRN",
                                                               "STDOUT", "STDERR", "STDIN",  "TRUENAME"};
    for (std::string_view name : kNames) {
      if (startsFolded(name)) {
        length = name.size();
        break;
      }
    }
  }
  if (length == 0) return 0;
  std::string_view rest = text.substr(length);
  // The name must end here: con.txt and COM1\y match, but COM10 leaves "0" and CONFIG leaves
  // "FIG", so both are ordinary names.
  if (rest.empty() || rest[0] == '.' || rest[0] == '\\') return length;
  if (rest[0] == ':' && (rest.size() == 1 || rest[1] == '.' || rest[1] == '\\')) return length;
  return 0;
}

// Tries the start of every component in turn; the first device name found replaces the whole path,
// folders included: C:\ftp\x\com1\y becomes COM1:.
void ReplaceByDevice(std::string& text) {
  for (std::size_t start = 0; start <= text.size();) {
    if (std::size_t length = DeviceNameAt(std::string_view(text).substr(start)); length > 0) {
      std::string device = text.substr(start, length);
      for (char& c : device) c = Upper(c);
      text = device + ":";
      return;
    }
    std::size_t next = text.find('\\', start);
    if (next == std::string::npos) return;
    start = next + 1;
  }
}

}  // namespace

void JoinClientPath(std::string& text, std::string_view base, std::string_view rootReal, bool checkDevices,
                    bool locked) {
  if (text.size() > kJoinTextLimit) text.resize(kJoinTextLimit);
  TrimString(text);
  // Blank text yields base as it stands, cut to the limit; none of the canonicalising steps below
  // runs on it.
  if (text.empty()) {
    text = std::string(base.substr(0, kJoinTextLimit));
    return;
  }
  SlashesToBackslashes(text);
  FoldLeadingBackslashes(text);

  std::string t;
  if (locked) {
    // The home is merely put in front. Later '..' components can still climb over it, which is why
    // the caller has to compare the result with the home.
    t = text[0] == '\\' ? std::string(rootReal) + text : std::string(base) + "\\" + text;
  } else {
    // A single letter between separators is a drive: \d\x becomes d:\x, but \xy stays a rooted
    // name. A bare \d becomes "d:", which the two-character drive branch further down completes to
    // d:\.
    if (text[0] == '\\' && text.size() >= 2 && IsLetter(text[1]) && (text.size() == 2 || text[2] == '\\')) {
      text = std::string(1, text[1]) + ":" + text.substr(2);  // the FTP way of writing a drive
    } else if (text[0] == '\\' && text.size() >= 3 && text[2] == ':') {
      text.erase(0, 1);
    }
    if (HasDriveColonAndRoot(text) || text.starts_with("\\\\")) {
      t = text;
    } else if (text[0] == '\\') {
      // Rooted text keeps the drive or share of base: \xy on \\srv\share\in gives \\srv\share\xy.
      std::size_t serverEnd = base.starts_with("\\\\") ? base.find('\\', 2) : std::string_view::npos;
      std::size_t shareEnd = serverEnd != std::string_view::npos ? base.find('\\', serverEnd + 1) : serverEnd;
      if (HasDriveColonAndRoot(base)) {
        t = std::string(base.substr(0, 2)) + text;
      } else if (shareEnd != std::string_view::npos) {
        t = std::string(base.substr(0, shareEnd)) + text;
      } else {
        // Also serves a base that is exactly \\srv\share: no '\' follows the share name, so the
        // whole base is the prefix.
        t = std::string(base) + text;
      }
    } else if (text.size() >= 2 && text[1] == ':') {
      // Whatever follows the colon is dropped: both D: and D:x give D:\.
      t = text.substr(0, 2) + "\\";
    } else {
      t = std::string(base) + "\\" + text;
    }
  }
  if (t.size() > kJoinTextLimit) t.resize(kJoinTextLimit);
  // The helpers find a component by the '\' that ends it, so the last one needs a '\' too; it is
  // taken off again at the end.
  t += '\\';
  t = FoldDoubledBackslashes(DropBlanksAroundBackslashes(t));
  // Dots are walked before trailing dots are dropped, since otherwise '..' would vanish instead of
  // climbing. Empty components go last because the steps before leave some behind.
  WalkDotsAndHome(t, rootReal);
  t = DropStrayColons(DropDotsBeforeBackslashes(t));
  DropEmptyComponents(t);

  if (t.size() > kJoinResultLimit) t.resize(kJoinResultLimit);
  if (t.size() > 3 && t.back() == '\\') t.pop_back();
  text = std::move(t);
  if (checkDevices) ReplaceByDevice(text);
}

void SlashesToBackslashes(std::string& text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
}

// A leading '/' does not count, so client text has to go through SlashesToBackslashes first.
bool IsAbsolutePath(std::string_view text) {
  return !text.empty() && (text[0] == '\\' || (text.size() >= 2 && text[1] == ':'));
}

void NormalizePathPair(RPathPair& pair) {
  std::string& real = pair.real;
  if (!real.empty()) {
    SlashesToBackslashes(real);
    real = FoldDoubledBackslashes(real);
    // Runs after the folding, when at most two leading backslashes are left: \C:\x loses its one,
    // \\srv\share keeps both, and a lone "\" is too short to change.
    if (real.size() >= 2 && real[0] == '\\' && real[1] != '\\') real.erase(0, 1);
    if (real.size() == 2 && real[1] == ':') {
      real += '\\';
    } else if (real.size() > 3 && real.back() == '\\') {
      real.pop_back();
    }
  }
  std::string& virt = pair.virt;
  if (virt.empty()) {
    virt = "/";
    return;
  }
  for (char& c : virt) {
    if (c == '\\') c = '/';
  }
  if (virt[0] != '/') virt.insert(0, 1, '/');
  if (virt.size() > 1 && virt.back() == '/') virt.pop_back();
}

void LowerCasePathPair(RPathPair& pair) {
  StrToLower(pair.real);
  StrToLower(pair.virt);
}

namespace {

// The shared steps of the two appends, on one path with its separator.
void AppendComponent(std::string& path, std::string_view name, char separator) {
  // name must not be a view into path, because adding the separator may move path's storage before
  // name is read.
  if (name.empty()) return;
  const char other = separator == '\\' ? '/' : '\\';
  if (!path.empty() && path.back() != separator) path += separator;
  if (name[0] == '\\' || name[0] == '/') name.remove_prefix(1);
  path += name;
  // Converts the whole path, so wrong separators that were already in it are changed along with
  // the new name.
  for (char& c : path) {
    if (c == other) c = separator;
  }
}

}  // namespace

void AppendRealPathComponent(RPathPair& pair, std::string_view name) {
  if (name.empty()) return;
  AppendComponent(pair.real, name, '\\');
  if (pair.real.size() == 2 && pair.real[1] == ':') {
    pair.real += '\\';
  } else if (pair.real.size() > 3 && pair.real.back() == '\\') {
    pair.real.pop_back();
  }
}

void AppendVirtualPathComponent(RPathPair& pair, std::string_view name) {
  if (name.empty()) return;
  AppendComponent(pair.virt, name, '/');
  if (pair.virt.size() > 1 && pair.virt.back() == '/') pair.virt.pop_back();
}

void StripRealPathComponent(RPathPair& pair) {
  std::size_t last = pair.real.rfind('\\');
  if (last == std::string::npos) return;
  // A '\' at index 2 or lower belongs to a drive root or share prefix and stays: C:\ftp becomes
  // C:\, while \\srv\share\x becomes \\srv\share.
  pair.real.erase(last <= 2 ? last + 1 : last);
}

void StripVirtualPathComponent(RPathPair& pair) {
  std::size_t last = pair.virt.rfind('/');
  if (last == std::string::npos) return;
  // At most 255 characters go, as the callers' name buffers allowed.
  if (last == 0) {
    pair.virt.erase(1, 254);
  } else {
    pair.virt.erase(last, 255);
  }
}

bool IsRootPathPair(const RPathPair& pair) {
  // Enough by itself, whatever the real half says: the top of a locked home is a root for its
  // client.
  if (pair.virt == "/") return true;
  const std::string& real = pair.real;
  if (real.starts_with("\\\\")) {
    std::size_t serverEnd = real.find('\\', 2);
    return serverEnd != std::string::npos && real.find('\\', serverEnd + 1) == std::string::npos;
  }
  return real.size() == 3 && real[1] == ':' && real[2] == '\\';
}
