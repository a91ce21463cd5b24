// RPathManager::ResolveWithBase: client path text to a real and virtual
// path pair.
#include <string>

#include "server/filesystem/dir_list.h"
#include "server/filesystem/path_manager.h"
#include "server/filesystem/path_text.h"
#include "server/runtime/file_utils.h"
#include "server/runtime/path_utils.h"
#include "server/runtime/text_utils.h"

namespace {

constexpr int kMaxWalks = 15;  // one more walk runs before the limit stops it
constexpr std::size_t kLookupBufferSize = 1848;
constexpr std::size_t kLinkResultLimit = 1948;
constexpr std::size_t kLongNameSize = 255;
constexpr std::size_t kResultLimit = 300;

bool IsDotsOnly(std::string_view name) { return !name.empty() && name.find_first_not_of('.') == std::string::npos; }

// The prefix a walk starts from: \\srv\share or the drive (C:). npos when
// a share path has no share name.
std::size_t WalkStart(const std::string& c) {
  if (c.starts_with("\\\\")) {
    std::size_t serverEnd = c.find('\\', 2);
    return serverEnd == std::string::npos ? serverEnd : c.find('\\', serverEnd + 1);
  }
  return c.find('\\');
}

// The long name of one component found by a search for path; the written
// segment when there is none. The search takes no wildcards, and "." or ".."
// never replace a name: either would let the real path leave the folder
// that the confinement test saw in the client's text.
std::string LongName(const std::string& path, const std::string& segment) {
  if (path.size() <= 3 || HasWildcard(path)) return segment;
  RDirList search;
  search.SetPattern(path);
  char name[kLongNameSize];
  bool hidden = false;
  if (!search.NextStat(name, sizeof name, hidden, nullptr) || IsDotsOnly(name)) return segment;
  return std::string("\\") + name;
}

// Rebuilds d with the long names of its components (short names hold '~').
// Two backslashes in a row end the rebuilding.
std::string LongNames(const std::string& d) {
  const std::string t = d + '\\';
  std::string r;
  std::size_t segmentStart = 0;
  for (std::size_t i = 2; i < t.size(); ++i) {
    if (t[i] != '\\') continue;
    if (i > 2 && t[i - 1] == '\\') break;
    const std::string segment = t.substr(segmentStart, i - segmentStart);
    r += segmentStart == 0 ? segment : LongName(t.substr(0, i), segment);
    segmentStart = i;
  }
  return r;
}

// The last component of a cut path can end up as ".." or "."; the file
// calls would climb with it where the client's text did not.
void CutPath(std::string& text) {
  if (text.size() <= kResultLimit) return;
  text.resize(kResultLimit);
  std::size_t last = text.rfind('\\');
  if (last != std::string::npos && IsDotsOnly(std::string_view(text).substr(last + 1))) text.erase(last);
}

}  // namespace

RPathPair RPathManager::ResolveWithBase(std::string_view path, std::string_view base, bool honourLock) const {
  const bool locked = honourLock && lockInHome;
  if (path.empty() && base.empty()) return current;

  // The current folder in real form, from its virtual path: /C:/ftp gives
  // C:\ftp, //srv/share gives \\srv\share.
  std::string a;
  if (lockInHome) {
    a = root.real + current.virt;
  } else {
    a = current.virt;
    if (a.size() >= 1 && a[0] == '/' && !(a.size() >= 2 && a[1] == '/')) a.erase(0, 1);
  }
  SlashesToBackslashes(a);

  std::string b = a;
  if (!base.empty()) {
    b = std::string(base.substr(0, kJoinTextLimit));
    JoinClientPath(b, a, root.real, false, locked);
  }

  std::string c(path.substr(0, kJoinTextLimit));
  std::string d;
  bool lockJoin = locked;
  for (int walks = 0;; ++walks) {
    JoinClientPath(c, b, root.real, true, lockJoin);
    lockJoin = false;  // link destinations are joined without the lock
    if (PathExists(c) || walks > kMaxWalks) {
      d = c;
      break;
    }
    // Nothing is there, so no folder either: its own name need not be
    // looked at again on the walk below.
    const std::string absent = c;
    if (c.empty() || c.back() != '\\') c += '\\';
    std::size_t at = WalkStart(c);
    if (at == std::string::npos) {
      d.clear();
      break;
    }
    d = c.substr(0, at);
    bool restart = false;
    for (std::size_t next = c.find('\\', at + 1); next != std::string::npos; at = next, next = c.find('\\', at + 1)) {
      const std::string component = c.substr(at + 1, next - at - 1);
      std::string u = d;
      if (u.empty() || u.back() != '\\') u += '\\';
      u += component;
      if (u != absent && DirectoryExistsStr(u)) {
        d = u;
        continue;
      }
      if (mappings.Lookup(u, d, kLookupBufferSize)) continue;
      std::size_t last = u.rfind('\\');
      std::string name = u.substr(last + 1);
      std::string folder = u.substr(0, last == 2 && u[1] == ':' ? last + 1 : last);
      if (last == std::string::npos || !links.Lookup(folder, name, kLookupBufferSize)) {
        d += (!d.empty() && d.back() == '\\') ? c.substr(at + 1) : c.substr(at);
        break;
      }
      // name now holds the destination.
      const bool absolute = name.size() > 2 && name[1] == ':';
      std::string result = name;
      if (!result.empty() && (result.back() == '\\' || result.back() == '/')) result.pop_back();
      result += c.substr(next);
      if (result.size() > kLinkResultLimit) result.resize(kLinkResultLimit);
      if (result.starts_with("\\\\") || absolute) {
        c = std::move(result);
      } else {
        c = c.substr(0, at + 1) + result;  // relative to the link's folder
        if (c.size() > kJoinTextLimit) c.resize(kJoinTextLimit);
      }
      restart = true;
      break;
    }
    if (!restart) break;
  }

  if (d.find('~') != std::string::npos) d = LongNames(d);
  CutPath(d);
  CutPath(c);

  bool confined = false;
  if (locked && !HasDeviceName(d) && !IsInsideHome(c, root.real)) {
    d = root.real;
    c = root.virt;
    confined = true;
  }
  if (!keepCase()) StrToLower(c);

  RPathPair pair{std::move(d), {}};
  if (!locked) {
    pair.virt = std::move(c);
  } else if (confined) {
    pair.virt = "/";
  } else if (IsInsideHome(c, root.real)) {
    std::size_t skip = root.real.size();
    if (skip < c.size() && c[skip] == '\\') ++skip;
    pair.virt = "/" + c.substr(skip);
  } else {
    pair.virt = "/" + c;  // a device name
  }
  NormalizePathPair(pair);
  return pair;
}
