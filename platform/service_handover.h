// What an administrator set in the server's files, as giving the service
// and taking it back compare them.
//
// Root's files beside the program meet the service's in its state folder
// when the service is given again after a take-back. What differs there is
// judged on what an administrator set: a settings file by its keys (the
// server's own bookkeeping, such as the process ID it writes at each
// start, left out), a drive table by its entries, a log never (a log is
// kept, not chosen), any other file by its bytes. Each install keeps, in a
// record of root's, a digest of each item the service was given and of
// each in root's file that went aside (and comes back at the take-back),
// so that which side changed which item since is known rather than
// guessed from time stamps.
//
//   std::vector<AdministeredItem> a = AdministeredItems(kind, rootsText, bookkeeping);
//   std::vector<AdministeredItem> b = AdministeredItems(kind, servicesText, bookkeeping);
//   for (const ItemChange& c : JudgeItems(a, b, &record[name]))
//     ... c.changed: take root's, keep the service's, or ask
//   MergedText(kind, servicesText, itemsFromRoots)
//
// Pure functions; any thread.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

enum class StateFileKind {
  kSettings,    // compared by keys
  kDriveTable,  // compared by entries
  kLog,         // never compared
  kWhole,       // compared by bytes
};

// A [GLOBAL]-style section and key the server writes for itself.
using SettingKey = std::pair<std::string, std::string>;

// One thing an administrator set: what it is called (a settings key as
// "[Section] Key", a drive entry, or the file as a whole, "") and its
// value; section and key say where it is written ("", and the drive's or
// share's name for a drive entry). Names match without regard to case, as
// the settings reader's do.
struct AdministeredItem {
  std::string name;
  std::string value;
  std::string section = {};
  std::string key = {};
};

// What an administrator set in a file's text, sorted by name; for a
// settings file the first value of each key, the bookkeeping keys left
// out. Empty for a log.
std::vector<AdministeredItem> AdministeredItems(StateFileKind kind, std::string_view text,
                                                const std::vector<SettingKey>& bookkeeping);

// A digest of the items: equal items, equal digest.
std::string ItemsDigest(const std::vector<AdministeredItem>& items);

// The record of the last install: for each of the server's files, by
// name, what each item was on each side then (the service was given, root's
// file went aside), as a digest of its value, "" where that side had none.
// A record of an older build holds one digest per file instead (byItem
// false): which side changed which item is then unknown.
struct HandedItem {
  std::string service = {};
  std::string roots = {};
  // An entry of a numbered list: the digests of what it is and holds,
  // wherever the list numbers it (EntryDigests); "" for other items and
  // in the records of older builds.
  std::string serviceEntry = {};
  std::string rootsEntry = {};
  bool operator==(const HandedItem&) const = default;
};
struct HandedOver {
  bool byItem = false;
  std::string service = {};  // of the whole file, older records only
  std::string roots = {};
  std::map<std::string, HandedItem> items = {};  // by folded name
  // Each numbered list whole (ListDigest) by folded "[section] stem",
  // service and roots; a list not named was empty on both sides. Records
  // of older builds tell no list whole (listsTold false).
  bool listsTold = false;
  std::map<std::string, HandedItem> lists = {};
  bool operator==(const HandedOver&) const = default;
};
using HandoverRecord = std::map<std::string, HandedOver>;
HandedOver HandedItems(const std::vector<AdministeredItem>& service, const std::vector<AdministeredItem>& roots);
std::string HandoverRecordText(const HandoverRecord& record);
// Lines it cannot read are skipped: a file judged without its record is
// asked about, never taken in silence.
HandoverRecord ParseHandoverRecord(std::string_view text);

// Which side changed an item whose values differ, since the last install.
// Where neither did (the service kept its own then), the service keeps it.
// A numbered list both changed without meeting is merged from both.
enum class ChangedSide { kNeither, kService, kRoots, kBoth, kMerged };
struct ListMerge;
struct ItemChange {
  std::string name;  // control bytes written as \x1b
  ChangedSide changed = ChangedSide::kBoth;
  std::optional<AdministeredItem> roots = {};  // none where that side has no such item
  std::optional<AdministeredItem> service = {};
  // A numbered list, judged by its entries (settings_list_merge.h); its
  // items hold each side's list, one entry a line.
  std::shared_ptr<const ListMerge> list = {};
  // A key of an account's section that goes with the account's list
  // entry: kBoth where the answer decides the entry, kRoots (root's side
  // holding none) where the merged list drops the account. Told with the
  // list, never by name.
  bool follows = false;
};

// The items that differ between root's file and the service's, sorted,
// each with the side that changed it since handed; without a record, or
// with an older one that does not tell items apart, both count as changed
// (unless neither file changed at all). A numbered list is one item,
// judged by its entries.
std::vector<ItemChange> JudgeItems(const std::vector<AdministeredItem>& roots,
                                   const std::vector<AdministeredItem>& service, const HandedOver* handed);

// base (the service's file) with each of the items given set to root's
// value, or removed where root's has none, and each list given written as
// merged for the answer (rootsAnswer: what both changed is root's); every
// other line as it was. Settings files and drive tables only.
std::string MergedText(StateFileKind kind, std::string_view base, const std::vector<ItemChange>& fromRoots,
                       bool rootsAnswer = false);

// Whether an install that answers rootsAnswer writes change into the
// service's file, and whether it then holds root's value of it.
bool TakesFromRoots(const ItemChange& change, bool rootsAnswer);
bool WholeFromRoots(const ItemChange& change, bool rootsAnswer);

// A value as root's terminal and VeltoAdmin's box show it: "(not set)"
// where that side has none, "(not shown)" for a key named in secretKeys
// (matched without regard to case) and for a file as a whole, otherwise
// the value quoted as QuotedValue quotes it.
std::string ShownValue(const std::optional<AdministeredItem>& item, const std::vector<std::string>& secretKeys);

// A value as a question quotes it, control bytes written out, a long value
// cut.
std::string QuotedValue(std::string_view value);

// The texts that name what both sides changed differently in change, as
// BothValuesText gives them: one for an item, one for each entry of a list.
std::vector<std::string> BothChangedTexts(const ItemChange& change, const std::vector<std::string>& secretKeys);

// names joined by separator, at most shown of them, then "and N more".
std::string NameList(const std::vector<std::string>& names, std::size_t shown, std::string_view separator = ", ");

// An item both sides changed as the question names it, with the two
// values as ShownValue gives them: "[GLOBAL] Port is \"2121\" in root's,
// \"21\" in the service's"; "... (values not shown)" where neither may be shown.
std::string BothValuesText(const std::string& name, const std::string& roots, const std::string& service);

// A name for an earlier copy of path that says when it was put aside:
// path + "." + tag + "-" + the UTC time as 20261217T024800Z, with "-2",
// "-3", ... where taken() says the name is in use.
std::string DatedName(const std::string& path, const std::string& tag, std::time_t when,
                      const std::function<bool(const std::string&)>& taken);

}  // namespace plat
