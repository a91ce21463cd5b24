// RLSDir: one complete ls-style listing of one folder of a session's
// virtual file system: option letters (list_options.h), filtering, sorting,
// links, recursion, and the line formats (listing_printer.h). The
// constructor does the work, or with a slice limit the first slice of it
// (see below); the lines are read back through lines().
//
// The lines go into a listing-cache slot (listing_cache.h). When the cache
// holds a fresh listing for the same user, domain, search path and options,
// the constructor reads no folder at all. Destroying the listing commits a
// slot it filled.
//
// Example (the LIST handler):
//   RLSDir listing(user, folderPair, "al", "", window, hideHidden, address, context);
//   std::string line;
//   while (listing.lines().GetNextLine(line)) queue.push_back(line);
//
// A recursive listing (R) is bounded in depth, entries and working time,
// since it runs on the server thread: past a bound no further folders are
// listed. With a slice limit it also stops once a slice's time is spent
// (after the folder in hand, so a slice lists at least one folder) and
// goes on at Continue, which the caller runs on a later turn while other
// sessions are served in between. The lines are the same either way; a
// listing made over several slices, or cut short by a bound, is not kept
// in the cache. Neither is one that reads a folder its change notification
// does not cover (a virtual folder or a link leading out of the listed
// tree), nor one with a host link among its entries, shown or left out by
// the place it leads to, which that notification does not watch either, nor
// one whose search found nothing.
//
// Thread rule: server thread. The context outlives the listing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"
#include "server/filesystem/list_options.h"
#include "server/filesystem/listing_cache.h"
#include "server/filesystem/listing_context.h"
#include "server/filesystem/ls_entry.h"
#include "server/filesystem/path_pair.h"

// Bounds of a recursive listing.
struct RListingLimits {
  int maxDepth = 32;             // folder levels below the listed one
  std::size_t maxEntries = 200000;  // entries read over all folders
  std::int64_t maxMilliseconds = 5000;  // working time, over all slices
  // Working time of one slice of a recursive listing; 0: one slice.
  std::int64_t sliceMilliseconds = 0;
};

class RLSDir {
 public:
  // folder: the folder to list (real and virtual path). pattern: a name or
  // wildcard inside it, empty for the whole folder; a name without
  // wildcards makes the listing explicit (a named folder is listed as its
  // contents). userName, ownerWindow, hideHidden and serverAddress go to
  // every folder reader; userName and the context's domain are cache keys.
  // listed: folder as held (its cache key, notification and first
  // search), for a listing of the whole folder or of a pattern in it that
  // names no folder; null: the folder is looked up by its path.
  RLSDir(std::string_view userName, const RPathPair& folder, std::string_view options, std::string_view pattern,
         plat::HWND ownerWindow, bool hideHidden, std::string_view serverAddress, RListingContext& context,
         const RListingLimits& limits = RListingLimits(), const RListedFolder* listed = nullptr);
  // A listing left before its end is not kept in the cache.
  ~RLSDir();
  RLSDir(const RLSDir&) = delete;
  RLSDir& operator=(const RLSDir&) = delete;

  RDirTextList& lines() { return lines_; }
  // False while folders of a sliced listing are left to list.
  bool done() const { return done_; }
  // Lists the next slice of folders; their lines follow those made so far.
  void Continue();

 private:
  struct PendingFolder {
    std::string path;     // virtual
    std::string display;  // shown in the header instead of the path; may be empty
    int depth;
  };

  void ClearEntries();
  std::unique_ptr<RListingFolderReader> NewReader();
  // Reads every entry the reader gives; the sum of their block counts.
  std::uint64_t ReadEntries(RListingFolderReader& reader, bool isExplicit, const std::string& folder);
  bool ShouldList(std::string_view name, const RStatStruc& stat, bool isExplicit) const;
  std::uint64_t AddEntry(std::string_view name, bool isExplicit, const std::string& folder, const RStatStruc& read);
  void SortEntries();
  void ExtractDirectories(const std::string& folder, int depth);
  void ListDirectory(const PendingFolder& pending);
  void ListPending();
  void PrintEntries();
  void Append(std::string_view text) { lines_.Append(text); }

  std::string ReadLinkTarget(const std::string& folder, std::string_view name);
  // Stat of a client path, following a link at its end; false when
  // neither the path nor a link's target can be found.
  bool StatPath(std::string_view path, RStatStruc& status);
  bool OverBounds();

  RDirTextList lines_;
  std::vector<RLSEntryStruc> entries_;
  std::vector<PendingFolder> pending_;  // a stack: the newest is listed next
  RListOptions options_;
  bool printFolderNames_ = true;
  std::int64_t now_ = 0;
  int blockWidth_ = 4;
  bool needsStat_ = false;

  RListingContext& context_;
  RListingReaderArgs readerArgs_;
  std::string userName_;
  std::string serverAddress_;

  RListingLimits limits_;
  std::size_t entriesRead_ = 0;
  std::int64_t sliceStartMs_ = 0;
  std::int64_t earlierSlicesMs_ = 0;  // working time before this slice
  bool cut_ = false;                  // a bound was reached
  bool sliced_ = false;               // made over more than one slice
  bool done_ = false;
};

// The joined path of a name in a virtual folder: just the name for the
// folder ".", else the folder, a '/' unless it ends with one, and the name.
// False when the result would pass 2,047 characters.
bool JoinListingPath(const std::string& folder, std::string_view name, std::string& path);
