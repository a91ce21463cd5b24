/*
 * Compares root's copy of a state file with the service's, judges which side changed what since
 * the last install, and writes the merged text. AdministeredItems turns each text into named
 * items; JudgeItems pairs the two sides by folded name and labels every difference using the
 * digests of a HandoverRecord; MergedText applies the chosen changes to a base text. HandedItems
 * makes the digests, and HandoverRecordText and ParseHandoverRecord carry them to the next
 * install, so folding, digest and record format must keep agreeing between builds. Nothing here
 * touches the disk or keeps state between calls.
 */
#include "platform/service_handover.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "platform/profile_edit.h"
#include "platform/profile_lines.h"
#include "platform/settings_list_merge.h"

namespace plat {
namespace {

using profile_internal::Folded;
using profile_internal::Kind;
using profile_internal::ParseLine;
using profile_internal::SplitLines;
using profile_internal::Trim;

// Items by folded name; the first of a name wins, as the reader takes it.
using ItemMap = std::map<std::string, AdministeredItem>;

// The result is in order of folded name, not of lines in the file. ItemsDigest hashes items in
// sequence, so this order is what makes a file with its keys merely rearranged give the same
// digest. The map is taken by value so that its items can be moved out.
std::vector<AdministeredItem> Sorted(ItemMap items) {
  std::vector<AdministeredItem> sorted;
  sorted.reserve(items.size());
  for (auto& [folded, item] : items) sorted.push_back(std::move(item));
  return sorted;
}

// Keys before the first section header get an empty section and are named "[] Key". Since a
// repeated name keeps its first value, Port=1 followed by Port=2 in section Net gives one item
// "[Net] Port" with the value 1.
std::vector<AdministeredItem> SettingsItems(std::string_view text, const std::vector<SettingKey>& bookkeeping) {
  ItemMap items;
  std::string section;
  for (const profile_internal::Line& line : SplitLines(text)) {
    const profile_internal::ParsedLine parsed = ParseLine(line.text);
    if (parsed.kind == Kind::kSection) {
      section = std::string(parsed.name);
      continue;
    }
    if (parsed.kind != Kind::kKey) continue;
    // Section and key must both match: a key that shares only its name with a bookkeeping key
    // still counts as the administrator's.
    const bool kept = std::none_of(bookkeeping.begin(), bookkeeping.end(), [&](const SettingKey& key) {
      return profile_internal::SameName(key.first, section) && profile_internal::SameName(key.second, parsed.name);
    });
    if (!kept) continue;
    const std::string name = "[" + section + "] " + std::string(parsed.name);
    items.try_emplace(Folded(name),
                      AdministeredItem{name, std::string(parsed.value), section, std::string(parsed.name)});
  }
  return Sorted(std::move(items));
}

// A one-character left side is a drive, anything longer a share: "C=/srv/c" gives the name "drive
// C:", the key "C" and the value "/srv/c". The key keeps the bare left side because DrivesMerged
// finds and rewrites lines by it. An entry without "=" is all name, with an empty value.
std::vector<AdministeredItem> DriveItems(std::string_view text) {
  ItemMap items;
  for (const profile_internal::Line& line : SplitLines(text)) {
    const std::string_view entry = Trim(line.text);
    if (entry.empty() || entry.front() == '#') continue;
    const std::size_t equals = entry.find('=');
    const std::string_view left = Trim(entry.substr(0, equals));
    // Named as an administrator reads them: "drive C:", "share \\host\pub".
    const std::string name = (left.size() == 1 ? "drive " : "share ") + std::string(left) + (left.size() == 1 ? ":" : "");
    const std::string value(equals == std::string_view::npos ? std::string_view() : Trim(entry.substr(equals + 1)));
    items.try_emplace(Folded(name), AdministeredItem{name, value, "", std::string(left)});
  }
  return Sorted(std::move(items));
}

}  // namespace

// A log yields no items, so two logs have nothing to differ in. A whole file is one item with an
// empty name and its full text as the value; later code recognises it by that empty name.
std::vector<AdministeredItem> AdministeredItems(StateFileKind kind, std::string_view text,
                                                const std::vector<SettingKey>& bookkeeping) {
  switch (kind) {
    case StateFileKind::kSettings: return SettingsItems(text, bookkeeping);
    case StateFileKind::kDriveTable: return DriveItems(text);
    case StateFileKind::kLog: return {};
    case StateFileKind::kWhole: break;
  }
  return {AdministeredItem{"", std::string(text)}};
}

namespace {

// Control bytes as \x1b; with backslashes, a backslash doubled, so that
// the text reads back as it was.
std::string WrittenOut(std::string_view text, bool backslashes) {
  // The loop reads unsigned chars so that bytes from 0x80 up, such as those of UTF-8 letters, are
  // not negative and taken for control bytes; they pass through unchanged.
  std::string out;
  for (unsigned char c : text) {
    if (backslashes && c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      // Four characters and the terminating zero: c is at most 0x7f here, so it always takes
      // exactly two hex digits.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The service's files are its account's: a name in them reaches root's
// terminal and VeltoAdmin's box only with its control bytes written out.
std::string Printable(std::string_view name) { return WrittenOut(name, false); }

}  // namespace

// Names are folded but values are hashed as they stand, so respelling a name within the folding is
// no change while any byte of a value is. The result is 16 hex digits even for an empty list,
// which keeps "no items" apart from the empty string that stands for "no digest".
std::string ItemsDigest(const std::vector<AdministeredItem>& items) {
  // FNV-1a, 64 bits: it tells whether a side changed, it guards nothing.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto add = [&hash](std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ULL;
    }
    hash ^= 0xff;  // ends the field: "ab"+"c" is not "a"+"bc"
    hash *= 1099511628211ULL;
  };
  for (const AdministeredItem& item : items) {
    add(Folded(item.name));
    add(item.value);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

namespace {

// A name in the record: one field of a tab-separated line.
std::string Escaped(std::string_view name) { return WrittenOut(name, true); }

// Undoes Escaped: "a\x09b" becomes a, tab, b. A backslash that starts neither a doubled backslash
// nor \x with two hex digits gives nullopt, and the parser then drops that line instead of
// recording a name nobody had.
std::optional<std::string> Unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
    } else if (i + 1 < field.size() && field[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (i + 3 < field.size() && field[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(field[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(field[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(field.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// An absent item gives an empty string, an item with an empty value a real digest. JudgeItems
// relies on the difference to see that a key was added or removed, not just edited.
std::string ValueDigest(const AdministeredItem* item) { return item == nullptr ? std::string() : ItemsDigest({*item}); }

// Keeps a column visible when there is no digest; ParseHandoverRecord turns "-" back into an empty
// string. ItemsDigest writes hex digits only, so its results cannot be mistaken for it.
std::string Field(const std::string& digest) { return digest.empty() ? "-" : digest; }

// Marks a file recorded item by item, also when neither side had an item:
// no item is named "*".
constexpr std::string_view kByItem = "*";
// Marks, in the line of kByItem, a record that tells each list whole, and
// names the lines that do.
constexpr std::string_view kListsTold = "lists";
// Stands in the second field, after the file name, so its "#" does not make the parser skip the
// line as a comment.
constexpr std::string_view kList = "#list";

}  // namespace

namespace {

// What a list entry is and holds, wherever its list numbers it.
std::string EntryOf(const AdministeredItem& item) {
  // Drive entries and whole files carry no section, so they are never looked up as list entries.
  const std::optional<ListKey> key = item.section.empty() ? std::nullopt : NumberedListKey(item.section, item.key);
  return key ? EntryDigests(key->stem, item.value) : std::string();
}

}  // namespace

// Records the union of both sides: an item only one side has gets an empty digest for the other.
// Both loops reach the same entry through the folded name, whichever side creates it first.
HandedOver HandedItems(const std::vector<AdministeredItem>& service, const std::vector<AdministeredItem>& roots) {
  HandedOver handed;
  handed.byItem = true;
  for (const AdministeredItem& item : service) {
    HandedItem& handedItem = handed.items[Folded(item.name)];
    handedItem.service = ValueDigest(&item);
    handedItem.serviceEntry = EntryOf(item);
  }
  for (const AdministeredItem& item : roots) {
    HandedItem& handedItem = handed.items[Folded(item.name)];
    handedItem.roots = ValueDigest(&item);
    handedItem.rootsEntry = EntryOf(item);
  }
  handed.listsTold = true;
  const std::map<std::string, std::string> serviceLists = ListDigests(service), rootsLists = ListDigests(roots);
  for (const auto* side : {&serviceLists, &rootsLists}) {
    for (const auto& named : *side) {
      const std::string& name = named.first;
      // A list only one side has is recorded for the other as the digest of an empty list, not as
      // an empty string: the record then says that the side had no entries. A name found on both
      // sides is written twice with the same pair.
      const auto told = [&name](const std::map<std::string, std::string>& lists) {
        const auto at = lists.find(name);
        return at == lists.end() ? ListDigest({}) : at->second;
      };
      handed.lists[name] = {told(serviceLists), told(rootsLists)};
    }
  }
  return handed;
}

// The parser tells lines apart by their number of fields: three for a file judged as a whole, four
// for the by-item marker line, five for a list, four or six for an item, the last two being its
// entry digests. Escaped writes a tab inside an item or list name as \x09, so such a name cannot
// shift the count. A new kind of line needs a count or marker of its own.
std::string HandoverRecordText(const HandoverRecord& record) {
  std::string text =
      "# What the service was given at its last install, and root's file set aside then: for each file, digests\n"
      "# of each item an administrator set. Written by the install; tells which side changed which item when the\n"
      "# service is given again.\n";
  for (const auto& [name, handed] : record) {
    if (!handed.byItem) {
      text += name + "\t" + Field(handed.service) + "\t" + Field(handed.roots) + "\n";
      continue;
    }
    // The lists first, with their count: a record cut short tells no list
    // whole, whichever lines it lost.
    text += name + "\t" + std::string(kByItem) + "\t" + std::string(handed.listsTold ? kListsTold : "-") + "\t" +
            (handed.listsTold ? std::to_string(handed.lists.size()) : "-") + "\n";
    for (const auto& [list, digests] : handed.lists)
      text += name + "\t" + std::string(kList) + "\t" + Escaped(list) + "\t" + Field(digests.service) + "\t" +
              Field(digests.roots) + "\n";
    for (const auto& [item, digests] : handed.items) {
      text += name + "\t" + Escaped(item) + "\t" + Field(digests.service) + "\t" + Field(digests.roots);
      if (!digests.serviceEntry.empty() || !digests.rootsEntry.empty())
        text += "\t" + Field(digests.serviceEntry) + "\t" + Field(digests.rootsEntry);
      text += "\n";
    }
  }
  return text;
}

// Accepts every line shape HandoverRecordText writes and passes over lines with another number of
// fields or a name that cannot be unescaped. Names are folded again on reading so that they match
// the keys JudgeItems looks up; of two lines for one name the last counts.
HandoverRecord ParseHandoverRecord(std::string_view text) {
  HandoverRecord record;
  std::map<std::string, std::string> listCounts;  // by file, as its line of kByItem says
  const auto field = [](std::string_view value) { return value == "-" ? std::string() : std::string(value); };
  for (const profile_internal::Line& line : SplitLines(text)) {
    if (line.text.empty() || line.text.front() == '#') continue;
    std::vector<std::string_view> fields;
    // Empty fields are kept: two tabs in a row still delimit a field, so the count that selects
    // the line's kind stays true.
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.text.find('\t', start);
      fields.push_back(line.text.substr(start, tab == std::string_view::npos ? tab : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() == 3) {  // an older build's: one digest per file
      HandedOver& handed = record[std::string(fields[0])];
      // Item lines outrank a whole-file line for the same file in either order: here the later
      // whole-file line is ignored, and once byItem is set JudgeItems no longer reads the
      // whole-file digests.
      if (!handed.byItem) {
        handed.service = field(fields[1]);
        handed.roots = field(fields[2]);
      }
    } else if (fields.size() == 5 && fields[1] == kList) {
      const std::optional<std::string> name = Unescaped(fields[2]);
      if (name) record[std::string(fields[0])].lists[Folded(*name)] = {field(fields[3]), field(fields[4])};
    } else if (fields.size() == 4 || fields.size() == 6) {
      HandedOver& handed = record[std::string(fields[0])];
      handed.byItem = true;
      if (fields[1] == kByItem) {
        if (fields[2] == kListsTold) {
          handed.listsTold = true;
          listCounts[std::string(fields[0])] = std::string(fields[3]);
        }
        continue;
      }
      const std::optional<std::string> name = Unescaped(fields[1]);
      if (!name) continue;
      HandedItem& item = handed.items[Folded(*name)];
      // Sets the two value digests and clears the entry digests, which a line of four fields does
      // not have.
      item = {field(fields[2]), field(fields[3])};
      if (fields.size() == 6) {
        item.serviceEntry = field(fields[4]);
        item.rootsEntry = field(fields[5]);
      }
    }
  }
  // The lists are trusted only when as many were read as the marker line announced: with "3"
  // announced and two read, listsTold is taken back while the single items stay usable. The count
  // is compared as text, so a damaged field simply fails to match instead of having to parse as a
  // number.
  for (auto& [file, handed] : record) {
    const auto count = listCounts.find(file);
    if (handed.listsTold && (count == listCounts.end() || count->second != std::to_string(handed.lists.size())))
      handed.listsTold = false;
  }
  return record;
}

// Returns only what differs, or what a merged list forces, ordered by folded name. Without a
// by-item record an ordinary difference is kBoth, unless an older record shows both files
// unchanged. Numbered list entries are left to JudgeLists and come back as one change per list.
std::vector<ItemChange> JudgeItems(const std::vector<AdministeredItem>& rootsItems,
                                   const std::vector<AdministeredItem>& service, const HandedOver* handed) {
  // Two domains the sides added under one ID are both kept: root's moves.
  const std::optional<std::vector<AdministeredItem>> apart = DomainsApart(rootsItems, service, handed);
  // The map below keeps pointers into this vector and into service, so apart has to live as long
  // as the map does.
  const std::vector<AdministeredItem>& roots = apart ? *apart : rootsItems;
  // Root's item is first, the service's second. One of them may be null, never both, since an
  // entry is made only for an item that exists.
  std::map<std::string, std::pair<const AdministeredItem*, const AdministeredItem*>> both;
  for (const AdministeredItem& item : roots) both[Folded(item.name)].first = &item;
  for (const AdministeredItem& item : service) both[Folded(item.name)].second = &item;
  // An older record tells only whether a file changed: where neither did,
  // the service keeps what it was given; else every item that differs asks.
  const bool unchangedFiles = handed != nullptr && !handed->byItem && ItemsDigest(roots) == handed->roots &&
                              ItemsDigest(service) == handed->service;
  const SettingsLists lists = JudgeLists(roots, service, handed);
  std::vector<ItemChange> changes;
  for (const auto& [folded, pair] : both) {
    const auto [left, right] = pair;
    // This item is an entry of a numbered list and is reported with its list below; reporting it
    // here too would apply it twice.
    if (lists.entryItems.count(folded) != 0) continue;
    const std::string section = Folded((left != nullptr ? left : right)->section);
    // An account the merged lists drop keeps nothing of its section.
    const bool gone = lists.goneSections.count(section) != 0;
    // In a dropped section equal values are no reason to skip: the key still has to be deleted
    // from the service's text. Only a key the service lacks needs nothing there.
    if (gone ? right == nullptr : left != nullptr && right != nullptr && left->value == right->value) continue;
    ItemChange change;
    change.name = Printable((left != nullptr ? left : right)->name);
    if (left != nullptr) change.roots = *left;
    if (right != nullptr) change.service = *right;
    if (handed == nullptr || !handed->byItem) {
      change.changed = unchangedFiles ? ChangedSide::kNeither : ChangedSide::kBoth;
    } else {
      const auto found = handed->items.find(folded);
      // An item the record does not know had no value on either side, so both recorded digests are
      // empty. For example, if both were handed A and root's is now B while the service's is still
      // A, only root's digest differs: kRoots. If the two already differed when recorded and
      // neither moved since, the result is kNeither.
      const HandedItem was = found == handed->items.end() ? HandedItem{} : found->second;
      const bool rootsChanged = ValueDigest(left) != was.roots;
      const bool serviceChanged = ValueDigest(right) != was.service;
      change.changed = rootsChanged && serviceChanged ? ChangedSide::kBoth
                       : rootsChanged                 ? ChangedSide::kRoots
                       : serviceChanged               ? ChangedSide::kService
                                                      : ChangedSide::kNeither;
    }
    // Overrides the digests' verdict. Taking root's side with no root's item is how a deletion is
    // expressed: MergedText finds only the service's item and deletes its key.
    if (gone) {
      change.changed = ChangedSide::kRoots;
      change.roots.reset();
      change.follows = true;
    } else if (lists.answerSections.count(section) != 0) {
      // Every differing key of such a section is put to the answer, whatever its own digests say,
      // so TakesFromRoots picks the same side for all of them and the section is not mixed from
      // two.
      change.changed = ChangedSide::kBoth;
      change.follows = true;
    }
    changes.push_back(std::move(change));
  }
  for (const auto& named : lists.lists) {
    const ListMerge& merge = named.second;
    // Gives a list the shape of an ordinary item, its entries joined by line breaks, with the stem
    // as key.
    const auto item = [&merge](const std::vector<std::string>& entries) {
      std::string joined;
      for (const std::string& entry : entries) joined += (joined.empty() ? "" : "\n") + entry;
      return AdministeredItem{ListName(merge), joined, merge.section, merge.stem};
    };
    // The merge is copied into shared ownership because the change is returned while lists ends
    // with this function.
    ItemChange change{.name = Printable(ListName(merge)), .roots = item(merge.roots), .service = item(merge.service),
                      .list = std::make_shared<const ListMerge>(merge), .follows = merge.follows};
    // The order of these tests matters. A list that follows another is asked about only where its
    // two outcomes differ. Meets comes before the changed flags, so kMerged is reached only when
    // both sides changed the list without meeting and both changes can be kept.
    change.changed = unchangedFiles                     ? ChangedSide::kNeither
                     : merge.follows                    ? (merge.keepService == merge.keepRoots ? ChangedSide::kRoots
                                                                                                 : ChangedSide::kBoth)
                     : merge.Meets()                    ? ChangedSide::kBoth
                     : merge.rootsChanged && merge.serviceChanged ? ChangedSide::kMerged
                     : merge.rootsChanged                         ? ChangedSide::kRoots
                     : merge.serviceChanged                       ? ChangedSide::kService
                                                                  : ChangedSide::kNeither;
    changes.push_back(std::move(change));
  }
  // Sorts the lists in among the single items. Being stable, it leaves an item ahead of a list
  // with an equal folded name.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ItemChange& a, const ItemChange& b) { return Folded(a.name) < Folded(b.name); });
  return changes;
}

namespace {

// A list as an install writes it: what neither side changed since (a
// record of an older build that tells no entry apart) stays the service's.
const std::vector<std::string>& Written(const ItemChange& change, bool rootsAnswer) {
  return change.changed == ChangedSide::kNeither ? change.list->service : change.list->Merged(rootsAnswer);
}

}  // namespace

// Tells whether the service's text has to change. A list is judged by its outcome, not its label:
// if what would be written equals the service's entries, nothing is taken. For other items kBoth
// depends on the answer, while kService and kNeither always leave the service's value.
bool TakesFromRoots(const ItemChange& change, bool rootsAnswer) {
  if (change.list) return Written(change, rootsAnswer) != change.list->service;
  return change.changed == ChangedSide::kRoots || (change.changed == ChangedSide::kBoth && rootsAnswer);
}

// Differs from TakesFromRoots only for lists. With a, b in the service's, a, c in root's and a, b,
// c written, the list takes from root's but is not wholly root's.
bool WholeFromRoots(const ItemChange& change, bool rootsAnswer) {
  if (change.list) return Written(change, rootsAnswer) == change.list->roots;
  return TakesFromRoots(change, rootsAnswer);
}

namespace {

// The drive table's lines with root's entries in place of the service's;
// an entry root's lacks goes, one the service's lacks is added at the end.
std::string DrivesMerged(std::string_view base, const std::vector<ItemChange>& fromRoots) {
  // Keyed by the folded left side, "C" rather than "drive C:", because that is what the lines of
  // the table can be compared by.
  std::map<std::string, const ItemChange*> wanted;
  for (const ItemChange& change : fromRoots) {
    const std::optional<AdministeredItem>& either = change.roots ? change.roots : change.service;
    if (either) wanted[Folded(either->key)] = &change;
  }
  const std::vector<profile_internal::Line> lines = SplitLines(base);
  // Starts with whatever precedes the first line, so those bytes survive the rewrite.
  std::string text(base.substr(0, lines.empty() ? base.size() : lines.front().start));
  std::string lineEnd = "\n";
  for (const profile_internal::Line& line : lines) {
    const std::string_view end = base.substr(line.start + line.text.size(), line.next - line.start - line.text.size());
    // Remembers the file's latest line ending, so that added entries end as the existing lines do.
    if (!end.empty()) lineEnd = end;
    const std::string_view entry = Trim(line.text);
    const auto found = entry.empty() || entry.front() == '#'
                           ? wanted.end()
                           : wanted.find(Folded(Trim(entry.substr(0, entry.find('=')))));
    // Comments, blank lines and entries not asked for are copied byte for byte.
    if (found == wanted.end()) {
      text += line.text;
      text += end;
      continue;
    }
    // When root's has no such entry nothing is written, which removes the line.
    if (const std::optional<AdministeredItem>& roots = found->second->roots)
      text += roots->key + "=" + roots->value + std::string(end.empty() ? std::string_view(lineEnd) : end);
    // What stays in wanted after the loop is exactly what had no line in the base and has to be
    // appended.
    wanted.erase(found);
  }
  for (const auto& [folded, change] : wanted) {
    if (!change->roots) continue;
    // The last line may lack its ending; without this the new entry would run on from it. "C=/a"
    // plus D then gives "C=/a", a line end and "D=/b".
    if (!text.empty() && text.back() != '\n') text += lineEnd;
    text += change->roots->key + "=" + change->roots->value + lineEnd;
  }
  return text;
}

}  // namespace

// Applies every change it is given without looking at its label, so the caller must pass only
// those to be taken from root's. Any kind but the drive table is edited as sections and keys.
// rootsAnswer matters only to lists, whose merged entries depend on it.
std::string MergedText(StateFileKind kind, std::string_view base, const std::vector<ItemChange>& fromRoots,
                       bool rootsAnswer) {
  if (kind == StateFileKind::kDriveTable) return DrivesMerged(base, fromRoots);
  profile_internal::ProfileEditor editor(base);
  std::set<std::string> accounts;  // sections of accounts whose keys went
  std::optional<ListKeys> listKeys;  // made once, for the first list
  for (const ItemChange& change : fromRoots) {
    if (change.list) {
      if (!listKeys) listKeys = IndexListKeys(AdministeredItems(kind, base, {}));
      WriteList(editor, *listKeys, *change.list, rootsAnswer);
      if (change.list->follows) accounts.insert(change.list->section);
    } else if (change.roots) {
      // Root's value wins whenever there is one. Only a change without it reaches the deletion
      // below, so a key absent from root's is removed.
      editor.SetKey(change.roots->section, change.roots->key, change.roots->value);
    } else if (change.service) {
      editor.DeleteKey(change.service->section, change.service->key);
      if (change.follows) accounts.insert(change.service->section);
    }
  }
  std::string text = editor.Text();
  // An account's section left without a key goes with its header.
  for (const AdministeredItem& item : AdministeredItems(kind, text, {})) accounts.erase(item.section);
  // Which sections ended up empty is known only from the finished text, hence the second reading
  // and the second editor. A section that still holds any key was struck from the set just above
  // and keeps its header.
  if (accounts.empty()) return text;
  profile_internal::ProfileEditor emptied(text);
  for (const std::string& section : accounts) emptied.DeleteSection(section);
  return emptied.Text();
}

namespace {

// BothValuesText recognises hidden values by this exact text. A real value that reads the same
// cannot be confused with it, as QuotedValue puts it in quotes.
constexpr std::string_view kNotShown = "(not shown)";

}  // namespace

// The short form is used only when both values are hidden. If a hidden key is set on one side
// alone, the long form still tells "(not set)" from "(not shown)".
std::string BothValuesText(const std::string& name, const std::string& roots, const std::string& service) {
  const std::string named = name.empty() ? "the file as a whole" : name;
  if (roots == kNotShown && service == kNotShown) return named + " (values not shown)";
  return named + " is " + roots + " in root's, " + service + " in the service's";
}

// An item without a name is a whole file, whose text may contain any of the secret keys, so it is
// hidden as well. Secret keys are matched by key name alone, in whatever section they stand.
std::string ShownValue(const std::optional<AdministeredItem>& item, const std::vector<std::string>& secretKeys) {
  if (!item) return "(not set)";
  const bool secret = item->name.empty() ||
                      std::any_of(secretKeys.begin(), secretKeys.end(),
                                  [&](const std::string& key) { return profile_internal::SameName(key, item->key); });
  if (secret) return std::string(kNotShown);
  return QuotedValue(item->value);
}

std::string QuotedValue(std::string_view value) {
  // One line of a box: a longer value is cut where it is still told apart;
  // the quotes show where an empty value or one with blanks begins and ends.
  constexpr std::size_t kShown = 80;
  // The cut counts bytes of the raw value, before control bytes are written out, so the shown text
  // can be longer than 80. A value of exactly 80 bytes is shown whole; one of 81 ends in dots.
  return "\"" + Printable(value.substr(0, kShown)) + (value.size() > kShown ? "...\"" : "\"");
}

std::vector<std::string> BothChangedTexts(const ItemChange& change, const std::vector<std::string>& secretKeys) {
  if (change.list) return ListMeetingTexts(*change.list, change.name);
  return {BothValuesText(change.name, ShownValue(change.roots, secretKeys), ShownValue(change.service, secretKeys))};
}

// Joins at most shown names and counts the rest: a, b, c with two shown and ", " between them
// reads "a, b and 1 more". An empty list gives an empty text.
std::string NameList(const std::vector<std::string>& names, std::size_t shown, std::string_view separator) {
  std::string text;
  std::size_t listed = 0;
  for (const std::string& name : names) {
    if (listed == shown) break;
    if (listed++ != 0) text += separator;
    text += name;
  }
  if (names.size() > listed) text += " and " + std::to_string(names.size() - listed) + " more";
  return text;
}

// Builds path.tag-stamp with the time in UTC, then tries "-2", "-3" and so on until taken says no;
// taken must do so eventually or the loop does not end. If the time cannot be converted the stamp
// stays empty and the numbering alone keeps names apart. The name is only looked up, not reserved.
std::string DatedName(const std::string& path, const std::string& tag, std::time_t when,
                      const std::function<bool(const std::string&)>& taken) {
  std::tm utc{};
  char stamp[32] = "";
  if (gmtime_r(&when, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path + "." + tag + "-" + stamp;
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

}  // namespace plat
