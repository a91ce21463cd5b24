// RSessionListingContext: the listing engine's view of one session's path
// state. Resolving and link lookups go to the session's RPathManager; each
// folder is read by an RFTPDir over the same manager, so listings merge
// mapped names, links and real entries and apply the list right exactly as
// the session's other commands see them.
//
// Example (LIST in a session):
//   RSessionListingContext context(session.paths(), session.sessionNumber());
//   RLSDir listing(context, ...);
//
// Owned by the code that runs the listing; paths must outlive it and every
// reader it made. Server thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/boundary/security_request.h"
#include "server/filesystem/listing_context.h"
#include "server/filesystem/path_manager.h"

class RSessionListingContext : public RListingContext {
 public:
  RSessionListingContext(RPathManager& paths, std::uint32_t sessionNr) : paths_(paths), sessionNr_(sessionNr) {}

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
  std::uint32_t sessionNr_;
};

// A session's question to the security layer: of type, asked by the
// session sessionNr of userName in domainId, at serverAddress. Every path
// question of a session, a listing's included, starts from it, so the rules
// answer it as a session's (a rule's folder covers the names in it).
void PrepareSessionRequest(RSecRequestStr& request, std::uint8_t type, std::string_view userName,
                           std::string_view serverAddress, std::int32_t domainId, std::uint32_t sessionNr);

// The list-right question of the folder reader, asked of the security layer
// as the session asks it. Only listings with a rights window ask, and
// sessions give one only while security is on.
bool AskListRight(std::string_view userName, std::string_view serverAddress, std::int32_t domainId,
                  std::uint32_t sessionNr, std::string_view realPath);
