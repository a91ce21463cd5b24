/*
 * Turns bytes into a small tree, links and rules, plants them on a scratch drive and compares what
 * a listing shows on both sides of each link. Widened drives a case: Plant replaces the tree and
 * rules of the case before, then Listed is called for the link's path and for its target, and
 * names seen only through the link are reported. The constructor swaps in the drive table and
 * system files and the destructor puts the table back and clears the files, so two hosts must not
 * overlap.
 */
#include "server/session/testing/listing_link_test_oracle.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/drive_table.h"
#include "platform/file_reach.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"
#include "server/filesystem/ftp_dir.h"
#include "server/filesystem/path_manager.h"
#include "server/filesystem/platform_files.h"
#include "server/manager/path_rights.h"
#include "server/runtime/system_files.h"
#include "server/session/link_judge.h"
#include "server/session/session_listing_context.h"

namespace {

// None of these is sub, lnk, AQ or aq, which the fixed folders and the links use, so Plant never
// has to make one path twice.
constexpr const char* kNames[] = {"Ab", "ZZ", "ax", "x.key", "pub", "hid1"};
// Folders entries and links lead to; C:\e\sub is nested in another.
constexpr const char* kPlaces[] = {"e", "f", "e\\sub"};
constexpr const char* kRuleFolders[] = {"C:\\d", "C:\\d\\AQ", "C:\\d\\AQ\\aq", "C:\\e",
                                        "C:\\f", "C:\\e\\sub", "C:\\e\\lnk",  "C:\\"};
constexpr const char* kFlags[] = {"", "L", "LP", "R", "RP", "RW", "RWAMCDLP", "RWAMCDP"};
// Besides the entry names, sub, aq and lnk let a name rule decide about the nested folder and the
// links themselves.
constexpr const char* kRuleNames[] = {"Ab", "ZZ", "ax", "x.key", "pub", "hid1", "sub", "aq", "lnk"};
constexpr const char* kPatterns[] = {"*.key", "a*", "?Z"};
constexpr const char* kFolderPatterns[] = {"a*", "*", "*.key", "Z?"};
const std::string kUser = "bob";
constexpr int kDomain = 1;
constexpr std::uint32_t kSession = 1;

// Reads bytes one at a time; zeros once they are spent.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  // A bound of 0 gives 0 and uses up no byte. Otherwise one byte is reduced to the range: 70 with
  // bound 64 gives 6.
  unsigned Next(unsigned bound) { return bound == 0 ? 0 : (at < size ? data[at++] : 0) % bound; }
  template <std::size_t N>
  const char* Pick(const char* const (&from)[N]) {
    return from[Next(N)];
  }
};

// Folder and flags are drawn before the kind of path, so they use up two bytes even when the path
// ignores the folder. Bytes 3, 1, 2, 0 pick C:\e, L, the folder pattern kind and a*, which gives
// "C:\e\a*|L". Kinds 4 and 5 both give the plain folder.
std::string Rule(Bytes& bytes) {
  const std::string folder = bytes.Pick(kRuleFolders);
  const std::string flags = bytes.Pick(kFlags);
  std::string path;
  switch (bytes.Next(6)) {
    case 0: path = bytes.Pick(kRuleNames); break;
    case 1: path = bytes.Pick(kPatterns); break;
    case 2: path = (folder.back() == '\\' ? folder : folder + "\\") + bytes.Pick(kFolderPatterns); break;
    case 3: path = "\\"; break;
    default: path = folder; break;
  }
  return path + "|" + flags;
}

std::string Slashed(std::string path) {
  for (char& ch : path) ch = ch == '\\' ? '/' : ch;
  return path;
}

}  // namespace

// The security layer over one account's rules, as the server's answers
// path requests and makes its rule tests.
class RListingLinkHost::Security : public RSecurityService {
 public:
  std::vector<std::string> rules;

  void HandleRequest(RSecRequestStr& request) override { HandlePathRequest(request, RPathTaken::kAsHostHas); }
  void HandlePathRequest(RSecRequestStr& request, RPathTaken taken) override {
    request.Result = 0;
    if (IsPathRight(request.Type)) CheckPathRules(rules, request, taken);
  }
  bool HostNameRulesSeen() const override { return false; }
  // The test takes its own copy of the rules, so one made earlier does not follow a later Plant.
  PathRuleTest RuleTest(std::string_view, int, std::uint32_t rights, bool anyOne) override {
    return [rules = rules, rights, anyOne](std::string_view path, std::string* refusing) {
      return RulesGrantPath(rules, path, rights, anyOne, refusing);
    };
  }
};

std::vector<std::string> RListingLinkCase::Rules() const {
  std::vector<std::string> all = own;
  all.insert(all.end(), group1.begin(), group1.end());
  all.insert(all.end(), group2.begin(), group2.end());
  return all;
}

std::string RListingLinkCase::Text() const {
  std::string text;
  const auto list = [&text](const char* what, const std::vector<std::string>& rules) {
    text += what;
    text += ":";
    for (const std::string& rule : rules) text += " " + rule;
    text += "\n";
  };
  list("own", own);
  list("group 1", group1);
  list("group 2", group2);
  for (const Link& link : links) text += "link C:\\" + link.at + " -> C:\\" + link.target + "\n";
  text += "entries:";
  for (const auto& [path, folder] : entries) text += " " + path + (folder ? "\\" : "");
  return text + "\n";
}

// Empty input still makes a case: no entries, no rules, and the links d\AQ\aq to e and e\lnk to f,
// since spent bytes read as 0.
RListingLinkCase ListingLinkCase(const std::uint8_t* data, std::size_t size) {
  Bytes bytes{data, size};
  RListingLinkCase c;
  // The tree first: a short input still makes names to show.
  for (const char* place : kPlaces) {
    // Two bytes per place: which names are there, and which of them are folders.
    const unsigned there = bytes.Next(64), folders = bytes.Next(64);
    // Bit i stands for kNames[i], and a bound of 64 gives just the six bits needed. With there = 5
    // and folders = 4, Ab is a file and ax a folder; a folder bit for an absent name does nothing.
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if ((there >> i & 1) != 0) c.entries.emplace_back(std::string(place) + "\\" + kNames[i], (folders >> i & 1) != 0);
    }
  }
  c.links.push_back({"d\\AQ\\aq", bytes.Pick(kPlaces)});
  if (bytes.Next(2) == 0) c.links.push_back({"e\\lnk", bytes.Next(2) == 0 ? "f" : "e\\sub"});
  for (std::vector<std::string>* rules : {&c.own, &c.group1, &c.group2}) {
    for (unsigned n = bytes.Next(4); n > 0; --n) rules->push_back(Rule(bytes));
  }
  return c;
}

RListingLinkHost::RListingLinkHost()
    : found_(plat::CurrentDriveTable()),
      files_(std::make_unique<PlatformFiles>()),
      security_(std::make_unique<Security>()) {
  char pattern[] = "/tmp/velto-listing-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  if (::mkdir((std::string(pattern) + "/c").c_str(), 0755) != 0) return;
  plat::SetDriveTable(plat::DriveTable::Parse("C=" + std::string(pattern) + "/c"));
  SetSystemFiles(files_.get());
  // Set last: after an early return it stays empty, which makes ready() false and tells the
  // destructor that there is no tree to remove.
  root_ = pattern;
}

RListingLinkHost::~RListingLinkHost() {
  // Must come before files_ is destroyed, as the constructor installed a plain pointer to it.
  SetSystemFiles(nullptr);
  plat::SetDriveTable(*found_);
  // The walk below visits a folder's contents before the folder, because remove needs it empty,
  // and takes a link as itself instead of following it to its target.
  if (root_.empty()) return;
  ::nftw(
      root_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string RListingLinkHost::HostOf(const std::string& below) const { return root_ + "/c/" + Slashed(below); }

bool RListingLinkHost::Plant(const RListingLinkCase& c) {
  const std::string drive = root_ + "/c";
  ::nftw(
      drive.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
  // The empty name makes the drive's own folder again, which the walk above removed too; each
  // parent comes before its children.
  for (const char* folder : {"", "d", "d/AQ", "e", "e/sub", "f"}) {
    if (::mkdir(HostOf(folder).c_str(), 0755) != 0) return false;
  }
  for (const auto& [path, folder] : c.entries) {
    if (folder ? ::mkdir(HostOf(path).c_str(), 0755) != 0 : !(std::ofstream(HostOf(path)) << "x\n")) return false;
  }
  for (const RListingLinkCase::Link& link : c.links) {
    // The target is a full host path, so the link leads to the same place whichever folder it
    // stands in.
    if (::symlink(HostOf(link.target).c_str(), HostOf(link.at).c_str()) != 0) return false;
  }
  security_->rules = c.Rules();
  return true;
}

std::set<std::string> RListingLinkHost::Listed(const std::string& below, const std::string& pattern) {
  const std::string folder = "C:\\" + below;
  std::set<std::string> names;
  // The folder's own right comes first, as LIST asks it.
  if (!RulesGrantPath(security_->rules, folder, RightBit(kSecChangeDir), false)) return names;
  const std::shared_ptr<RLinkJudge> judge = RLinkJudge::Make(security_.get(), kUser, kDomain, RightBit(kSecListDir),
                                                             false, {}, RightBit(kSecChangeDir));
  // Declared before the reader, so it is still in place for each read and while the reader is
  // destroyed.
  const plat::FileReach reach({"C:\\"}, judge);
  static const bool keepCase = true;
  RPathManager paths(kDomain, keepCase);
  paths.SetHome(kDomain, kUser, "C:\\", false);
  RFTPDir reader(kUser, 1, "127.0.0.1", kSession, false, paths, &AskListRight);
  reader.SetDirectory(RPathPair{folder + "\\" + pattern, "/" + Slashed(folder)});
  std::string name;
  while (reader.ReadNext(name, 256, nullptr)) {
    if (name != "." && name != "..") names.insert(name);
  }
  return names;
}

std::string RListingLinkHost::Widened(const RListingLinkCase& c) {
  // A failed setup gives a text that is not empty, so it cannot pass for a case without findings.
  if (!Plant(c)) return " (the tree could not be made)";
  std::string found;
  for (const RListingLinkCase::Link& link : c.links) {
    const std::set<std::string> through = Listed(link.at);
    shownThrough_ += through.empty() ? 0 : 1;
    // Only names extra on the link's side count; one shown at the place but hidden through the
    // link is no finding. If the place's own folder right refuses, this set is empty and every
    // name shown through the link is reported.
    const std::set<std::string> there = Listed(link.target);
    for (const std::string& name : through) {
      if (there.count(name) == 0) found += " C:\\" + link.at + "\\" + name;
    }
    // The link named alone in its folder shows no more than the folder's
    // listing does.
    const std::size_t slash = link.at.rfind('\\');
    // d\AQ\aq splits into the folder d\AQ and the name aq, which then serves as the search
    // pattern.
    const std::string folder = link.at.substr(0, slash);
    const std::string name = link.at.substr(slash + 1);
    if (!Listed(folder, name).empty() && Listed(folder).count(name) == 0) {
      found += " C:\\" + link.at + " (named in its folder)";
    }
    // A name alone is found without reading its folder.
    for (const char* name : kNames) {
      // For the link d\AQ\aq to e and the name Ab, this sets a search for C:\d\AQ\aq\Ab against
      // one for C:\e\Ab.
      if (!Listed(link.at, name).empty() && Listed(link.target, name).empty()) {
        found += " C:\\" + link.at + "\\" + name + " (named)";
      }
    }
  }
  return found;
}
