#include "platform/settings_list_merge.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/profile_edit.h"
#include "platform/profile_lines.h"

namespace plat {

using profile_internal::Folded;
namespace nl = numbered_lists;

namespace {

std::string Digest(std::string_view text) { return ItemsDigest({AdministeredItem{"", std::string(text)}}); }

const nl::NumberedList* RowOfStem(std::string_view stem) {
  for (const nl::NumberedList& row : nl::kNumberedLists)
    if (profile_internal::SameName(row.stem, stem)) return &row;
  return nullptr;
}

// Field n of a '|'-separated value; the value whole where it has fewer.
std::string_view FieldOf(std::string_view value, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t bar = value.find('|', start);
    if (bar == std::string_view::npos) return value;
    start = bar + 1;
  }
  return value.substr(start, value.find('|', start) - start);
}

// An entry's identity as it is written (for a section's name).
std::string_view IdentityText(const nl::NumberedList* row, std::string_view value) {
  return profile_internal::Trim(row == nullptr || row->identity == nl::kWhole ? value : FieldOf(value, row->identity));
}

std::string FamilyKey(std::string_view section, std::string_view stem) {
  return Folded("[" + std::string(section) + "] " + std::string(stem));
}

// The section an entry of a list in section is followed by; "" for none.
std::string FollowingSection(const nl::NumberedList& row, std::string_view section, std::string_view value) {
  if (row.follows.empty()) return {};
  const std::optional<nl::SectionParts> parts = nl::MatchSection(row.section, section);
  if (!parts) return {};
  const std::string identity(IdentityText(&row, value));
  return nl::SectionName(row.follows, identity, parts->domain.empty() ? identity : parts->domain);
}

constexpr std::size_t kDigestSize = 16;

// A digest as a number; none where the text is not one.
std::optional<std::uint64_t> DigestNumber(std::string_view hex) {
  if (hex.size() != kDigestSize ||
      !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::strtoull(std::string(hex).c_str(), nullptr, 16);
}

std::uint64_t ValueNumber(std::string_view value) { return *DigestNumber(Digest(value)); }

}  // namespace

std::optional<ListKey> NumberedListKey(std::string_view section, std::string_view key) {
  for (const nl::NumberedList& row : nl::kNumberedLists) {
    const std::string_view stem = row.stem;
    if (key.size() <= stem.size() || !profile_internal::SameName(key.substr(0, stem.size()), stem)) continue;
    const std::string_view digits = key.substr(stem.size());
    if (digits.size() > 9 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    if (!nl::MatchSection(row.section, section)) continue;
    return ListKey{std::string(stem), std::stol(std::string(digits)), &row};
  }
  return std::nullopt;
}

std::string EntryIdentity(std::string_view stem, std::string_view value) {
  return Folded(IdentityText(RowOfStem(stem), value));
}

std::string EntryDigests(std::string_view stem, std::string_view value) {
  return Digest(EntryIdentity(stem, value)) + Digest(value);
}

std::string ListDigest(const std::vector<std::string>& entryDigests) {
  std::vector<AdministeredItem> entries;
  entries.reserve(entryDigests.size());
  for (const std::string& digest : entryDigests) entries.push_back({"", digest});
  return ItemsDigest(entries);
}

namespace {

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

struct Family {
  std::string section, stem;  // as a current file writes them
  const nl::NumberedList* row = nullptr;
  std::map<long, std::string> roots, service;  // values by number
  std::map<long, const HandedItem*> was;
};

// The lists items hold, by FamilyKey; also notes each list item's folded
// name in entryItems where given.
void AddFamilies(std::map<std::string, Family>& families, const std::vector<AdministeredItem>& items, bool rootsSide,
                 std::set<std::string>* entryItems) {
  for (const AdministeredItem& item : items) {
    if (item.section.empty()) continue;
    const std::optional<ListKey> key = NumberedListKey(item.section, item.key);
    if (!key) continue;
    Family& family = families[FamilyKey(item.section, key->stem)];
    if (family.row == nullptr) family = Family{item.section, key->stem, key->row, {}, {}, {}};
    (rootsSide ? family.roots : family.service)[key->number] = item.value;
    if (entryItems != nullptr) entryItems->insert(Folded(item.name));
  }
}

}  // namespace

std::map<std::string, std::string> ListDigests(const std::vector<AdministeredItem>& items) {
  std::map<std::string, Family> families;
  AddFamilies(families, items, true, nullptr);
  std::map<std::string, std::string> digests;
  for (const auto& [key, family] : families) {
    std::vector<std::string> entries = Read(family.roots, [](const std::string& value) { return value; });
    for (std::string& entry : entries) entry = EntryDigests(family.stem, entry);
    digests.emplace(key, ListDigest(entries));
  }
  return digests;
}

std::vector<std::pair<std::size_t, std::size_t>> CommonEntries(const std::vector<std::uint64_t>& a,
                                                               const std::vector<std::uint64_t>& b) {
  std::vector<std::pair<std::size_t, std::size_t>> common;
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) {
    common.emplace_back(head, head);
    ++head;
  }
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const long n = static_cast<long>(a.size() - head - tail), m = static_cast<long>(b.size() - head - tail);
  // Myers' greedy walk over the middle, keeping each round's frontier
  // (2d+1 numbers) to walk back: memory grows with the square of the
  // edits, so past a bound of edits the middle is left unmatched, which
  // only makes a change look larger (and so asked rather than taken).
  constexpr long kMostEdits = 2000;
  const auto at = [&](long x, long y) { return a[head + static_cast<std::size_t>(x)] == b[head + static_cast<std::size_t>(y)]; };
  std::vector<std::vector<long>> rounds;
  long found = -1;
  for (long d = 0; d <= std::min(n + m, kMostEdits) && found < 0; ++d) {
    std::vector<long> v(static_cast<std::size_t>(2 * d + 1));
    const std::vector<long>* prev = d == 0 ? nullptr : &rounds.back();
    const auto prevAt = [&](long k) { return (*prev)[static_cast<std::size_t>(k + d - 1)]; };
    for (long k = -d; k <= d; k += 2) {
      long x = d == 0 ? 0 : (k == -d || (k != d && prevAt(k - 1) < prevAt(k + 1))) ? prevAt(k + 1) : prevAt(k - 1) + 1;
      long y = x - k;
      while (x < n && y < m && at(x, y)) {
        ++x;
        ++y;
      }
      v[static_cast<std::size_t>(k + d)] = x;
      if (x >= n && y >= m) found = d;
    }
    rounds.push_back(std::move(v));
  }
  std::vector<std::pair<std::size_t, std::size_t>> middle;
  if (found >= 0) {
    long x = n, y = m;
    for (long d = found; d >= 0; --d) {
      const long k = x - y;
      long startX = 0, startY = 0;
      if (d > 0) {
        const std::vector<long>& prev = rounds[static_cast<std::size_t>(d - 1)];
        const auto prevAt = [&](long kk) { return prev[static_cast<std::size_t>(kk + d - 1)]; };
        const bool down = k == -d || (k != d && prevAt(k - 1) < prevAt(k + 1));
        const long prevK = down ? k + 1 : k - 1;
        const long prevX = prevAt(prevK), prevY = prevX - prevK;
        startX = down ? prevX : prevX + 1;
        startY = down ? prevY + 1 : prevY;
        while (x > startX && y > startY) middle.emplace_back(static_cast<std::size_t>(--x), static_cast<std::size_t>(--y));
        x = prevX;
        y = prevY;
      } else {
        while (x > 0 && y > 0) middle.emplace_back(static_cast<std::size_t>(--x), static_cast<std::size_t>(--y));
      }
    }
  }
  for (auto it = middle.rbegin(); it != middle.rend(); ++it) common.emplace_back(head + it->first, head + it->second);
  for (std::size_t i = tail; i > 0; --i) common.emplace_back(a.size() - i, b.size() - i);
  return common;
}

namespace {

// An entry of the two records aligned into one: its value's digest, and
// which side's record holds it.
struct BaseEntry {
  std::uint64_t digest = 0;
  bool roots = false, service = false;
};

enum Side { kRootsSide = 0, kServiceSide = 1, kBothSides = 2 };

// A run of the base a side replaced by entries of its list now.
struct Hunk {
  std::size_t start = 0, end = 0;     // of the base
  std::vector<std::size_t> values;    // indices into the side's list now
  int side = kRootsSide;
  // Holds an entry whose own section the side changed: it meets only a
  // change of the other side that drops the entry.
  bool claim = false;
  std::string identity = {};
};

// The records aligned: the service's with what root's record alone held
// placed where it stood.
std::vector<BaseEntry> Base(const std::vector<std::uint64_t>& roots, const std::vector<std::uint64_t>& service) {
  std::vector<BaseEntry> base;
  std::size_t r = 0, s = 0;
  const auto upTo = [&](std::size_t rEnd, std::size_t sEnd) {
    for (; s < sEnd; ++s) base.push_back({service[s], false, true});
    for (; r < rEnd; ++r) base.push_back({roots[r], true, false});
  };
  for (const auto& [i, j] : CommonEntries(roots, service)) {
    upTo(i, j);
    base.push_back({roots[i], true, true});
    r = i + 1;
    s = j + 1;
  }
  upTo(roots.size(), service.size());
  return base;
}

struct SideList {
  const ListSide& side;
  std::vector<std::uint64_t> now;
  std::vector<std::string> identities;  // of now's entries, folded
  std::vector<std::optional<std::size_t>> heldAt;  // base index -> now index
};

// The runs of the base a side changed: aligned with the base, an entry of
// its record it no longer holds is removed, one it holds that its record
// lacked is its own, an entry of the other record alone it says nothing
// of.
std::vector<Hunk> SideHunks(const std::vector<BaseEntry>& base, SideList& list, int side) {
  const auto known = [&](std::size_t u) { return side == kRootsSide ? base[u].roots : base[u].service; };
  std::vector<std::uint64_t> digests;
  digests.reserve(base.size());
  for (const BaseEntry& entry : base) digests.push_back(entry.digest);
  std::vector<Hunk> hunks;
  std::size_t pu = 0, pj = 0;
  const auto gap = [&](std::size_t ue, std::size_t je) {
    std::vector<std::size_t> added;
    for (std::size_t j = pj; j < je; ++j) added.push_back(j);
    bool placed = false;
    for (std::size_t u = pu; u < ue;) {
      if (!known(u)) {
        ++u;
        continue;
      }
      const std::size_t start = u;
      while (u < ue && known(u)) ++u;
      hunks.push_back({start, u, placed ? std::vector<std::size_t>() : added, side});
      placed = true;
    }
    if (!placed && !added.empty()) hunks.push_back({pu, pu, added, side});
  };
  list.heldAt.assign(base.size(), std::nullopt);
  for (const auto& [u, j] : CommonEntries(digests, list.now)) {
    gap(u, j);
    list.heldAt[u] = j;
    if (!known(u))
      hunks.push_back({u, u + 1, {j}, side});
    else if (list.side.sectionChanged.count(list.identities[j]) != 0)
      hunks.push_back({u, u + 1, {j}, side, true, list.identities[j]});
    pu = u + 1;
    pj = j + 1;
  }
  gap(base.size(), list.now.size());
  return hunks;
}

// Where equal hunks sort: insertions before replacements, the service's
// before root's.
int Rank(const Hunk& h) { return h.side == kServiceSide ? 0 : h.side == kBothSides ? 1 : 2; }

struct Out {
  const std::string* value;
  int origin;  // a Side, or kBothSides for the base
};

struct Merger {
  const std::vector<BaseEntry>& base;
  const SideList& roots;
  const SideList& service;

  const std::vector<std::string>& ValuesOf(const Hunk& h) const {
    return h.side == kServiceSide ? service.side.now : roots.side.now;
  }
  // The base from..to with hunks (sorted, none overlapping) in place.
  std::vector<Out> Apply(const std::vector<const Hunk*>& hunks, std::size_t from, std::size_t to) const {
    std::vector<Out> out;
    std::size_t p = from;
    const auto baseUpTo = [&](std::size_t end) {
      for (; p < end; ++p) {
        // What the service's record lacks stays out unless a side took it
        // up; its text is the list's that still holds it.
        if (!base[p].service) continue;
        if (service.heldAt[p])
          out.push_back({&service.side.now[*service.heldAt[p]], kBothSides});
        else if (roots.heldAt[p])
          out.push_back({&roots.side.now[*roots.heldAt[p]], kBothSides});
      }
    };
    for (const Hunk* h : hunks) {
      baseUpTo(h->start);
      for (std::size_t j : h->values) out.push_back({&ValuesOf(*h)[j], h->side});
      p = std::max(p, h->end);
    }
    baseUpTo(to);
    return out;
  }
};

std::vector<std::string> Values(const std::vector<Out>& out) {
  std::vector<std::string> values;
  values.reserve(out.size());
  for (const Out& o : out) values.push_back(*o.value);
  return values;
}

bool SameHunk(const Hunk& a, const SideList& aList, const Hunk& b, const SideList& bList) {
  if (a.start != b.start || a.end != b.end || a.values.size() != b.values.size() || a.claim || b.claim) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i)
    if (aList.side.now[a.values[i]] != bList.side.now[b.values[i]]) return false;
  return true;
}

SideList Listed(std::string_view stem, const ListSide& side) {
  SideList list{side, {}, {}, {}};
  list.now.reserve(side.now.size());
  for (const std::string& value : side.now) {
    list.now.push_back(ValueNumber(value));
    list.identities.push_back(EntryIdentity(stem, value));
  }
  return list;
}

// A record whose every entry names a value.
std::optional<std::vector<std::uint64_t>> RecordDigests(const ListSide& side) {
  if (!side.recorded) return std::nullopt;
  std::vector<std::uint64_t> digests;
  digests.reserve(side.was.size());
  for (const std::string& entry : side.was) {
    const std::optional<std::uint64_t> value =
        entry.size() == 2 * kDigestSize ? DigestNumber(std::string_view(entry).substr(kDigestSize)) : std::nullopt;
    if (!value) return std::nullopt;
    digests.push_back(*value);
  }
  return digests;
}

// Without a record that tells the list, every run the two lists differ
// in is asked about.
void MergeUnrecorded(ListMerge& merge, const SideList& roots, const SideList& service) {
  std::size_t r = 0, s = 0;
  const auto run = [&](std::size_t rEnd, std::size_t sEnd) {
    if (r == rEnd && s == sEnd) return;
    EntryMeeting meeting;
    meeting.roots.assign(roots.side.now.begin() + static_cast<long>(r), roots.side.now.begin() + static_cast<long>(rEnd));
    meeting.service.assign(service.side.now.begin() + static_cast<long>(s),
                           service.side.now.begin() + static_cast<long>(sEnd));
    merge.meetings.push_back(std::move(meeting));
  };
  for (const auto& [i, j] : CommonEntries(roots.now, service.now)) {
    run(i, j);
    r = i + 1;
    s = j + 1;
  }
  run(roots.now.size(), service.now.size());
  merge.rootsChanged = merge.serviceChanged = !merge.meetings.empty();
  merge.keepService = service.side.now;
  merge.keepRoots = roots.side.now;
}

}  // namespace

ListMerge MergeList(std::string_view stem, const ListSide& roots, const ListSide& service) {
  ListMerge merge;
  merge.stem = std::string(stem);
  merge.roots = roots.now;
  merge.service = service.now;
  const nl::NumberedList* row = RowOfStem(stem);
  const bool ordered = row == nullptr || row->ordered;
  SideList r = Listed(stem, roots), s = Listed(stem, service);
  const std::optional<std::vector<std::uint64_t>> rootsWas = RecordDigests(roots), serviceWas = RecordDigests(service);
  if (!rootsWas || !serviceWas) {
    MergeUnrecorded(merge, r, s);
    return merge;
  }
  const std::vector<BaseEntry> base = Base(*rootsWas, *serviceWas);
  std::vector<Hunk> hunks = SideHunks(base, r, kRootsSide);
  std::vector<Hunk> serviceHunks = SideHunks(base, s, kServiceSide);
  // A change both made alike is one change.
  const std::size_t rootsCount = hunks.size();
  std::size_t next = 0;
  for (Hunk& h : serviceHunks) {
    while (next < rootsCount && std::make_pair(hunks[next].start, hunks[next].end) < std::make_pair(h.start, h.end))
      ++next;
    if (next < rootsCount && SameHunk(hunks[next], r, h, s)) {
      hunks[next].side = kBothSides;
      continue;
    }
    hunks.push_back(std::move(h));
  }
  std::stable_sort(hunks.begin(), hunks.end(), [](const Hunk& a, const Hunk& b) {
    return std::make_tuple(a.start, a.end, Rank(a)) < std::make_tuple(b.start, b.end, Rank(b));
  });
  for (const Hunk& h : hunks) {
    if (h.claim) continue;
    merge.rootsChanged = merge.rootsChanged || h.side != kServiceSide;
    merge.serviceChanged = merge.serviceChanged || h.side != kRootsSide;
  }
  const Merger merger{base, r, s};
  std::vector<const Hunk*> keepService, keepRoots;
  for (std::size_t i = 0; i < hunks.size();) {
    // A cluster: hunks that overlap, or touch where the order decides.
    std::size_t j = i + 1;
    std::size_t end = hunks[i].end;
    while (j < hunks.size() && (hunks[j].start < end || (ordered && hunks[j].start <= end))) {
      end = std::max(end, hunks[j].end);
      ++j;
    }
    std::vector<const Hunk*> cluster;
    for (std::size_t k = i; k < j; ++k) {
      const Hunk& h = hunks[k];
      // A claim stands only against a change of the other side that drops
      // the entry; alone, or beside the other side's claim, it is none.
      const bool kept =
          !h.claim || std::any_of(hunks.begin() + static_cast<long>(i), hunks.begin() + static_cast<long>(j),
                                  [&](const Hunk& o) {
                                    if (o.side == h.side || o.claim || o.end <= h.start || o.start >= h.end)
                                      return false;
                                    const SideList& other = o.side == kServiceSide ? s : r;
                                    return std::none_of(o.values.begin(), o.values.end(), [&](std::size_t v) {
                                      return other.identities[v] == h.identity;
                                    });
                                  });
      if (kept) cluster.push_back(&h);
    }
    const auto has = [&](int side) {
      return std::any_of(cluster.begin(), cluster.end(), [&](const Hunk* h) { return h->side == side; });
    };
    if (!(has(kRootsSide) && has(kServiceSide))) {
      keepService.insert(keepService.end(), cluster.begin(), cluster.end());
      keepRoots.insert(keepRoots.end(), cluster.begin(), cluster.end());
    } else {
      std::vector<const Hunk*> rootsOnes, serviceOnes;
      for (const Hunk* h : cluster) {
        if (h->side != kServiceSide) rootsOnes.push_back(h);
        if (h->side != kRootsSide) serviceOnes.push_back(h);
      }
      const std::size_t from = hunks[i].start;
      merge.meetings.push_back(
          {Values(merger.Apply(rootsOnes, from, end)), Values(merger.Apply(serviceOnes, from, end))});
      keepService.insert(keepService.end(), serviceOnes.begin(), serviceOnes.end());
      keepRoots.insert(keepRoots.end(), rootsOnes.begin(), rootsOnes.end());
    }
    i = j;
  }
  std::vector<Out> forService = merger.Apply(keepService, 0, base.size());
  std::vector<Out> forRoots = merger.Apply(keepRoots, 0, base.size());
  // Entries named alike that the two sides added or changed apart (one
  // account each side made under one name) are one entry: asked about.
  if (row != nullptr && row->identity != nl::kWhole && !ordered) {
    std::map<std::string, EntryMeeting> named;
    for (const Out& o : forService) {
      EntryMeeting& meeting = named[EntryIdentity(stem, *o.value)];
      (o.origin == kRootsSide ? meeting.roots : meeting.service).push_back(*o.value);
    }
    for (auto& [identity, meeting] : named) {
      if (meeting.roots.empty() || meeting.service.empty()) continue;
      const std::string& id = identity;  // clang before 16 captures no structured binding
      const auto of = [&](int origin) {
        return [&, origin](const Out& o) { return o.origin == origin && EntryIdentity(stem, *o.value) == id; };
      };
      std::erase_if(forService, of(kRootsSide));
      std::erase_if(forRoots, [&](const Out& o) { return o.origin != kRootsSide && EntryIdentity(stem, *o.value) == id; });
      if (meeting.roots != meeting.service) merge.meetings.push_back(std::move(meeting));
    }
  }
  merge.keepService = Values(forService);
  merge.keepRoots = Values(forRoots);
  return merge;
}

namespace {

// "[SECTION] KEY" as the record keys an item, split.
bool SplitRecordName(const std::string& name, std::string* section, std::string* key) {
  const std::size_t close = name.find("] ");
  if (name.empty() || name.front() != '[' || close == std::string::npos) return false;
  *section = name.substr(1, close - 1);
  *key = name.substr(close + 2);
  return true;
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
    changed.insert(Folded(section));
  }
  return changed;
}

// What one side's record says a list held, where it tells it whole: every
// entry there, each with its digests, the whole as the record's digest of
// the list says.
std::optional<std::vector<std::string>> RecordedList(const Family& family, const HandedOver& handed, bool roots) {
  if (!handed.listsTold) return std::nullopt;
  std::vector<std::string> was =
      Read(family.was, [roots](const HandedItem* item) { return roots ? item->rootsEntry : item->serviceEntry; });
  const auto told = handed.lists.find(FamilyKey(family.section, family.stem));
  const std::string digest = told == handed.lists.end() ? ListDigest({}) : roots ? told->second.roots : told->second.service;
  if (ListDigest(was) != digest) return std::nullopt;
  return was;
}

}  // namespace

SettingsLists JudgeLists(const std::vector<AdministeredItem>& roots, const std::vector<AdministeredItem>& service,
                         const HandedOver* handed) {
  SettingsLists judged;
  std::map<std::string, Family> families;
  AddFamilies(families, roots, true, &judged.entryItems);
  AddFamilies(families, service, false, &judged.entryItems);
  const bool recorded = handed != nullptr && handed->byItem;
  std::set<std::string> rootsSections, serviceSections;
  if (recorded) {
    for (const auto& [name, item] : handed->items) {
      std::string section, key;
      if (!SplitRecordName(name, &section, &key)) continue;
      const std::optional<ListKey> listKey = NumberedListKey(section, key);
      if (!listKey) continue;
      const auto family = families.find(FamilyKey(section, listKey->stem));
      if (family != families.end()) family->second.was[listKey->number] = &item;
    }
    rootsSections = ChangedSections(roots, *handed, true);
    serviceSections = ChangedSections(service, *handed, false);
  }
  std::map<std::string, ListMerge> merged;
  std::map<std::string, const nl::NumberedList*> rows;
  for (auto& [folded, family] : families) {
    const auto same = [](const std::string& value) { return value; };
    ListSide r{false, {}, Read(family.roots, same)};
    ListSide s{false, {}, Read(family.service, same)};
    rows.emplace(folded, family.row);
    if (r.now == s.now) {
      // Nothing to merge (a store of many accounts has many such lists):
      // a list entries follow is kept in case the section it lies in goes,
      // any other looked at again only then.
      if (family.row->follows.empty()) continue;
      ListMerge untouched{.section = family.section, .stem = family.stem, .roots = r.now, .service = s.now};
      untouched.keepService = untouched.keepRoots = s.now;
      merged.emplace(folded, std::move(untouched));
      continue;
    }
    if (recorded) {
      std::optional<std::vector<std::string>> rootsWas = RecordedList(family, *handed, true);
      std::optional<std::vector<std::string>> serviceWas = RecordedList(family, *handed, false);
      if (rootsWas && serviceWas) {
        r.recorded = s.recorded = true;
        r.was = std::move(*rootsWas);
        s.was = std::move(*serviceWas);
      }
    }
    for (auto [side, sections] : {std::pair{&r, &rootsSections}, std::pair{&s, &serviceSections}}) {
      for (const std::string& entry : side->now) {
        const std::string section = FollowingSection(*family.row, family.section, entry);
        if (!section.empty() && sections->count(Folded(section)) != 0)
          side->sectionChanged.insert(EntryIdentity(family.stem, entry));
      }
    }
    ListMerge merge = MergeList(family.stem, r, s);
    merge.section = family.section;
    merged.emplace(folded, std::move(merge));
  }
  // A section goes with the entry it follows, and so every section that
  // follows an entry of a list in it (a domain's accounts): one pass for
  // each step.
  constexpr int kSteps = 3;  // a domain, its account lists, their sections
  for (int step = 0; step < kSteps; ++step) {
    for (auto& [folded, merge] : merged) {
      const std::string section = Folded(merge.section);
      const bool gone = judged.goneSections.count(section) != 0;
      if (!merge.follows && (gone || judged.answerSections.count(section) != 0)) {
        merge.meetings.clear();
        merge.follows = true;
        merge.keepService = gone ? std::vector<std::string>() : merge.service;
        merge.keepRoots = gone ? std::vector<std::string>() : merge.roots;
      }
      const nl::NumberedList& row = *rows.at(folded);
      if (row.follows.empty() ||
          (merge.roots == merge.service && merge.keepService == merge.service && merge.keepRoots == merge.service))
        continue;
      const std::string& stem = merge.stem;  // clang before 16 captures no structured binding
      const auto identities = [&stem](const std::vector<std::string>& list) {
        std::set<std::string> ids;
        for (const std::string& entry : list) ids.insert(EntryIdentity(stem, entry));
        return ids;
      };
      const std::set<std::string> inKeepService = identities(merge.keepService);
      const std::set<std::string> inKeepRoots = identities(merge.keepRoots);
      for (const auto* list : {&merge.roots, &merge.service}) {
        for (const std::string& entry : *list) {
          const std::string following = Folded(FollowingSection(row, merge.section, entry));
          if (following.empty()) continue;
          const std::string id = EntryIdentity(stem, entry);
          const bool keptService = inKeepService.count(id) != 0, keptRoots = inKeepRoots.count(id) != 0;
          if (keptService != keptRoots) judged.answerSections.insert(following);
          if (!keptService && !keptRoots) judged.goneSections.insert(following);
        }
      }
    }
  }
  // The untouched lists of sections that go, or follow the answer.
  for (const auto& [folded, family] : families) {
    const std::string section = Folded(family.section);
    const bool gone = judged.goneSections.count(section) != 0;
    if (merged.count(folded) != 0 || (!gone && judged.answerSections.count(section) == 0)) continue;
    const auto same = [](const std::string& value) { return value; };
    ListMerge follows{.section = family.section, .stem = family.stem, .roots = Read(family.roots, same),
                      .service = Read(family.service, same), .follows = true};
    if (!gone) {
      follows.keepService = follows.service;
      follows.keepRoots = follows.roots;
    }
    merged.emplace(folded, std::move(follows));
  }
  for (auto& [folded, merge] : merged) {
    const bool gone = judged.goneSections.count(Folded(merge.section)) != 0;
    if (merge.roots != merge.service || merge.Meets() || (gone && !merge.service.empty()))
      judged.lists.emplace(folded, std::move(merge));
  }
  return judged;
}

namespace {

// The largest domain ID a section's name holds (nine digits).
constexpr long kMostId = 999999999;

const nl::NumberedList& DomainRow() {
  for (const nl::NumberedList& row : nl::kNumberedLists)
    if (row.follows == nl::kDomainSection) return row;
  std::abort();  // the rows name the domain list
}

// The value with its field n set to text.
std::string WithField(std::string_view value, int n, std::string_view text) {
  std::string out;
  int field = 0;
  std::size_t start = 0;
  for (;; ++field) {
    const std::size_t bar = value.find('|', start);
    const std::string_view part = value.substr(start, bar == std::string_view::npos ? bar : bar - start);
    out += field == n ? text : part;
    if (bar == std::string_view::npos) break;
    out += '|';
    start = bar + 1;
  }
  return out;
}

}  // namespace

std::optional<std::vector<AdministeredItem>> DomainsApart(const std::vector<AdministeredItem>& roots,
                                                          const std::vector<AdministeredItem>& service,
                                                          const HandedOver* handed) {
  if (handed == nullptr || !handed->byItem) return std::nullopt;
  const nl::NumberedList& row = DomainRow();
  // The IDs root's record held, as digests.
  std::set<std::string> rootsHad;
  for (const auto& [name, item] : handed->items) {
    std::string section, key;
    if (!SplitRecordName(name, &section, &key)) continue;
    const std::optional<ListKey> listKey = NumberedListKey(section, key);
    if (!listKey || listKey->row != &row) continue;
    rootsHad.insert(item.rootsEntry.substr(0, kDigestSize));
  }
  long most = 0;
  const auto added = [&](const std::vector<AdministeredItem>& items, const std::set<std::string>& had) {
    std::map<std::string, std::string> ids;  // ID -> entry
    for (const AdministeredItem& item : items) {
      const std::optional<ListKey> key = NumberedListKey(item.section, item.key);
      if (!key || key->row != &row) continue;
      const std::string id(IdentityText(&row, item.value));
      // An ID past what a section's name can hold names no section.
      most = std::max(most, std::min(std::strtol(id.c_str(), nullptr, 10), kMostId));
      if (had.count(Digest(Folded(id))) == 0) ids.emplace(id, item.value);
    }
    return ids;
  };
  // A domain root's side made under an ID the service's holds another
  // domain under (made there since, or at an earlier trip root's file never
  // saw) is another domain.
  const std::map<std::string, std::string> serviceHeld = added(service, {});
  std::map<std::string, std::string> moved;  // root's ID -> its new one
  for (const auto& [id, entry] : added(roots, rootsHad)) {
    const auto other = serviceHeld.find(id);
    // Past the last ID a section can hold, the two stay one, asked about.
    if (other != serviceHeld.end() && other->second != entry && most < kMostId)
      moved.emplace(id, std::to_string(++most));
  }
  if (moved.empty()) return std::nullopt;
  std::vector<AdministeredItem> apart = roots;
  for (AdministeredItem& item : apart) {
    const std::optional<ListKey> key = NumberedListKey(item.section, item.key);
    if (key && key->row == &row) {
      const auto to = moved.find(std::string(IdentityText(&row, item.value)));
      if (to != moved.end()) item.value = WithField(item.value, row.identity, to->second);
      continue;
    }
    for (std::string_view form : {nl::kDomainSection, nl::kUserSection, nl::kGroupSection}) {
      const std::optional<nl::SectionParts> parts = nl::MatchSection(form, item.section);
      if (!parts) continue;
      const auto to = moved.find(parts->domain);
      if (to == moved.end()) break;
      item.section = nl::SectionName(form, parts->name, to->second);
      item.name = "[" + item.section + "] " + item.key;
      break;
    }
  }
  std::sort(apart.begin(), apart.end(),
            [](const AdministeredItem& a, const AdministeredItem& b) { return Folded(a.name) < Folded(b.name); });
  return apart;
}

std::vector<std::string> ListMeetingTexts(const ListMerge& list, const std::string& name) {
  std::vector<std::string> texts;
  const auto shown = [](const std::vector<std::string>& entries) {
    if (entries.empty()) return std::string("(removed)");
    constexpr std::size_t kShown = 6;  // one line of a box
    std::vector<std::string> quoted;
    for (const std::string& entry : entries) quoted.push_back(QuotedValue(entry));
    return NameList(quoted, kShown);
  };
  for (const EntryMeeting& meeting : list.meetings)
    texts.push_back(BothValuesText(name, shown(meeting.roots), shown(meeting.service)));
  return texts;
}

std::string ListName(const ListMerge& list) { return "[" + list.section + "] " + list.stem + " list"; }

ListKeys IndexListKeys(const std::vector<AdministeredItem>& items) {
  ListKeys index;
  for (const AdministeredItem& item : items) {
    const std::optional<ListKey> key = item.section.empty() ? std::nullopt : NumberedListKey(item.section, item.key);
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
