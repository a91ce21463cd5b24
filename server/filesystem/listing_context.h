// What the listing engine needs of a session's path state: resolving
// client paths, the link lookup, the lock-in-home state, the domain, and a
// reader for one folder of the session's virtual file system (real
// entries, virtual folders and links merged, rights applied).
//
// The session's path manager implements it; tests implement it over a
// plain folder reader. The context outlives every listing made with it.
//
// Thread rule: server thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/path_pair.h"

// One folder of the session's virtual file system, read entry by entry.
class RListingFolderReader {
 public:
  virtual ~RListingFolderReader() = default;
  // pair.real is a search pattern (folder and name or wildcard, e.g.
  // C:\ftp\*.*); pair.virt is the folder as the client sees it.
  virtual void SetDirectory(const RPathPair& pair) = 0;
  // After SetDirectory: its folder as the caller holds it, for the next
  // search (RDirList::HoldFolder). A reader of no host folder ignores it.
  virtual void HoldFolder(const plat::HeldPlace& /*folder*/, const plat::FileIdentity& /*seen*/) {}
  // The next entry the user may see: its name (cut to size - 1) and, when
  // status is not null, its stat record. False after the last entry.
  virtual bool ReadNext(char* name, std::size_t size, RStatStruc* status) = 0;
  // Whether what was read so far may change while the folder stays as it
  // was (RDirList::judgedElsewhere): a host link shown or left out by the
  // place it leads to, or a search that found nothing.
  virtual bool JudgedElsewhere() const = 0;
};

// Passed unchanged to every folder reader a listing opens.
struct RListingReaderArgs {
  std::string_view userName;
  plat::HWND ownerWindow = 0;  // 0: no rights questions are asked
  bool hideHidden = false;
  std::string_view serverAddress;
};

class RListingContext {
 public:
  virtual ~RListingContext() = default;

  virtual int DomainId() const = 0;
  virtual bool LockedInHome() const = 0;
  // The session's home pair.
  virtual const RPathPair& Root() const = 0;

  // A client path against the current folder, with the lock in home.
  virtual RPathPair Resolve(std::string_view path) = 0;
  // A path relative to base; honourLock false resolves as if the session
  // were not locked in its home.
  virtual RPathPair ResolveWithBase(std::string_view path, std::string_view base, bool honourLock) = 0;
  // True when name is a link in the real folder (no final '\' except a
  // drive root); destination then holds where it leads.
  virtual bool LookupLink(std::string_view realFolder, std::string_view name, std::string& destination) = 0;

  virtual std::unique_ptr<RListingFolderReader> NewFolderReader(const RListingReaderArgs& args) = 0;
};
