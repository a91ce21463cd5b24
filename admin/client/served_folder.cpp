/*
 * Judges a typed folder and converts between host paths and drive paths by asking the drive table.
 * ServedFolder first validates and normalises the text, then accepts it as written, converts it
 * through DrivePathOf, or refuses it with a message for the user. PickerStart goes the other way,
 * from a drive path to an existing host folder. Nothing is kept between calls, but PickerStart
 * reads the file system, so its answer can change.
 */
#include "admin/client/served_folder.h"

#include <sys/stat.h>

#include <algorithm>

#include "admin/client/admin_codecs.h"
#include "admin/client/admin_texts.h"
#include "admin/client/input_validation.h"
#include "platform/drive_table.h"

namespace {

// The names carry no article because the messages put "the" in front of them.
std::string What(ServedFolderKind kind) {
  switch (kind) {
    case ServedFolderKind::kHomeFolder: return "home folder";
    case ServedFolderKind::kRuleFolder: return "folder of an access rule";
    case ServedFolderKind::kVirtualFolder: return "physical folder of a virtual path";
    case ServedFolderKind::kVirtualPlace: return "folder a virtual path shows in";
    case ServedFolderKind::kLinkFolder: return "folder a link shows in";
    case ServedFolderKind::kLinkDestination: return "destination of a link";
    case ServedFolderKind::kMessageFile: return "message file";
    case ServedFolderKind::kLogFile: return "log file";
  }
  // Reached only for a value outside the enumerators; the switch has no default.
  return "folder";
}

// A form other than a full path that the kind takes as written: %HOME%...,
// the empty link folder, a relative link destination.
bool TakenAsWritten(const std::string& text, ServedFolderKind kind) {
  const bool home = text.size() >= 6 && SameNoCase(std::string_view(text).substr(0, 6), "%HOME%");
  switch (kind) {
    case ServedFolderKind::kVirtualPlace: return home;
    case ServedFolderKind::kLinkFolder: return home || text.empty();
    // A leading slash marks a host path, which has to be converted or refused rather than stored
    // as a relative destination. "..\bin" and "~" pass.
    case ServedFolderKind::kLinkDestination: return text.empty() || text[0] != '/';
    default: return false;
  }
}

std::string NotFullProblem(ServedFolderKind kind) {
  switch (kind) {
    case ServedFolderKind::kHomeFolder: return std::string(AdminText(kTextBadHomeFolder));
    case ServedFolderKind::kRuleFolder: return std::string(AdminText(kTextBadRuleFolder));
    default:
      return "Please give the " + What(kind) + " as a full Windows path on the server, starting at a drive. "
             "Example:\n\n   C:\\ftp\\pub";
  }
}

// "/srv//ftp/" as "/srv/ftp".
std::string PlainHostPath(const std::string& path) {
  std::string plain;
  for (char c : path) {
    if (c == '/' && !plain.empty() && plain.back() == '/') continue;
    plain += c;
  }
  // The size test keeps the root "/" from becoming empty.
  if (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

std::string Joined(const plat::MappedPath& mapped) {
  std::string path = mapped.hostRoot;
  for (const std::string& component : mapped.components) {
    // A root of "/" already ends in a separator, so "/" and "srv" give "/srv" and not "//srv".
    // DrivePathOf compares this text exactly.
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
  }
  return path;
}

// ": C: stands for /srv/ftp, D: for /data." as the table maps its drives.
std::string DrivesSaid(const plat::DriveTable& drives) {
  std::string said;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    plat::MappedPath root;
    // Map returns 0 on success. A letter counts only if its bare root maps with no components left
    // over, so that hostRoot is the drive's own folder.
    if (drives.Map(std::string(1, letter) + ":\\", root) != 0 || !root.components.empty()) continue;
    // The first drive opens the list and later ones continue it: ": C: stands for /srv/ftp, E: for
    // /mnt/e".
    said += std::string(said.empty() ? ": " : ", ") + letter + ": " + (said.empty() ? "stands for " : "for ") +
            root.hostRoot;
  }
  return said.empty() ? "; its table maps no drive." : said + ".";
}

}  // namespace

std::string DrivePathOf(const std::string& hostPath, const plat::DriveTable& drives) {
  if (hostPath.empty() || hostPath[0] != '/') return {};
  const std::string host = PlainHostPath(hostPath);
  std::string best;
  std::size_t bestRoot = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    plat::MappedPath root;
    const std::string drive = std::string(1, letter) + ":\\";
    if (drives.Map(drive, root) != 0 || !root.components.empty()) continue;
    const std::string& r = root.hostRoot;
    // The added slash makes the match end at a folder boundary: "/srv/ftp" holds "/srv/ftp/x" but
    // not "/srv/ftpx".
    const bool holds = r == "/" || host == r || host.starts_with(r + "/");
    // Only a strictly longer root replaces the best one, so of two drives on the same folder the
    // earlier letter wins.
    if (!holds || (!best.empty() && r.size() <= bestRoot)) continue;
    // Skips the root and its separator: for "/srv/ftp/x" under "/srv/ftp" it cuts at 9 and leaves
    // "x". When host equals the root, min holds the start at the string's end, since substr throws
    // beyond it.
    std::string rest = host.substr(std::min(host.size(), r == "/" ? std::size_t{1} : r.size() + 1));
    std::replace(rest.begin(), rest.end(), '/', '\\');
    best = drive + rest;
    bestRoot = r.size();
  }
  // Only a drive path that leads back to the same folder: a name that holds
  // a backslash, a colon or a trailing dot, or a "..", does not.
  plat::MappedPath back;
  // Maps the result back and compares: from "/srv/../etc" or "/srv/a:b" the round trip does not
  // give the same host path, and the answer is empty.
  if (best.empty() || drives.Map(best, back) != 0 || Joined(back) != host) return {};
  if (best.size() > 3 && best.back() == '\\') best.pop_back();
  return best;
}

RServedFolder ServedFolder(const std::string& typed, const plat::DriveTable* drives, ServedFolderKind kind) {
  RServedFolder judged;
  std::string text = typed;
  // The check also rewrites text, trimming it and settling the final separator ("  d:  " becomes
  // "d:\"), so judged.path must be taken after this call.
  const bool full = IsValidPhysicalPath(text, false, false);
  judged.path = text;
  // A host path counts as full too, so the first character separates it from a drive or share
  // path. The forms special to a kind are tried only when the text is not full.
  if ((full && text[0] != '/') || (!full && TakenAsWritten(text, kind))) {
    judged.ok = true;
    return judged;
  }
  if (!full) {
    judged.problem = NotFullProblem(kind);
    return judged;
  }
  if (drives != nullptr) {
    judged.path = DrivePathOf(text, *drives);
    judged.ok = !judged.path.empty();
    if (!judged.ok) {
      // DrivePathOf returned an empty path; the host path is put back so a refused result still
      // shows what was judged.
      judged.path = text;
      judged.problem = text + " lies on no drive of the server's drive table (the drive table file beside its settings), or holds a name no "
                              "Windows path may hold. Please give the " +
                       What(kind) + " as a full Windows path on one of the server's drives" + DrivesSaid(*drives);
    }
    return judged;
  }
  // No example path: one made for some table would be copied for a server
  // whose drives stand for other folders.
  const std::string host = PlainHostPath(text);
  // A slash is always found, as only host paths get this far. "/srv/ftp/x" splits into "/srv/ftp"
  // and "x"; for "/x" the cut is 0 and the folder is "/" itself.
  const std::size_t cut = host.rfind('/');
  const std::string folder = cut == 0 ? std::string("/") : host.substr(0, cut);
  judged.problem = "The server takes the " + What(kind) + " as a full Windows path on its drives, not as a path of " +
                   "its computer. Which folder each drive stands for is the server's drive table (the file beside its settings), " +
                   "which VeltoAdmin does not know here: give the drive whose folder holds " + host +
                   ", then the path below that folder (where a drive stands for " + folder + ", that is <drive>:\\" +
                   host.substr(cut + 1) + ").";
  return judged;
}

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as one.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// path, or the nearest folder above it that exists; empty when none does.
std::string NearestFolder(std::string path) {
  while (!path.empty() && !IsFolder(path)) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // Each pass shortens the path, which ends the loop: "/a" becomes "/", and "/" becomes empty if
    // even that is no folder.
    path = slash == 0 ? (path == "/" ? std::string() : std::string("/")) : path.substr(0, slash);
  }
  return path;
}

}  // namespace

std::string PickerStart(const std::string& typed, const plat::DriveTable* drives) {
  if (drives != nullptr) {
    plat::MappedPath mapped;
    // Text that is empty or that the table cannot map, such as "Q:\x" without a drive Q, falls
    // through to the first existing drive folder.
    if (!typed.empty() && drives->Map(typed, mapped) == 0) {
      std::string host = mapped.hostRoot;
      for (const std::string& name : mapped.components) host += (host.ends_with('/') ? "" : "/") + name;
      // Never above the drive's own folder: the server reaches nothing there.
      if (std::string near = NearestFolder(host); near.starts_with(mapped.hostRoot)) return near;
    }
    for (const auto& [root, host] : drives->Roots())
      if (IsFolder(host)) return host;
  }
  // Also reached with a table when none of its folders exists. A drive path gives an empty result
  // here, as nothing says where it lies on the host.
  return typed.starts_with('/') ? NearestFolder(typed) : std::string();
}
