#include "platform/settings_list_merge.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/profile_edit.h"
#include "platform/profile_lines.h"

namespace plat {

using profile_internal::Folded;

namespace {

// The lists a server writes again from 1 after each change.
constexpr std::string_view kListStems[] = {"Access", "IPAccess", "User", "Group"};

bool IsAccountList(std::string_view stem) {
  return profile_internal::SameName(stem, "User") || profile_internal::SameName(stem, "Group");
}

std::string Digest(std::string_view text) { return ItemsDigest({AdministeredItem{"", std::string(text)}}); }

}  // namespace

std::optional<ListKey> NumberedListKey(std::string_view key) {
  for (std::string_view stem : kListStems) {
    if (key.size() <= stem.size() || !profile_internal::SameName(key.substr(0, stem.size()), stem)) continue;
    const std::string_view digits = key.substr(stem.size());
    if (digits.size() > 9 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    return ListKey{std::string(stem), std::stol(std::string(digits))};
  }
  return std::nullopt;
}

std::string EntryIdentity(std::string_view stem, std::string_view value) {
  const std::size_t bar = value.find('|');
  // An IP rule is "A|pattern" or "D|pattern": the pattern says which.
  if (profile_internal::SameName(stem, "IPAccess"))
    return Folded(profile_internal::Trim(bar == std::string_view::npos ? value : value.substr(bar + 1)));
  return Folded(profile_internal::Trim(value.substr(0, bar)));
}

std::string EntryDigests(std::string_view stem, std::string_view value) {
  return Digest(EntryIdentity(stem, value)) + Digest(value);
}

namespace {

constexpr std::size_t kDigestSize = 16;

// An entry of one side's list as the merge tells entries apart: its
// identity with the count of earlier entries of the same identity, so
// that two rules for one folder stay two.
struct Keyed {
  std::string key;
  std::string value;  // the value's digest for a recorded entry
};

std::vector<Keyed> KeyedNow(std::string_view stem, const std::vector<std::string>& values) {
  std::vector<Keyed> keyed;
  std::map<std::string, int> seen;
  for (const std::string& value : values) {
    const std::string id = Digest(EntryIdentity(stem, value));
    keyed.push_back({id + "#" + std::to_string(seen[id]++), value});
  }
  return keyed;
}

std::vector<Keyed> KeyedWas(const std::vector<std::string>& digests) {
  std::vector<Keyed> keyed;
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < digests.size(); ++i) {
    if (digests[i].size() != 2 * kDigestSize) {
      // Which entry the record meant is unknown: one no list holds now.
      keyed.push_back({"?" + std::to_string(i), ""});
      continue;
    }
    const std::string id = digests[i].substr(0, kDigestSize);
    keyed.push_back({id + "#" + std::to_string(seen[id]++), digests[i].substr(kDigestSize)});
  }
  return keyed;
}

std::map<std::string, std::size_t> Positions(const std::vector<Keyed>& keyed) {
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < keyed.size(); ++i) at.emplace(keyed[i].key, i);
  return at;
}

// The keys both lists hold, in the order of the first.
std::vector<std::string> Shared(const std::vector<Keyed>& first, const std::map<std::string, std::size_t>& second) {
  std::vector<std::string> keys;
  for (const Keyed& entry : first)
    if (second.count(entry.key) != 0) keys.push_back(entry.key);
  return keys;
}

struct SideView {
  const ListSide& side;
  std::vector<Keyed> now, was;
  std::map<std::string, std::size_t> nowAt, wasAt;
  std::set<std::string> alsoChanged;  // digests of identities

  SideView(std::string_view stem, const ListSide& s) : side(s), now(KeyedNow(stem, s.now)), was(KeyedWas(s.was)) {
    nowAt = Positions(now);
    wasAt = Positions(was);
    for (const std::string& id : s.alsoChanged) alsoChanged.insert(Digest(id));
  }
  const std::string* Value(const std::string& key) const {
    const auto at = nowAt.find(key);
    return at == nowAt.end() ? nullptr : &now[at->second].value;
  }
  bool Changed(const std::string& key) const {
    if (!side.recorded) return true;
    const auto held = nowAt.find(key);
    const auto recorded = wasAt.find(key);
    if ((held == nowAt.end()) != (recorded == wasAt.end())) return true;
    if (held == nowAt.end()) return false;
    return Digest(now[held->second].value) != was[recorded->second].value ||
           alsoChanged.count(key.substr(0, key.find('#'))) != 0;
  }
  // Whether the entries kept since the record stand in another order.
  bool Reordered() const {
    return side.recorded && Shared(now, wasAt) != Shared(was, nowAt);
  }
};

// The entries result holds, in primary's order, each of secondary's
// others after the entry it follows there.
std::vector<std::string> Ordered(const std::map<std::string, std::string>& result, const std::vector<Keyed>& primary,
                                 const std::vector<Keyed>& secondary) {
  std::set<std::string> placed;
  for (const Keyed& entry : primary)
    if (result.count(entry.key) != 0) placed.insert(entry.key);
  // secondary's others by the placed entry they follow ("" for the front).
  std::map<std::string, std::vector<std::string>> after;
  std::string anchor;
  for (const Keyed& entry : secondary) {
    if (result.count(entry.key) == 0) continue;
    if (placed.count(entry.key) != 0)
      anchor = entry.key;
    else
      after[anchor].push_back(entry.key);
  }
  std::vector<std::string> values;
  const auto put = [&](const std::string& key) {
    values.push_back(result.at(key));
    const auto followers = after.find(key);
    if (followers == after.end()) return;
    for (const std::string& follower : followers->second) values.push_back(result.at(follower));
  };
  if (const auto front = after.find(""); front != after.end())
    for (const std::string& key : front->second) values.push_back(result.at(key));
  for (const Keyed& entry : primary)
    if (placed.count(entry.key) != 0) put(entry.key);
  return values;
}

}  // namespace

ListMerge MergeList(std::string_view stem, const ListSide& roots, const ListSide& service) {
  ListMerge merge;
  merge.stem = std::string(stem);
  merge.roots = roots.now;
  merge.service = service.now;
  const SideView r(stem, roots), s(stem, service);
  std::set<std::string> keys;
  for (const SideView* side : {&r, &s}) {
    for (const Keyed& entry : side->now) keys.insert(entry.key);
    for (const Keyed& entry : side->was) keys.insert(entry.key);
  }
  std::map<std::string, std::string> keepService, keepRoots;
  const auto put = [](std::map<std::string, std::string>& result, const std::string& key, const std::string* value) {
    if (value != nullptr) result[key] = *value;
  };
  for (const std::string& key : keys) {
    const std::string* rv = r.Value(key);
    const std::string* sv = s.Value(key);
    const bool rootsChanged = r.Changed(key), serviceChanged = s.Changed(key);
    merge.rootsChanged = merge.rootsChanged || rootsChanged;
    merge.serviceChanged = merge.serviceChanged || serviceChanged;
    const bool same = (rv == nullptr) == (sv == nullptr) && (rv == nullptr || *rv == *sv);
    if (!same && rootsChanged && serviceChanged) {
      merge.meetings.push_back({rv ? std::optional<std::string>(*rv) : std::nullopt,
                                sv ? std::optional<std::string>(*sv) : std::nullopt});
      put(keepService, key, sv);
      put(keepRoots, key, rv);
      continue;
    }
    // Where neither changed it, the service keeps what it kept before.
    const std::string* taken = !same && rootsChanged && !serviceChanged ? rv : sv;
    put(keepService, key, taken);
    put(keepRoots, key, taken);
  }
  const bool rootsMoved = r.Reordered(), serviceMoved = s.Reordered();
  merge.orderMeets = rootsMoved && serviceMoved && Shared(r.now, s.nowAt) != Shared(s.now, r.nowAt);
  // The order of the side that alone reordered, else the service's.
  const bool rootsOrder = rootsMoved && !serviceMoved;
  merge.keepService = rootsOrder ? Ordered(keepService, r.now, s.now) : Ordered(keepService, s.now, r.now);
  merge.keepRoots =
      rootsOrder || merge.orderMeets ? Ordered(keepRoots, r.now, s.now) : Ordered(keepRoots, s.now, r.now);
  return merge;
}

namespace {

std::string FamilyKey(std::string_view section, std::string_view stem) {
  return Folded(section) + "\n" + Folded(stem);
}

struct Family {
  std::string section, stem;  // as a current file writes them
  std::map<long, std::string> roots, service;  // values by number
  std::map<long, const HandedItem*> was;
};

// A list reads from 1 to the first missing or empty number.
template <typename T, typename Get>
std::vector<std::string> Read(const std::map<long, T>& byNumber, Get get) {
  std::vector<std::string> list;
  for (long n = 1;; ++n) {
    const auto at = byNumber.find(n);
    if (at == byNumber.end()) break;
    std::string value = get(at->second);
    if (value.empty()) break;
    list.push_back(std::move(value));
  }
  return list;
}

// "[SECTION] KEY" as the record keys an item, split.
bool SplitRecordName(const std::string& name, std::string* section, std::string* key) {
  const std::size_t close = name.find("] ");
  if (name.empty() || name.front() != '[' || close == std::string::npos) return false;
  *section = name.substr(1, close - 1);
  *key = name.substr(close + 2);
  return true;
}

// A record entry of an older build holds only the digest of the numbered
// key: it names the entry of either side's list whose value at that
// number gives the same digest, if any.
std::string RecordedEntry(const Family& family, long number, const std::string& entry, const std::string& digest,
                          const std::vector<std::string>& candidates) {
  if (!entry.empty() || digest.empty()) return entry;
  const std::string name = "[" + family.section + "] " + family.stem + std::to_string(number);
  const auto matches = [&](const std::string& value) {
    return ItemsDigest({AdministeredItem{name, value}}) == digest;
  };
  // Most entries kept their number; a search of every other entry is
  // bounded, since each try is a digest (an entry not found is one no list
  // holds now).
  for (const auto* side : {&family.roots, &family.service}) {
    const auto at = side->find(number);
    if (at != side->end() && matches(at->second)) return EntryDigests(family.stem, at->second);
  }
  constexpr std::size_t kSearched = 2000;
  if (candidates.size() > kSearched) return {};
  for (const std::string& value : candidates)
    if (matches(value)) return EntryDigests(family.stem, value);
  return {};
}

// The sections whose keys a side changed since the record, folded.
std::set<std::string> ChangedSections(const std::vector<AdministeredItem>& items, const HandedOver& handed,
                                      bool roots) {
  std::set<std::string> changed, held;
  for (const AdministeredItem& item : items) {
    const std::string folded = Folded(item.name);
    held.insert(folded);
    const auto at = handed.items.find(folded);
    const std::string was = at == handed.items.end() ? std::string() : roots ? at->second.roots : at->second.service;
    if (ItemsDigest({item}) != was) changed.insert(Folded(item.section));
  }
  for (const auto& [name, item] : handed.items) {
    std::string section, key;
    if ((roots ? item.roots : item.service).empty() || held.count(name) != 0 || !SplitRecordName(name, &section, &key))
      continue;
    changed.insert(section);
  }
  return changed;
}

// The section of an account a domain's list names: "USER=alice|1" for
// alice in [Domain1]'s User list; empty where the list is none of those.
std::string AccountSection(const Family& family, std::string_view entry) {
  if (!IsAccountList(family.stem) || family.section.size() <= 6 ||
      !profile_internal::SameName(std::string_view(family.section).substr(0, 6), "Domain"))
    return {};
  const std::string_view name = profile_internal::Trim(entry.substr(0, entry.find('|')));
  return (profile_internal::SameName(family.stem, "User") ? "USER=" : "GROUP=") + std::string(name) + "|" +
         family.section.substr(6);
}

}  // namespace

SettingsLists JudgeLists(const std::vector<AdministeredItem>& roots, const std::vector<AdministeredItem>& service,
                         const HandedOver* handed) {
  SettingsLists judged;
  std::map<std::string, Family> families;
  const auto add = [&](const std::vector<AdministeredItem>& items, bool rootsSide) {
    for (const AdministeredItem& item : items) {
      if (item.section.empty()) continue;
      const std::optional<ListKey> key = NumberedListKey(item.key);
      if (!key) continue;
      Family& family = families[FamilyKey(item.section, key->stem)];
      if (family.section.empty()) family = Family{item.section, key->stem, {}, {}, {}};
      (rootsSide ? family.roots : family.service)[key->number] = item.value;
      judged.entryItems.insert(Folded(item.name));
    }
  };
  add(roots, true);
  add(service, false);
  const bool recorded = handed != nullptr && handed->byItem;
  if (recorded) {
    for (const auto& [name, item] : handed->items) {
      std::string section, key;
      if (!SplitRecordName(name, &section, &key)) continue;
      const std::optional<ListKey> listKey = NumberedListKey(key);
      const auto family = families.find(FamilyKey(section, listKey ? listKey->stem : ""));
      if (listKey && family != families.end()) family->second.was[listKey->number] = &item;
    }
  }
  std::set<std::string> rootsSections, serviceSections;
  if (recorded) {
    rootsSections = ChangedSections(roots, *handed, true);
    serviceSections = ChangedSections(service, *handed, false);
  }
  std::map<std::string, ListMerge> merged;
  for (auto& [folded, family] : families) {
    const auto same = [](const std::string& value) { return value; };
    ListSide r{recorded, {}, Read(family.roots, same)};
    ListSide s{recorded, {}, Read(family.service, same)};
    if (r.now == s.now && !IsAccountList(family.stem)) {
      // Nothing to merge (a store of many accounts has many such lists);
      // kept only in case its account goes.
      ListMerge untouched{.section = family.section, .stem = family.stem, .roots = r.now, .service = s.now};
      untouched.keepService = untouched.keepRoots = s.now;
      merged.emplace(folded, std::move(untouched));
      continue;
    }
    std::vector<std::string> candidates = r.now;
    candidates.insert(candidates.end(), s.now.begin(), s.now.end());
    r.was = Read(family.was, [&](const HandedItem* item) { return item->roots; });
    s.was = Read(family.was, [&](const HandedItem* item) { return item->service; });
    for (std::size_t i = 0; i < r.was.size(); ++i) {
      const HandedItem& item = *family.was.at(static_cast<long>(i + 1));
      r.was[i] = RecordedEntry(family, static_cast<long>(i + 1), item.rootsEntry, item.roots, candidates);
    }
    for (std::size_t i = 0; i < s.was.size(); ++i) {
      const HandedItem& item = *family.was.at(static_cast<long>(i + 1));
      s.was[i] = RecordedEntry(family, static_cast<long>(i + 1), item.serviceEntry, item.service, candidates);
    }
    for (auto [side, sections] : {std::pair{&r, &rootsSections}, std::pair{&s, &serviceSections}}) {
      for (const std::string& entry : side->now) {
        const std::string section = AccountSection(family, entry);
        if (!section.empty() && sections->count(Folded(section)) != 0)
          side->alsoChanged.insert(EntryIdentity(family.stem, entry));
      }
    }
    ListMerge merge = MergeList(family.stem, r, s);
    merge.section = family.section;
    // An account the merge keeps for one answer only has its section as
    // that answer's side holds it; one it keeps for neither, none.
    const std::string& stem = family.stem;  // clang before 16 captures no structured binding
    const auto identities = [&stem](const std::vector<std::string>& list) {
      std::set<std::string> ids;
      for (const std::string& entry : list) ids.insert(EntryIdentity(stem, entry));
      return ids;
    };
    const std::set<std::string> inKeepService = identities(merge.keepService);
    const std::set<std::string> inKeepRoots = identities(merge.keepRoots);
    for (const auto* list : {&merge.roots, &merge.service}) {
      for (const std::string& entry : *list) {
        const std::string section = AccountSection(family, entry);
        if (section.empty()) continue;
        const std::string id = EntryIdentity(family.stem, entry);
        const bool keptService = inKeepService.count(id) != 0, keptRoots = inKeepRoots.count(id) != 0;
        if (keptService != keptRoots) judged.answerSections.insert(Folded(section));
        if (!keptService && !keptRoots) judged.goneSections.insert(Folded(section));
      }
    }
    merged.emplace(folded, std::move(merge));
  }
  // The lists of an account's section go with its entry.
  for (auto& [folded, merge] : merged) {
    const std::string section = Folded(merge.section);
    const bool gone = judged.goneSections.count(section) != 0;
    if (gone || judged.answerSections.count(section) != 0) {
      merge.meetings.clear();
      merge.orderMeets = false;
      merge.follows = true;
      merge.keepService = gone ? std::vector<std::string>() : merge.service;
      merge.keepRoots = gone ? std::vector<std::string>() : merge.roots;
    }
    if (merge.roots != merge.service || merge.Meets() || (gone && !merge.service.empty()))
      judged.lists.emplace(folded, std::move(merge));
  }
  return judged;
}

std::vector<std::string> ListMeetingTexts(const ListMerge& list, const std::string& name) {
  std::vector<std::string> texts;
  const auto shown = [](const std::optional<std::string>& value) {
    return value ? QuotedValue(*value) : std::string("(removed)");
  };
  for (const EntryMeeting& meeting : list.meetings) {
    std::string text = BothValuesText(name, shown(meeting.roots), shown(meeting.service));
    // An account one side removed may live on there under a new name (a
    // rename is a removal and an addition): what was added stays either
    // way, so the answer that keeps the other side's entry keeps the
    // account twice.
    if (list.stem == "User" && meeting.roots.has_value() != meeting.service.has_value()) {
      const std::string& kept = meeting.roots ? *meeting.roots : *meeting.service;
      text += std::string("; where ") + (meeting.roots ? "the service's" : "root's") +
              " renamed it, its new name stays either way, and " + (meeting.roots ? "No" : "Yes") + " keeps " +
              QuotedValue(kept.substr(0, kept.find('|'))) + " too: one account under two names, with one password";
    }
    texts.push_back(std::move(text));
  }
  if (list.orderMeets) {
    const auto order = [](const std::vector<std::string>& entries) {
      constexpr std::size_t kShown = 6;  // one line of a box
      std::vector<std::string> quoted;
      for (const std::string& entry : entries) quoted.push_back(QuotedValue(entry));
      return "the order " + NameList(quoted, kShown);
    };
    texts.push_back(BothValuesText(name, order(list.roots), order(list.service)));
  }
  return texts;
}

std::string ListName(const ListMerge& list) { return "[" + list.section + "] " + list.stem + " list"; }

ListKeys IndexListKeys(const std::vector<AdministeredItem>& items) {
  ListKeys index;
  for (const AdministeredItem& item : items) {
    const std::optional<ListKey> key = item.section.empty() ? std::nullopt : NumberedListKey(item.key);
    if (key) index[FamilyKey(item.section, key->stem)].emplace_back(item.key, key->number);
  }
  return index;
}

void WriteList(profile_internal::ProfileEditor& editor, const ListKeys& base, const ListMerge& list,
               bool rootsAnswer) {
  const std::vector<std::string>& entries = list.Merged(rootsAnswer);
  for (std::size_t i = 0; i < entries.size(); ++i)
    editor.SetKey(list.section, list.stem + std::to_string(i + 1), entries[i]);
  // Every numbered key of the list past the merged one goes, also one
  // past a gap, which a later entry would otherwise bring back.
  const auto held = base.find(FamilyKey(list.section, list.stem));
  if (held == base.end()) return;
  for (const auto& [key, number] : held->second)
    if (number > static_cast<long>(entries.size())) editor.DeleteKey(list.section, key);
}

}  // namespace plat
