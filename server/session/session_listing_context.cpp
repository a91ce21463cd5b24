#include "server/session/session_listing_context.h"

#include "server/boundary/security_request.h"
#include "server/filesystem/ftp_dir.h"
#include "server/runtime/text_utils.h"
#include "server/session/session_globals.h"

namespace {

// Longest link destination a listing shows.
constexpr std::size_t kLinkTargetBytes = 2049;

class RSessionFolderReader : public RListingFolderReader {
 public:
  RSessionFolderReader(const RListingReaderArgs& args, RPathManager& paths, std::uint32_t sessionNr)
      : reader_(args.userName, args.ownerWindow, args.serverAddress, sessionNr, args.hideHidden, paths,
                &AskListRight) {}

  void SetDirectory(const RPathPair& pair) override { reader_.SetDirectory(pair); }
  void HoldFolder(const plat::HeldPlace& folder, const plat::FileIdentity& seen) override {
    reader_.HoldFolder(folder, seen);
  }

  bool ReadNext(char* name, std::size_t size, RStatStruc* status) override {
    if (size == 0) return false;
    std::string entry;
    if (!reader_.ReadNext(entry, size, status)) return false;
    const std::size_t n = std::min(entry.size(), size - 1);
    entry.copy(name, n);
    name[n] = '\0';
    return true;
  }
  bool JudgedElsewhere() const override { return reader_.judgedElsewhere(); }

 private:
  RFTPDir reader_;
};

}  // namespace

bool RSessionListingContext::LookupLink(std::string_view realFolder, std::string_view name,
                                        std::string& destination) {
  std::string text(name);
  if (!paths_.links.Lookup(realFolder, text, kLinkTargetBytes)) return false;
  destination = std::move(text);
  return true;
}

std::unique_ptr<RListingFolderReader> RSessionListingContext::NewFolderReader(const RListingReaderArgs& args) {
  return std::make_unique<RSessionFolderReader>(args, paths_, sessionNr_);
}

void PrepareSessionRequest(RSecRequestStr& request, std::uint8_t type, std::string_view userName,
                           std::string_view serverAddress, std::int32_t domainId, std::uint32_t sessionNr) {
  request = RSecRequestStr{};
  request.Type = type;
  CopyField(request.UserName, sizeof request.UserName, userName);
  CopyField(request.ServerIP, sizeof request.ServerIP, serverAddress);
  request.DomainID = domainId;
  request.SessionNr = sessionNr;
}

bool AskListRight(std::string_view userName, std::string_view serverAddress, std::int32_t domainId,
                  std::uint32_t sessionNr, std::string_view realPath) {
  RSecRequestStr request;
  // Sessions list with a rights window only while security is on, so the
  // answer that stands without the security layer is no.
  PrepareSessionRequest(request, kSecListDir, userName, serverAddress, domainId, sessionNr);
  SetRequestText(request, realPath);
  AskSecurity(request);
  return request.Result != 0;
}
