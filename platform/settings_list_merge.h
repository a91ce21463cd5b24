// The numbered lists of a settings file (server/settings/numbered_lists.h:
// a domain list, a domain's accounts, rules, notes, libraries) as giving the
// service and taking it back merge them.
//
// A server writes such a list again from 1 after every change and a reader
// stops at the first missing number, so a number says nothing about which
// entry it holds. Each list is merged as a three-way text merge merges
// lines: each side's list is aligned with that side's own record of it by
// equal entries (the longest common subsequence, so two rules naming one
// folder stay two entries), the runs each side changed are found, runs of
// the two sides that neither overlap nor touch are both applied, and any
// other pair is asked about. In a list whose entries are named (domains by
// ID, accounts by name) the order says nothing, so only runs that overlap
// meet. An entry's own section (an account's) follows the entry: a change
// there is no change of the entry, but an entry one side removed while the
// other changed its section is asked about, and a section whose entry the
// merged list lacks goes. A record that does not tell a list whole makes
// every difference of that list asked.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/service_handover.h"
#include "server/settings/numbered_lists.h"

namespace plat {
namespace profile_internal {
class ProfileEditor;
}

// The list a key of a section belongs to: "Access7" of [USER=alice|1] is
// entry 7 of her Access list; a number with a leading zero is no entry (no
// reader reaches it).
struct ListKey {
  std::string stem;
  long number = 0;
  const numbered_lists::NumberedList* row = nullptr;
};
std::optional<ListKey> NumberedListKey(std::string_view section, std::string_view key);

// What names an entry, folded: a rule's folder, an IP rule's pattern, an
// account's or group's name, a domain's ID, else the entry whole.
std::string EntryIdentity(std::string_view stem, std::string_view value);
// The digests a record keeps of an entry: its identity's, then its value's.
std::string EntryDigests(std::string_view stem, std::string_view value);
// The digest a record keeps of a list whole: of its entries' EntryDigests
// in order.
std::string ListDigest(const std::vector<std::string>& entryDigests);

// The digest of each list items hold (ListDigest), by folded
// "[section] stem": what a record keeps to tell a list whole.
std::map<std::string, std::string> ListDigests(const std::vector<AdministeredItem>& items);

// The longest common subsequence of a and b as index pairs, in order. Near
// linear where the two mostly agree (common head and tail trimmed, then
// Myers' O(ND)); where they differ in more than a bound of entries, only
// head and tail are matched.
std::vector<std::pair<std::size_t, std::size_t>> CommonEntries(const std::vector<std::uint64_t>& a,
                                                               const std::vector<std::uint64_t>& b);

// One side of a list: what its record says the list held at the last
// install (the digests of each entry, EntryDigests), and what it holds now.
struct ListSide {
  bool recorded = false;  // false: the record does not tell this list whole
  std::vector<std::string> was;
  std::vector<std::string> now;
  // Identities of entries whose own section this side changed.
  std::set<std::string> sectionChanged = {};
};

// A run both sides changed differently: the entries each side put there.
struct EntryMeeting {
  std::vector<std::string> roots, service;
};

struct ListMerge {
  std::string section = {}, stem = {};
  std::vector<std::string> roots = {}, service = {};  // each side's list now
  std::vector<EntryMeeting> meetings = {};
  bool rootsChanged = false, serviceChanged = false;  // since its record
  // A list of a section that follows an entry the merge keeps for one
  // answer only, or for neither: each answer takes its side's list whole,
  // or none.
  bool follows = false;
  // The merged list where what both changed is taken from the service's,
  // and from root's.
  std::vector<std::string> keepService = {}, keepRoots = {};
  const std::vector<std::string>& Merged(bool rootsAnswer) const { return rootsAnswer ? keepRoots : keepService; }
  bool Meets() const { return !meetings.empty(); }
};

ListMerge MergeList(std::string_view stem, const ListSide& roots, const ListSide& service);

// The lists of a settings file's items and what the merge made of each,
// by folded "[section] stem"; items of other kinds untouched.
struct SettingsLists {
  std::map<std::string, ListMerge> lists;
  // Items that are entries of a list (judged with the list, never alone).
  std::set<std::string> entryItems;  // folded item names
  // Sections that follow a list entry: those whose entry the merge keeps
  // for one answer only (their keys follow the answer), and those it keeps
  // for neither (their keys go).
  std::set<std::string> answerSections, goneSections;  // folded section names
};
SettingsLists JudgeLists(const std::vector<AdministeredItem>& roots, const std::vector<AdministeredItem>& service,
                         const HandedOver* handed);

// Root's items with each domain root's side added under an ID the
// service's side added another domain under moved to a new ID, with every
// section that follows it; none where no such ID meets.
std::optional<std::vector<AdministeredItem>> DomainsApart(const std::vector<AdministeredItem>& roots,
                                           const std::vector<AdministeredItem>& service, const HandedOver* handed);

// How reports and questions name a list: "[USER=alice|1] Access list".
std::string ListName(const ListMerge& list);

// Each run of a list both sides changed differently as the question tells
// it, the list called name, values quoted.
std::vector<std::string> ListMeetingTexts(const ListMerge& list, const std::string& name);

// The numbered keys a file's items hold, by list: key and number.
using ListKeys = std::map<std::string, std::vector<std::pair<std::string, long>>>;
ListKeys IndexListKeys(const std::vector<AdministeredItem>& items);

// Writes list as merged for the answer (from 1, no gap) into editor's
// section, deleting the numbered keys of the list that base holds past it.
void WriteList(profile_internal::ProfileEditor& editor, const ListKeys& base, const ListMerge& list,
               bool rootsAnswer);

}  // namespace plat
