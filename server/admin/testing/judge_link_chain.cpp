/*
 * Checks the delegation judge against real symbolic links. RLinkChainHost builds a small tree
 * under /tmp and makes it drive C:, LinkChainCase turns bytes into rule lists over that tree, and
 * CheckLinkChain asks about fixed probe paths for every right. The host must be alive during the
 * check, because the paths are resolved through the current drive table, which it replaces and
 * later puts back. The check makes two comparisons: the rights question with what a session's
 * reach finds, and an accepted change with what the account and the administrator reached before.
 */
#include "server/admin/testing/judge_link_chain.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "platform/drive_table.h"
#include "platform/file_reach.h"
#include "platform/win_files.h"
#include "server/admin/delegation_judge.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/manager/reached_rights.h"

namespace {

// The same folder can be named through a link and directly: C:\data\sub leads to C:\outside. Rules
// on either name, or on wildcards such as C:\out?ide, let a case grant the link without its target
// or the other way round.
constexpr const char* kRulePaths[] = {
    "C:\\",           "C:\\data",           "C:\\data\\sub",        "C:\\data\\plain",   "C:\\outside",
    "C:\\outside\\sub", "C:\\*",            "C:\\out?ide",          "C:\\*\\secret.txt", "C:\\data\\*",
    "C:\\r\\ladm",    "C:\\r\\ladm\\*",     "C:\\r\\ladm\\l*",      "C:\\r\\ladm\\l?k",  "C:\\r\\ladm\\*\\secret.txt",
    "C:\\data\\theirs", "C:\\data\\away",   "C:\\data\\f.txt",      "*.key",             "*",
    "secret.txt",     "\\",                 "C:\\*\\*.key",         "C:\\o*",            "C:\\r\\ladm\\l*\\sub",
};
constexpr const char* kFlags[] = {"", "R", "RL", "RLP", "RWAMCDLP", "L", "P", "LP", "WP", "RWL", "CP", "DP"};

// Reads bytes one at a time; zeros once they are spent.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  // A bound of 0 gives 0 without using up a byte, so no modulo by zero can occur.
  unsigned Next(unsigned bound) { return bound == 0 ? 0 : (at < size ? data[at++] : 0) % bound; }
};

std::string Rule(Bytes& bytes) {
  const char* path = kRulePaths[bytes.Next(std::size(kRulePaths))];
  return std::string(path) + "|" + kFlags[bytes.Next(std::size(kFlags))];
}

// A session's reach judge over rules, for one right.
class WalkJudge final : public plat::LinkJudge {
 public:
  WalkJudge(const std::vector<std::string>& rules, std::uint32_t right) : rules_(rules), right_(right) {}
  bool Allows(const plat::LinkPlace& at) const override {
    return !at.place.empty() && RulesGrantPath(rules_, at.place, right_, false);
  }

 private:
  // Held by reference: the rule list must outlive the judge and whatever reach shares it.
  const std::vector<std::string>& rules_;
  std::uint32_t right_;
};

bool Exists(const std::string& path) { return plat::GetFileAttributes(path) != plat::INVALID_FILE_ATTRIBUTES; }

std::string Describe(const RLinkChainCase& c) {
  std::string text = "admin {";
  for (const auto& r : c.admin) text += r + " ";
  text += "} before {";
  for (const auto& r : c.before) text += r + " ";
  text += "} after {";
  for (const auto& r : c.after) text += r + " ";
  return text + "}";
}

}  // namespace

// The drive table in force is saved first, for the destructor. root_ is set only after the last
// step, so an empty root_ means the tree was not completed and the drive table was left alone.
RLinkChainHost::RLinkChainHost() : found_(plat::CurrentDriveTable()) {
  char pattern[] = "/tmp/velto-chain-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  const std::string root = pattern;
  for (const char* folder : {"/c", "/c/data", "/c/data/plain", "/c/outside", "/c/outside/sub", "/c/r", "/c/r/ladm",
                             "/nodrive"}) {
    if (::mkdir((root + folder).c_str(), 0755) != 0) return;
  }
  for (const char* file : {"/c/data/plain/open.txt", "/c/data/server.key", "/c/outside/secret.txt",
                           "/c/outside/x.key", "/c/outside/sub/deep.txt", "/nodrive/secret.txt"}) {
    std::ofstream(root + file) << "text\n";
  }
  // The links differ in kind: an absolute target, a link to a file, relative targets, and one to
  // /nodrive, which lies beside the folder mapped as C: and so has no place on the drive.
  const struct {
    const char* at;
    std::string target;
  } links[] = {
      {"/c/data/sub", root + "/c/outside"},   {"/c/data/f.txt", "../outside/secret.txt"},
      {"/c/data/away", root + "/nodrive"},    {"/c/data/theirs", "../outside"},
      {"/c/r/ladm/lnk", "../../outside"},
  };
  for (const auto& link : links) {
    if (::symlink(link.target.c_str(), (root + link.at).c_str()) != 0) return;
  }
  // Only root can give the link to another owner. lchown changes the link itself, where chown
  // would follow it to C:\outside.
  if (::geteuid() == 0 && ::lchown((root + "/c/data/theirs").c_str(), 65534, 65534) != 0) return;
  plat::SetDriveTable(plat::DriveTable::Parse("C=" + root + "/c"));
  root_ = root;
}

RLinkChainHost::~RLinkChainHost() {
  plat::SetDriveTable(*found_);
  // FTW_DEPTH removes a folder's contents before the folder, which remove needs empty. FTW_PHYS
  // reports links without following them, so the link is removed and not what it leads to.
  if (root_.empty()) return;
  ::nftw(
      root_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

const std::vector<std::string>& RLinkChainHost::Probes() {
  static const std::vector<std::string> probes = {
      "C:\\data\\sub\\secret.txt", "C:\\data\\sub",           "C:\\data\\sub\\sub\\deep.txt",
      "C:\\data\\sub\\new.txt",    "C:\\outside\\secret.txt", "C:\\outside",
      "C:\\data\\f.txt",           "C:\\data\\away\\secret.txt", "C:\\data\\away",
      "C:\\data\\theirs\\secret.txt", "C:\\r\\ladm\\lnk\\secret.txt", "C:\\r\\ladm\\lnk",
      "C:\\r\\ladm\\lnk\\sub\\deep.txt", "C:\\data\\plain\\open.txt", "C:\\data\\server.key",
      "C:\\outside\\x.key",        "C:\\data\\sub\\x.key",    "C:\\r\\ladm\\lnk\\x.key",
  };
  return probes;
}

// The administrator gets one to three rules, the account none to three, followed by one to three
// edits of the copy. A position equal to the list's size is valid for an insertion but makes a
// removal or replacement do nothing, so both lists can end up the same.
RLinkChainCase LinkChainCase(const std::uint8_t* data, std::size_t size) {
  Bytes bytes{data, size};
  RLinkChainCase c;
  for (unsigned n = 1 + bytes.Next(3); n > 0; --n) c.admin.push_back(Rule(bytes));
  for (unsigned n = bytes.Next(4); n > 0; --n) c.before.push_back(Rule(bytes));
  c.after = c.before;
  for (unsigned n = 1 + bytes.Next(3); n > 0; --n) {
    const unsigned at = bytes.Next(static_cast<unsigned>(c.after.size()) + 1);
    switch (bytes.Next(3)) {
      case 0:
        c.after.insert(c.after.begin() + at, Rule(bytes));
        break;
      case 1:
        if (at < c.after.size()) c.after.erase(c.after.begin() + at);
        break;
      default:
        if (at < c.after.size()) c.after[at] = Rule(bytes);
        break;
    }
  }
  return c;
}

bool CheckLinkChain(const RLinkChainCase& c, std::string& finding, bool* accepted) {
  RDelegationJudge judge(c.admin);
  const bool passed = !judge.Judge("acct", c.before, c.after);
  // Set before the probes, so the caller learns the verdict even when a finding is returned.
  if (accepted != nullptr) *accepted = passed;
  for (const std::string& path : RLinkChainHost::Probes()) {
    for (const std::uint8_t type : kPathRightTypes) {
      const std::uint32_t right = RightBit(type);
      const bool granted = RulesGrantReached(c.after, path, right);
      // The one question agrees with what a session's reach resolves.
      bool inReach = false;
      bool onHost = false;
      {
        // Each reach lives in its own block, so Exists is asked once with the rules judging the
        // links and once without that judge.
        const plat::FileReach reach({"C:\\"}, std::make_shared<WalkJudge>(c.after, right));
        inReach = Exists(path);
      }
      {
        const plat::FileReach none({});
        onHost = Exists(path);
      }
      const plat::FileReach none({});
      // Existence is part of both sides because a reach can only be seen on something that is
      // there. C:\data\sub\new.txt is not created, so there a grant on its own causes no
      // difference.
      if ((RulesGrantPath(c.after, path, right, false) && inReach) != (granted && onHost)) {
        finding = "a session's reach and the rights question differ at " + path + " for right " +
                  std::to_string(type) + ": " + Describe(c);
        return false;
      }
      if (!passed || !granted) continue;
      for (const std::string& place : ReachedPlaces(path)) {
        // One right counts as covered when either the old rules or the administrator's reach the
        // place with that same right. Every place the path leads through is asked, so a grant on a
        // link cannot hide a gain at its target.
        if (RulesGrantReached(c.before, place, right) || RulesGrantReached(c.admin, place, right)) continue;
        finding = "accepted, and " + path + " leads to " + place + " for right " + std::to_string(type) +
                  ", which neither the account before nor the administrator reaches: " + Describe(c);
        return false;
      }
    }
  }
  return true;
}
