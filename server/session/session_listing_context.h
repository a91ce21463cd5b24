// RSessionListingContext: the listing engine's view of one session's path
// state. Resolving and link lookups go to the session's RPathManager; each
// folder is read by an RFTPDir over the same manager, so listings merge
// mapped names, links and real entries and apply the list right exactly as
// the session's other commands see them.
//
// Example (LIST in a session):
//   RSessionListingContext context(session.paths());
//   RLSDir listing(context, ...);
//
// Owned by the code that runs the listing; paths must outlive it and every
// reader it made. Server thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/filesystem/listing_context.h"
#include "server/filesystem/path_manager.h"

class RSessionListingContext : public RListingContext {
 public:
  explicit RSessionListingContext(RPathManager& paths) : paths_(paths) {}

  int DomainId() const override { return paths_.domainId; }
  bool LockedInHome() const override { return paths_.lockInHome; }
  const RPathPair& Root() const override { return paths_.root; }
  RPathPair Resolve(std::string_view path) override { return paths_.Resolve(path); }
  RPathPair ResolveWithBase(std::string_view path, std::string_view base, bool honourLock) override {
    return paths_.ResolveWithBase(path, base, honourLock);
  }
  bool LookupLink(std::string_view realFolder, std::string_view name, std::string& destination) override;
  std::unique_ptr<RListingFolderReader> NewFolderReader(const RListingReaderArgs& args) override;

 private:
  RPathManager& paths_;
};

// The list-right question of the folder reader, asked of the security layer
// as a session asks it. Only listings with a rights window ask, and sessions
// give one only while security is on.
bool AskListRight(std::string_view userName, std::string_view serverAddress, std::int32_t domainId,
                  std::string_view realPath);
