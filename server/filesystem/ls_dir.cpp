#include "server/filesystem/ls_dir.h"

#include <algorithm>

#include "platform/timer.h"
#include "platform/win_files.h"
#include "server/filesystem/listing_clock.h"
#include "server/filesystem/listing_printer.h"
#include "server/filesystem/path_text.h"
#include "server/runtime/wildcard_match.h"

namespace {

constexpr std::size_t kNameBuffer = 2048;
constexpr std::size_t kJoinedPathLimit = 2047;
constexpr std::size_t kAddressLimit = 19;

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// The part of a name after its last '/'.
std::string_view LastComponent(std::string_view name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The Windows-like status of a real path.
bool StatRealPath(const std::string& real, RStatStruc& status) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!plat::GetFileAttributesEx(real, &data)) return false;
  status = RStatStruc();
  status.size = plat::FileSizeOf(data);
  status.mode = ModeOfAttributes(data.dwFileAttributes);
  status.writeTime = CalendarTime(data.ftLastWriteTime);
  status.creationTime = CalendarTime(data.ftCreationTime);
  status.accessTime = CalendarTime(data.ftLastAccessTime);
  return true;
}

std::int64_t TimeOf(const RLSEntryStruc& entry, ListTimeKind kind) {
  switch (kind) {
    case ListTimeKind::Creation: return entry.stat.creationTime;
    case ListTimeKind::Access: return entry.stat.accessTime;
    case ListTimeKind::Write: break;
  }
  return entry.stat.writeTime;
}

// Names without '.' first, then by the text from the last '.', then by name.
bool ExtensionBefore(const RLSEntryStruc& a, const RLSEntryStruc& b) {
  std::size_t dotA = a.name.rfind('.');
  std::size_t dotB = b.name.rfind('.');
  if (dotA == std::string::npos || dotB == std::string::npos) {
    if (dotA != dotB) return dotA == std::string::npos;
    return a.name < b.name;
  }
  int order = a.name.compare(dotA, std::string::npos, b.name, dotB, std::string::npos);
  return order != 0 ? order < 0 : a.name < b.name;
}

}  // namespace

bool JoinListingPath(const std::string& folder, std::string_view name, std::string& path) {
  if (folder == ".") {
    path = std::string(name);
  } else {
    path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
  }
  return path.size() <= kJoinedPathLimit;
}

RLSDir::RLSDir(std::string_view userName, const RPathPair& folder, std::string_view options, std::string_view pattern,
               plat::HWND ownerWindow, bool hideHidden, std::string_view serverAddress, RListingContext& context,
               const RListingLimits& limits, const RListedFolder* listed)
    : context_(context),
      userName_(userName),
      serverAddress_(serverAddress.substr(0, kAddressLimit)),
      limits_(limits) {
  readerArgs_ = RListingReaderArgs{userName_, ownerWindow, hideHidden, serverAddress_};
  now_ = CurrentListingClock().Now();
  if (now_ <= 1) now_ = UnknownFileTime;
  sliceStartMs_ = plat::NowMs();

  ParseListOptions(options, options_);
  needsStat_ = ListNeedsStat(options_);
  ClearEntries();

  RPathPair top = folder;
  bool isExplicit = false;
  if (!pattern.empty()) {
    AppendRealPathComponent(top, pattern);
    if (pattern == "*") top.real += ".*";
    isExplicit = pattern.find_first_of("*?") == std::string_view::npos;
  } else {
    AppendRealPathComponent(top, "*.*");
  }
  if (lines_.Lookup(userName_, context_.DomainId(), top.real, options, listed)) {
    done_ = true;
    return;
  }

  entries_.reserve(100);  // only for a listing read afresh, not one the cache answers
  std::unique_ptr<RListingFolderReader> reader = NewReader();
  reader->SetDirectory(top);
  // Further folders of a recursive listing are searched by path, each
  // judged by its own walk: a later slice runs in a later turn.
  if (listed != nullptr) reader->HoldFolder(listed->place, listed->seen);
  ReadEntries(*reader, isExplicit, top.virt);
  reader.reset();

  if (!entries_.empty()) {
    SortEntries();
    if ((isExplicit && !options_.foldersAsEntries) || options_.recursive) ExtractDirectories(top.virt, 0);
  }
  if (!entries_.empty()) {
    PrintEntries();
    if (!pending_.empty()) Append("\n");
  } else if (pending_.size() == 1) {
    printFolderNames_ = false;
  }
  ListPending();
}

RLSDir::~RLSDir() {
  if (!done_) lines_.Discard();
}

void RLSDir::Continue() {
  if (done_) return;
  sliced_ = true;
  sliceStartMs_ = plat::NowMs();
  ListPending();
}

void RLSDir::ListPending() {
  bool listedOne = false;
  while (!pending_.empty()) {
    if (listedOne && limits_.sliceMilliseconds > 0 && plat::NowMs() - sliceStartMs_ >= limits_.sliceMilliseconds) {
      earlierSlicesMs_ += plat::NowMs() - sliceStartMs_;
      return;
    }
    PendingFolder next = std::move(pending_.back());
    pending_.pop_back();
    ListDirectory(next);
    printFolderNames_ = true;
    listedOne = true;
  }
  lines_.FlushLine();
  // A cut listing is not the folder's: the next request walks it again.
  if (sliced_ || cut_) lines_.Discard();
  done_ = true;
}

void RLSDir::ClearEntries() {
  entries_.clear();
  blockWidth_ = 4;
}

std::unique_ptr<RListingFolderReader> RLSDir::NewReader() { return context_.NewFolderReader(readerArgs_); }

bool RLSDir::OverBounds() {
  if (!cut_ && (entriesRead_ >= limits_.maxEntries ||
                earlierSlicesMs_ + plat::NowMs() - sliceStartMs_ > limits_.maxMilliseconds)) {
    cut_ = true;
  }
  return cut_;
}

std::uint64_t RLSDir::ReadEntries(RListingFolderReader& reader, bool isExplicit, const std::string& folder) {
  std::uint64_t blocks = 0;
  char name[kNameBuffer];
  RStatStruc status;
  while (reader.ReadNext(name, sizeof name, &status)) {
    // Only a recursive walk can grow without end; one folder is read whole.
    if (options_.recursive && OverBounds()) break;
    ++entriesRead_;
    if (ShouldList(name, status, isExplicit)) blocks += AddEntry(name, isExplicit, folder, status);
  }
  // A host link is shown or left out by the place it leads to, which can
  // change while the folder read stays as it was, unseen by its change
  // notification: such a listing, or one that found nothing and so cannot
  // tell, is read afresh each time.
  if (reader.JudgedElsewhere()) lines_.Discard();
  return blocks;
}

bool RLSDir::ShouldList(std::string_view name, const RStatStruc& stat, bool isExplicit) const {
  if (options_.filesOnly && !(stat.mode & 0x8000) && !(isExplicit && (stat.mode & 0x4000))) return false;
  for (const std::string& ignore : options_.ignorePatterns) {
    if (WildcardMatch(name, ignore)) return false;
  }
  if (options_.showAllDotNames || name.empty() || name[0] != '.') return true;
  return options_.showDotNames && !IsDotOrDotDot(name);
}

std::uint64_t RLSDir::AddEntry(std::string_view name, bool isExplicit, const std::string& folder,
                               const RStatStruc& read) {
  RLSEntryStruc entry;
  entry.name = std::string(name);
  entry.stat = read;
  if (isExplicit || needsStat_) {
    if (options_.followLinks) {
      std::string path;
      bool pathOk = true;
      if (name.starts_with('/') || folder.empty()) {
        path = std::string(name);
      } else {
        pathOk = JoinListingPath(folder, name, path);
      }
      // An over-long path is not followed: the entry keeps what was read.
      if (pathOk && !StatPath(path, entry.stat)) entry.stat = read;
    }
    entry.stat.hostLink = read.hostLink;

    bool isLong = options_.format == ListFormat::Long;
    if ((entry.stat.mode & 0x1000) && (isExplicit || isLong)) {
      entry.linkTarget = ReadLinkTarget(folder, name);
      RStatStruc target;
      if (!entry.linkTarget.empty() && ((isExplicit && !isLong) || options_.indicatorStyle != 0) &&
          StatPath(entry.linkTarget, target)) {
        entry.linkOk = true;
        if (isExplicit && !isLong && (target.mode & 0x4000)) {
          if (!options_.foldersAsEntries) std::swap(entry.name, entry.linkTarget);
          entry.stat = target;
        } else {
          entry.linkTargetMode = target.mode;
        }
      }
    }
  }

  if (entry.stat.mode & 0x1000) {
    entry.kind = ListEntryKind::Link;
  } else if (entry.stat.mode & 0x4000) {
    entry.kind = isExplicit && !options_.foldersAsEntries ? ListEntryKind::NamedFolder : ListEntryKind::Folder;
  } else {
    entry.kind = ListEntryKind::Other;
  }

  std::uint64_t blocks = 0;
  if (isExplicit || needsStat_) {
    blocks = ListBlocks(entry.stat.size, options_.kilobyteBlocks);
    if (blocks >= 1000000) {
      blockWidth_ = std::max(blockWidth_, 7);
    } else if (blocks >= 100000) {
      blockWidth_ = std::max(blockWidth_, 6);
    } else if (blocks >= 10000) {
      blockWidth_ = std::max(blockWidth_, 5);
    }
  }
  entries_.push_back(std::move(entry));
  return blocks;
}

void RLSDir::SortEntries() {
  // Entries in strictly rising order have one sorted order, the one they
  // are in: folders come from the platform's search in name order, mostly
  // the order asked for. Otherwise the positions are sorted and the entries
  // then moved once: the same comparisons give the same order as sorting
  // the entries themselves, without moving whole entries around.
  auto sortBy = [this](auto before) {
    const std::vector<RLSEntryStruc>& e = entries_;
    auto less = [&](std::uint32_t a, std::uint32_t b) {
      return options_.reverse ? before(e[b], e[a]) : before(e[a], e[b]);
    };
    std::uint32_t rising = 1;
    while (rising < e.size() && less(rising - 1, rising)) ++rising;
    if (rising >= e.size()) return;
    std::vector<std::uint32_t> order(e.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), less);
    std::vector<RLSEntryStruc> sorted;
    sorted.reserve(entries_.size());
    for (std::uint32_t i : order) sorted.push_back(std::move(entries_[i]));
    entries_ = std::move(sorted);
  };
  ListTimeKind kind = options_.timeKind;
  switch (options_.sortKey) {
    case ListSortKey::None: break;
    case ListSortKey::Name:
      sortBy([](const RLSEntryStruc& a, const RLSEntryStruc& b) { return a.name < b.name; });
      break;
    case ListSortKey::Extension: sortBy(ExtensionBefore); break;
    case ListSortKey::Time:
      sortBy([kind](const RLSEntryStruc& a, const RLSEntryStruc& b) { return TimeOf(a, kind) > TimeOf(b, kind); });
      break;
    case ListSortKey::Size:
      sortBy([](const RLSEntryStruc& a, const RLSEntryStruc& b) { return a.stat.size > b.stat.size; });
      break;
  }
}

void RLSDir::ExtractDirectories(const std::string& folder, int depth) {
  // Backwards onto a stack, so the folders come off it in sorted order.
  bool deeper = !options_.recursive || depth < limits_.maxDepth;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->kind != ListEntryKind::Folder && it->kind != ListEntryKind::NamedFolder) continue;
    if (IsDotOrDotDot(LastComponent(it->name))) continue;
    // Named folders are the request's own; sub-folders only within the
    // depth, and never through a host link, which could lead back up or
    // list a part of the reach twice.
    if (it->kind == ListEntryKind::Folder && (!deeper || it->stat.hostLink)) continue;
    std::string path;
    if (it->name.starts_with('/') || folder.empty()) {
      path = it->name;
    } else if (!JoinListingPath(folder, it->name, path)) {
      continue;
    }
    pending_.push_back(PendingFolder{std::move(path), it->linkTarget, depth + 1});
  }
  std::erase_if(entries_, [](const RLSEntryStruc& e) { return e.kind == ListEntryKind::NamedFolder; });
}

void RLSDir::ListDirectory(const PendingFolder& folder) {
  if (options_.recursive && OverBounds()) return;
  std::unique_ptr<RListingFolderReader> reader = NewReader();
  RPathPair pair = context_.Resolve(folder.path);
  AppendRealPathComponent(pair, "*.*");
  lines_.ReadsFolder(pair.real);
  reader->SetDirectory(pair);
  ClearEntries();
  std::uint64_t total = ReadEntries(*reader, false, folder.path);
  reader.reset();

  SortEntries();
  if (options_.recursive) ExtractDirectories(folder.path, folder.depth);
  if (printFolderNames_) {
    Append(folder.display.empty() ? folder.path : folder.display);
    Append(":\n");
  }
  if (options_.format == ListFormat::Long || options_.blockColumn) {
    Append("total " + std::to_string(total) + "\n");
  }
  if (!entries_.empty()) PrintEntries();
  if (!pending_.empty()) Append("\n");
}

void RLSDir::PrintEntries() {
  RListingPrinter printer(options_, blockWidth_, now_, [this](std::string_view text) { Append(text); });
  printer.PrintEntries(entries_);
}

std::string RLSDir::ReadLinkTarget(const std::string& folder, std::string_view name) {
  RPathPair resolved = context_.Resolve(folder);
  std::string destination;
  if (!context_.LookupLink(resolved.real, name, destination) || destination.empty()) return std::string();
  RPathPair target = IsAbsolutePath(destination) ? context_.ResolveWithBase(destination, resolved.real, false)
                                                 : context_.ResolveWithBase(destination, resolved.virt, true);
  std::string text = target.virt;
  if (context_.LockedInHome()) {
    std::size_t rootLength = context_.Root().virt.size();
    text = text.size() < rootLength ? std::string() : text.substr(rootLength);
  }
  return text;
}

bool RLSDir::StatPath(std::string_view path, RStatStruc& status) {
  RPathPair pair = context_.Resolve(path);
  if (DirectoryExistsStr(pair.real) || FileExistsStr(pair.real)) return StatRealPath(pair.real, status);

  std::size_t last = pair.real.rfind('\\');
  if (last == std::string::npos) return false;
  // The link lookup takes a drive root with its '\' (C:\), other folders without.
  std::string folder = pair.real.substr(0, last == 2 ? last + 1 : last);
  std::string destination;
  if (!context_.LookupLink(folder, std::string_view(pair.real).substr(last + 1), destination)) return false;
  StripRealPathComponent(pair);
  StripVirtualPathComponent(pair);
  RPathPair target = IsAbsolutePath(destination) ? context_.ResolveWithBase(destination, pair.real, false)
                                                 : context_.ResolveWithBase(destination, pair.virt, true);
  return StatRealPath(target.real, status);
}
