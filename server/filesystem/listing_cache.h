// The listing cache: finished listings kept as lines in a fixed pool of
// slots, keyed by user, domain, search path, the folder read (as the host
// knows it) and option letters. A listing lives a configured number of
// seconds after its delivery, and no longer than its folder (the whole
// subtree for recursive listings) stays as it was read: its change
// notification is made before the folder is read, and a lookup reads it
// before a hit is used, so any change the host reported before the
// request, the server's own included, ends the listing there and then.
// The watcher thread (change_watcher.h) only frees the slots of folders
// that change while nobody lists them.
//
// RDirTextList is the cursor of one listing: RLSDir looks the listing up
// through it and, on a miss, collects the lines itself; the LIST and NLST
// handler reads the lines back, also while more are being added; the
// destructor puts the finished listing into the least recently used slot.
// A listing made over several turns is never seen half made by another
// session, nor loses a slot to one.
//
// Example:
//   RDirTextList list;
//   if (!list.Lookup("bob", 1, "C:\\FTP\\PUB\\*.*", "-la")) {
//     list.Append("first line\n");
//     list.Append("second ");
//     list.Append("line\n");
//   }
//   std::string line;
//   while (list.GetNextLine(line)) { ... }
//
// Thread rule: every function here runs on the server thread; the slots are
// shared with the watcher thread under one lock. The pool is created by the
// first RDirTextList and freed by ShutdownListingCache, which also stops
// and joins the watcher.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/sync.h"

struct RServerSettings;
namespace plat {
class HeldPlace;
}  // namespace plat

// One slot of the pool.
struct RListing {
  std::string userKey;     // upper case; empty in an empty slot
  std::string pathKey;     // upper case real search path, e.g. C:\FTP\PUB\*.*
  std::string optionsKey;  // the option characters sorted, leading blanks and '-' removed
  std::string folderKey;   // upper case folder the notification watches
  // The folder the listing was read from: a path that names another
  // folder now (one above was renamed and made again) finds no listing.
  plat::FileIdentity folderId;
  // Where that folder lay on the host, through the links on its way, when
  // the listing was looked up: its entries were judged there, so the same
  // folder found elsewhere since (one above it moved, a link left in its
  // place) finds no listing. Empty where the host cannot place it.
  std::string placeKey;
  int domainId = 0;
  std::int64_t expiry = 0;   // 0 empty; 1..now expired; later than now live
  std::int64_t lastUse = 0;  // 0 in an empty slot
  std::vector<std::string> lines;
  // Change notification on the folder (with its subtree for a recursive
  // listing); a live slot always has one.
  plat::HANDLE change = nullptr;
  std::uint32_t watchId = 0;      // tells the watcher which notification a slot holds
  std::uint32_t hits = 0;
};

// A listed folder as the caller holds it (held_place.h), with its
// identity at the caller's look: a listing's cache key (with where the
// place lies on the host now), notification and first search are of that
// folder, not of its path resolved again.
struct RListedFolder {
  const plat::HeldPlace& place;
  plat::FileIdentity seen;
};

// One live slot as the administrator sees it.
struct RCacheInfoStruc {
  std::string user;
  std::string folder;
  std::string domain;  // "address:port", empty when the domain is unknown
  std::uint32_t secondsSinceUse = 0;
  std::uint32_t lines = 0;
  std::uint32_t hits = 0;
};

class RDirTextList {
 public:
  // Creates the pool and starts the watcher when there is no pool yet.
  RDirTextList();
  // Commits a listing this list made: it lives from now on for the
  // maximum age, unless its folder changed while it was made or could not
  // be watched.
  ~RDirTextList();
  RDirTextList(const RDirTextList&) = delete;
  RDirTextList& operator=(const RDirTextList&) = delete;

  // True on a hit: the list reads that slot. False on a miss: the list
  // collects the listing for these keys. listed: the search path's folder
  // as the caller holds it; null: looked up by its path.
  bool Lookup(std::string_view userName, int domainId, std::string_view searchPath, std::string_view options,
              const RListedFolder* listed = nullptr);
  // Tells a listing being made that it also reads the folder of this real
  // search path (e.g. C:\FTP\PUB\SUB\*.*); one its notification does not
  // cover (a virtual folder or a link leading elsewhere) keeps the listing
  // out of the cache.
  void ReadsFolder(std::string_view searchPath);
  // Adds text to the listing being made; a text that ends with a line
  // feed completes a line. Ignored unless this list is filling.
  void Append(std::string_view text);
  // Stores an unfinished line.
  void FlushLine();
  // Keeps the listing being made out of the cache; it is still read.
  void Discard() { keep_ = false; }
  // The next line, without line end; false at the end or without a listing.
  bool GetNextLine(std::string& line);

 private:
  // Keeps the listing made in its slot, unless a flush or a change came
  // while it was made.
  void Commit();
  void CloseMade();

  bool filling_ = false;
  bool keep_ = true;
  std::uint32_t nextLine_ = 0;
  int slot_ = -1;  // the slot read on a hit
  // The pool's epoch at the lookup: a flush or shutdown since then makes
  // the slot no longer this list's, and a listing made meanwhile is not kept.
  std::uint64_t epoch_ = 0;
  RListing made_;  // on a miss: the keys, the notification and the lines made so far
  std::string watched_;  // upper case folder the notification covers
  bool watchesSubtree_ = false;
  std::string pending_;
};

// Empties every slot and resets the counters.
void FlushListingCache();
// Flushes, shuts the cache down and takes slot count and age from the
// settings (null: the settings store is missing, both stay). The next
// RDirTextList creates the pool again.
void ConfigureListingCache(const RServerSettings* settings);
// Stops and joins the watcher, frees the pool.
void ShutdownListingCache();

// The server made, removed or renamed the entry at this real path (e.g.
// C:\FTP\PUB\SUB\NEW.TXT), which changed the time of the folder holding
// it. The host reports that to the folder's own notification but not to
// that of the folder above, whose listings show the folder's time: those
// listings end here.
void ListingEntryChanged(std::string_view realPath);

// Gives the "address:port" text of a domain, or "" for an unknown ID.
using ListingDomainText = std::function<std::string(int domainId)>;
// Replaces info with one record per live slot. domainText is called after
// the cache's lock is released.
void GetListingCacheInfo(std::vector<RCacheInfoStruc>& info, const ListingDomainText& domainText);

// Lookups (starting at 1) and hits (starting at 0) since start-up, the last
// flush or shutdown; the report shows hits * 100 / lookups.
std::uint32_t ListingCacheLookups();
std::uint32_t ListingCacheHits();

// The options key of an option text: at most 254 characters sorted by
// signed byte value, the leading blanks, tabs and '-' removed.
std::string ListingOptionsKey(std::string_view options);
