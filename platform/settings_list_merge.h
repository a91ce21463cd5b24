// The numbered lists of a settings file (an account's Access1..N and
// IPAccess1..N, a domain's User1..N and Group1..N) as giving the service
// and taking it back merge them.
//
// A server writes such a list again from 1 after every change and a reader
// stops at the first missing number, so a number says nothing about which
// entry it holds. Each side's change of a list is judged entry by entry
// against that side's own record of the list (a rule by its folder, an IP
// rule by its pattern, an account by its name): an entry one side alone
// added, removed or changed is taken from it; an entry both changed
// differently, or an order both changed differently, is asked; the list is
// written again from 1, without a gap. An account's entry counts as
// changed where its side changed the account's section too, so that an
// account deleted on one side and changed on the other is asked about, and
// an account the merged list lacks keeps no section.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/service_handover.h"

namespace plat {
namespace profile_internal {
class ProfileEditor;
}

// The list a key belongs to: "Access7" is entry 7 of the Access list; a
// number with a leading zero is no entry (no reader reaches it).
struct ListKey {
  std::string stem;
  long number = 0;
};
std::optional<ListKey> NumberedListKey(std::string_view key);

// What makes two entries the same entry, folded: a rule's folder, an IP
// rule's pattern, an account's or group's name.
std::string EntryIdentity(std::string_view stem, std::string_view value);
// The digests a record keeps of an entry: its identity's, then its value's.
std::string EntryDigests(std::string_view stem, std::string_view value);

// One side of a list: what its record says the list held at the last
// install (the digests of each entry, EntryDigests; "" where the record
// does not tell), and what it holds now.
struct ListSide {
  bool recorded = false;  // false: no record, every entry counts as changed
  std::vector<std::string> was;
  std::vector<std::string> now;
  // Identities of entries this side changed beyond their value (an
  // account's section).
  std::set<std::string> alsoChanged = {};
};

// One entry both sides changed differently: each side's value, none
// where that side removed it.
struct EntryMeeting {
  std::optional<std::string> roots;
  std::optional<std::string> service;
};

struct ListMerge {
  std::string section = {}, stem = {};
  std::vector<std::string> roots = {}, service = {};  // each side's list now
  std::vector<EntryMeeting> meetings = {};
  // Both sides put the entries they share in another order, differently.
  bool orderMeets = false;
  bool rootsChanged = false, serviceChanged = false;
  // A list of an account's section that goes with the account's entry in
  // its domain's list: each answer takes its side's list whole, or none
  // where the merged domain list drops the account.
  bool follows = false;
  // The merged list where what both changed is taken from the service's,
  // and from root's.
  std::vector<std::string> keepService = {}, keepRoots = {};
  const std::vector<std::string>& Merged(bool rootsAnswer) const { return rootsAnswer ? keepRoots : keepService; }
  bool Meets() const { return orderMeets || !meetings.empty(); }
};

ListMerge MergeList(std::string_view stem, const ListSide& roots, const ListSide& service);

// The lists of a settings file's items and what the merge made of each,
// by folded "[section] stem"; items of other kinds untouched.
struct SettingsLists {
  std::map<std::string, ListMerge> lists;
  // Items that are entries of a list (judged with the list, never alone).
  std::set<std::string> entryItems;  // folded item names
  // Sections of accounts that follow their list entry: those whose entry
  // the merge keeps for one answer only (their keys follow the answer),
  // and those it keeps for neither (their keys go).
  std::set<std::string> answerSections, goneSections;  // folded section names
};
SettingsLists JudgeLists(const std::vector<AdministeredItem>& roots, const std::vector<AdministeredItem>& service,
                         const HandedOver* handed);

// How reports and questions name a list: "[USER=alice|1] Access list".
std::string ListName(const ListMerge& list);

// Each entry of a list change both sides changed differently as the
// question tells it, the list called name, values quoted.
std::vector<std::string> ListMeetingTexts(const ListMerge& list, const std::string& name);

// The numbered keys a file's items hold, by list: key and number.
using ListKeys = std::map<std::string, std::vector<std::pair<std::string, long>>>;
ListKeys IndexListKeys(const std::vector<AdministeredItem>& items);

// Writes list as merged for the answer (from 1, no gap) into editor's
// section, deleting the numbered keys of the list that base holds past it.
void WriteList(profile_internal::ProfileEditor& editor, const ListKeys& base, const ListMerge& list,
               bool rootsAnswer);

}  // namespace plat
