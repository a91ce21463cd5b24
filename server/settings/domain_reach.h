// RDomainReach, RReachGrant, RReachPlace: the places a domain's accounts
// may read or list, and the test that a path lies inside them, so that
// administering one domain does not open the rest of the machine.
//
// Rights come from access rules alone, walked as the security layer walks
// them: an account's own rules, then each of its groups' in group order,
// and the first rule that applies to a path decides. So one account reaches
// with each rule that grants R (read files) or L (list folders) (for a
// reach of one right, RReachRight, each rule that grants that right):
// - the rule on everything ("\"): every path;
// - a rule on a folder with P: the folder and everything below it;
// - a rule on a folder without P: the folder and what lies directly in it;
// less what an earlier rule that grants neither takes out where it applies
// (its own path, with P all below it, without P what lies directly in it).
// A rule on names or with wildcards adds nothing, since no folder holds all
// it matches; as a refusing rule it still takes out what it matches. A home
// folder adds nothing by itself, nor does a group that no account is in.
// The domain reaches what any of its accounts reaches.
//
// Paths are the system's Windows paths ("C:\ftp\pub", "\\host\share\x").
// A path lies inside a rule's folder when both hold:
// - its text names a place at or below the folder's: compared component by
//   component without regard to letter case, with a drive or share, never
//   through "..";
// - where it leads on the host (plat::HostLocation: the drive table, the
//   host's letter case, every symbolic link on the way) lies at or below
//   where the folder leads.
// A place taken out is left out when either its text or its host location
// falls in it. So neither "..", another letter case nor a host link leads
// out of a folder or into a place taken out, and a path the host cannot
// place is inside nothing.
//
//   RDomainReach reach;
//   reach.AddAccount({"C:\\ftp\\bob\\hidden|", "C:\\ftp\\bob|RLP"});
//   reach.Holds("C:\\ftp\\bob\\welcome.txt");     // true
//   reach.Holds("C:\\ftp\\bob\\hidden\\x.txt");   // false
//   reach.Holds("C:\\ftp\\bob\\..\\..\\etc");    // false
//
// A plain value. The settings hub keeps one per domain
// (RSetupManager::DomainReach) and hands it out as a shared constant, which
// any thread may test; each test looks at the host with a few status calls
// per name. Its grants on folders sit in shards that copies share until
// one is changed, so that a copy with one grant more or less costs a shard,
// not the whole reach of 100,000 folders.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A path as the reach tests it: its text, and where it leads on the host.
struct RReachPlace {
  std::vector<std::string> components;  // as AbsolutePathComponents gives them
  std::string host;                     // as plat::HostLocation gives it
};

// Which rights make a rule grant: the reach (decision of where a path may
// be set) is what the accounts may read or list; what a message may show
// needs read, what a log may write needs write; what a request may hand an
// account is tested for read, list and write one by one. A rule without
// them refuses.
enum class RReachRight { kReadOrList, kRead, kWrite, kList };

// The flags that make a rule grant the right ("RL", "R", "W", "L").
std::string_view GrantingFlags(RReachRight right);

// What one granting rule of one account reaches.
struct RReachGrant {
  std::string folder;  // the rule's path as written; "\" for everything
  bool below = false;  // P: all below the folder, not only what lies in it
  // The earlier refusing rules that may apply inside, as "path|" or
  // "path|P".
  std::vector<std::string> leftOut;

  // Equal for grants that reach the same places.
  std::string Key() const;
};

class RDomainReach {
 public:
  RDomainReach() = default;
  explicit RDomainReach(RReachRight right) : right_(right) {}

  // The right its accounts' rules grant.
  RReachRight right() const { return right_; }

  // Nothing for a path that no folder can hold.
  static std::optional<RReachPlace> Place(std::string_view path);
  // What an account with these rules (its own, then its groups') reaches
  // with the right.
  static std::vector<RReachGrant> Grants(const std::vector<std::string>& rules, RReachRight right);

  void AddAccount(const std::vector<std::string>& rules);
  void Add(const RReachGrant& grant);
  // Takes out one grant equal to grant (by Key), when there is one.
  void Remove(const RReachGrant& grant);
  // An account of this one rule.
  void AddRule(std::string_view rule) { AddAccount({std::string(rule)}); }

  bool Holds(std::string_view path) const;
  bool Holds(const RReachPlace& place) const;

  // Whether the rule on everything is in the reach, with nothing taken out.
  bool Everything() const;
  // The deepest folder of the reach, as its rule writes it, that holds
  // windowsPath by text and host; empty when none does (also for a path
  // only the rule on everything holds, which has no folder).
  std::string FolderHolding(std::string_view windowsPath) const;
  std::string FolderHolding(const RReachPlace& place) const;
  // Whether a host location (an absolute host path, such as the real path
  // of a file already opened) lies inside the reach: at or below where one
  // of its folders leads (for a folder without P: at it or directly in it),
  // and not in a place the reach takes out there. A place taken out by a
  // rule with wildcards is known only from a path's text: none of that
  // grant's places is held by host location alone. It asks the host where
  // each folder leads, so its cost grows with the number of folders (a
  // few status calls each); with the Windows path at hand, FolderHolding
  // asks only about the folders that hold it.
  bool HoldsHostLocation(std::string_view hostPath) const;

  // Whether the reach holds every place that grant reaches (a grant of an
  // account walked for the same right): one grant of the reach holds the
  // grant's folder, by text and host, as far as the grant goes below it,
  // and each place that grant's refusals take out is one the new grant
  // leaves out too or another grant of the reach holds. A refusal on names
  // or with wildcards counts only when the new grant has it too, and a
  // folder reached through a link only where the reach's folder leads
  // there as well, so the answer errs towards "no". An equal grant is held
  // whatever the host says.
  bool Covers(const RReachGrant& grant) const;

  // The number of grants (the cost of a reach).
  std::size_t size() const;
  // Each distinct grant's key, sorted: equal for reaches that hold the
  // same places.
  std::vector<std::string> GrantKeys() const;

 private:
  // The grant, holding place by text at depth (the number of its folder's
  // components), holds it by host too and leaves it in.
  static bool GrantHolds(const RReachGrant& grant, std::size_t depth, const RReachPlace& place);
  // The deepest grant that holds place, or null.
  const RReachGrant* Holding(const RReachPlace& place) const;
  // Covers, with the grants whose refusals are being made up for by
  // others: none of them is asked again.
  bool CoversWithout(const RReachGrant& grant, std::vector<const RReachGrant*>& asked) const;

  // Grants by the folder's components joined with '\'
  // (AbsolutePathComponents).
  using Folders = std::unordered_map<std::string, std::vector<RReachGrant>>;
  static constexpr std::size_t kShards = 256;
  // The grants on the folder of that key, or null.
  const std::vector<RReachGrant>* OnFolder(const std::string& key) const;
  // The shard of key, made this reach's own when a copy shares it.
  Folders& OwnShard(const std::string& key);
  template <typename Visit>
  bool AnyFolder(const Visit& visit) const;

  RReachRight right_ = RReachRight::kReadOrList;  // of AddAccount's rules
  std::vector<RReachGrant> everything_;
  // None until the first grant on a folder; a null shard is empty.
  std::vector<std::shared_ptr<Folders>> shards_;
};

// Whether an account with these rules (walked as the security layer walks
// them) has the rights of one rule everywhere below folder, so that P on
// that folder hands on nothing it lacks: the first rule that applies to
// the folder has P, and no earlier rule may decide a place below it (a
// rule on a deeper folder, on names, or with wildcards).
bool DecidesAllBelow(const std::vector<std::string>& rules, std::string_view folder);

// The first count components joined with '\': one key for one folder.
std::string JoinedComponents(const std::vector<std::string>& components, std::size_t count);

// The folder a rule ("path|flags") is on, as AbsolutePathComponents gives
// it; nothing for the rule on everything, a rule on names or with
// wildcards, and text that is no rule.
std::optional<std::vector<std::string>> RuleFolder(std::string_view rule);

// The components of an absolute path, letter case folded: the drive ("c:")
// or the share ("\\host\share") first, then the names, with "." and empty
// names dropped; '/' counts as '\'. Nothing for a path that cannot be
// placed: a relative path, a rooted one without a drive, "C:x", and any
// ".." (or "...": the path layer drops trailing dots, so any of them may
// climb).
std::optional<std::vector<std::string>> AbsolutePathComponents(std::string_view path);
