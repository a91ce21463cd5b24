// The session's path state as the transfer commands see it.
#include "server/filesystem/listing_context.h"
#include "server/filesystem/path_manager.h"
#include "server/filesystem/virtual_folder.h"
#include "server/session/ftps_com_interp.h"

namespace {

// Stand-in until the session keeps its own path state.
RPathManager& Paths(std::int32_t domainID, const std::string& user, const std::string& home, bool locked) {
  // One object serves every caller, whichever session asks, so each call runs SetHome with that
  // caller's values before the reference goes out. A reference kept from an earlier call names the
  // same object and does not hold the earlier values apart.
  static RPathManager paths(0);
  paths.SetHome(domainID, user, home.empty() ? "C:\\" : home, locked);
  return paths;
}

class RFolderReader final : public RListingFolderReader {
 public:
  RFolderReader(const RListingReaderArgs& a, RPathManager& paths)
      : dir_(a.userName, a.ownerWindow, a.serverAddress, a.hideHidden, paths) {}
  void SetDirectory(const RPathPair& pair) override { dir_.SetDirectory(pair); }
  bool ReadNext(char* name, std::size_t size, RStatStruc* status) override {
    std::string text;
    if (!dir_.ReadNext(text, size, status)) return false;
    // One byte is kept for the terminator, so size must be at least 1. A longer name is cut: with
    // size 4, "abcdef" gives n = 3 and leaves "abc" plus the zero byte.
    const std::size_t n = std::min(text.size(), size - 1);
    text.copy(name, n);
    name[n] = '\0';
    return true;
  }

 private:
  RFTPDir dir_;
};

class RPathsListingContext final : public RListingContext {
 public:
  explicit RPathsListingContext(RPathManager& paths) : paths_(paths) {}
  int DomainId() const override { return paths_.domainId; }
  bool LockedInHome() const override { return paths_.lockInHome; }
  const RPathPair& Root() const override { return paths_.root; }
  RPathPair Resolve(std::string_view path) override { return paths_.Resolve(path); }
  RPathPair ResolveWithBase(std::string_view path, std::string_view base, bool honourLock) override {
    return paths_.ResolveWithBase(path, base, honourLock);
  }
  bool LookupLink(std::string_view realFolder, std::string_view name, std::string& destination) override {
    // Lookup takes the name through destination, so the caller's string is overwritten even when
    // the result is false.
    destination = name;
    return paths_.links.Lookup(realFolder, destination, 1848);
  }
  std::unique_ptr<RListingFolderReader> NewFolderReader(const RListingReaderArgs& args) override {
    return std::make_unique<RFolderReader>(args, paths_);
  }

 private:
  // Not owned: the path state must outlive this context.
  RPathManager& paths_;
};

}  // namespace

RPathPair RFTPSComInterp::ResolveClientPath(std::string_view text) {
  return Paths(domain_.domainID, userName_, homeFolder_, relativePaths_).Resolve(text);
}
const RPathPair& RFTPSComInterp::CurrentFolder() const {
  // Refers into the shared path state; copy the pair to keep it across later calls.
  return Paths(domain_.domainID, userName_, homeFolder_, relativePaths_).current;
}
bool RFTPSComInterp::LockedInHome() const { return relativePaths_; }
RListingContext& RFTPSComInterp::ListingContext() {
  // Built on the first call only. Binding it once is enough because Paths returns the same object
  // each time.
  static RPathsListingContext context(Paths(domain_.domainID, userName_, homeFolder_, relativePaths_));
  // Called for its SetHome: the initialiser above is skipped on later calls, which would otherwise
  // leave the previous caller's home in place.
  Paths(domain_.domainID, userName_, homeFolder_, relativePaths_);
  return context;
}
