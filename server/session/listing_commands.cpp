// LIST and NLST: the listing engine makes the listing into the session's
// listing queue, which is sent over the data connection in blocks of whole
// lines (a large recursive listing is made in slices as it is sent).
#include <memory>
#include <optional>

#include "platform/file_reach.h"
#include "platform/held_place.h"
#include "platform/timer.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/listing_queue.h"
#include "server/filesystem/ls_dir.h"
#include "server/filesystem/path_text.h"
#include "server/filesystem/platform_files.h"
#include "server/filesystem/ftp_dir.h"
#include "server/runtime/confinement.h"
#include "server/runtime/path_utils.h"
#include "server/runtime/text_utils.h"
#include "server/session/command_intake.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_globals.h"
#include "server/session/session_listing_context.h"
#include "server/session/transfer_args.h"
#include "server/session/transfer_state.h"

namespace {

constexpr std::size_t kListArgumentChars = 1998;

}  // namespace

void RFTPSComInterp::ListCommand(const std::string& line, bool longList) {
  if (InTransfer()) {
    SendText(1038);
    return;
  }
  std::string options, path;
  SplitListArgument(CommandArgument(line, kListArgumentChars), options, path);
  options = ListingOptions(options, longList, domain_.nlstListDirs);
  RPathPair pair = ResolveClientPath(path);
  // The folder whose right the listing needs: the path itself where the
  // account may list it and it is a folder, else its parent. The right
  // comes before the look, so that a folder refused is not told from a
  // name absent. Through a host link, folders and names are shown where
  // the user may enter and list.
  RReach reach;
  const auto listable = [&](const std::string& folder) {
    return !folder.empty() && Allowed(kSecChangeDir, folder, &reach, RightBit(kSecListDir), RightBit(kSecChangeDir));
  };
  std::string folder = pair.real;
  // The listed folder, held from the look to the listing's first search
  // within one reach: the look, the cache key and the search are of the
  // one folder the walk judged.
  std::optional<ReachScope> scope;
  std::optional<plat::HeldPlace> held;
  plat::FileIdentity seen;
  bool asFolder = false;
  bool looked = false;
  if (listable(folder)) {
    scope.emplace(*this, reach);
    held.emplace(folder);
    asFolder = DirectoryExists(*held);
    looked = true;
    // A share's root has no folder of its own to hold: listed by path.
    if (asFolder && !(plat::GetFileIdentity(*held, &seen) && seen.folder)) held.reset();
  }
  if (!asFolder) {
    held.reset();
    scope.reset();
    if (!listable(folder = FolderOfWindowsPath(pair.real))) {
      SendText(1039);
      return;
    }
    // A name is shown as its folder's listing shows it; a folder its own
    // right refuses is not opened by naming it.
    options += 'd';
    scope.emplace(*this, reach);
    // The folder that holds a name seen to be no folder is held for the
    // listing as a listed folder is: the cache key, notification and the
    // search of the name are of it. A folder named (or a name not looked
    // at) keys its listing by itself, by path.
    if (looked) {
      held.emplace(folder);
      if (!(plat::GetFileIdentity(*held, &seen) && seen.folder)) held.reset();
    }
  }
  if (HasDeviceNameStr(pair.real) || HasDeviceName(folder)) {
    SendText(1187);
    return;
  }
  std::string pattern;
  // A folder named is listed as its own listing (after CWD) shows it;
  // asked as an entry, its parent's listing shows it.
  const bool itself = asFolder && options.find('d') == std::string::npos;
  if (!itself && !path.empty() && !IsRootPathPair(pair)) {
    const std::size_t slash = pair.virt.rfind('/');
    pattern = slash == std::string::npos ? std::string() : pair.virt.substr(slash + 1);
    StripRealPathComponent(pair);
    StripVirtualPathComponent(pair);
    const std::string parent = pair.virt;
    pair = ResolveClientPath(parent);
  }
  {
    // A large recursive listing goes on in slices as its lines are sent.
    const plat::HWND window = options_.securityOff ? 0 : options_.notificationWindow;
    auto context = std::make_unique<RSessionListingContext>(paths_, sessionNumber_);
    std::optional<RListedFolder> listed;
    if (held && held->path() == pair.real) listed.emplace(RListedFolder{*held, seen});
    auto listing = std::make_unique<RLSDir>(login_.userName, pair, options, pattern, window, login_.hideHidden, localAddress_,
                                            *context, SlicedListingLimits(), listed ? &*listed : nullptr);
    listing_.Start(std::move(context), std::move(listing));
    listingReach_ = reach;
  }
  if (!longList && listing_.empty()) {
    if (!path.empty())
      SendFormatted(1255, path.c_str());
    else
      SendText(1256);
    return;
  }
  transferReal_ = pair.real;
  transferVirtual_ = pair.virt;
  if (!channel_.passive) {
    SendText(1041);
    const RSockResult opened = OpenActiveData(login_.downloadLimit);
    if (opened != kSockOk) {
      listing_.clear();
      SendText(opened == kSockNotSocket ? 1042 : 1043);
      return;
    }
  }
  BeginTransfer(kTransferListingWaiting);
  transferStartMs_ = plat::NowMs();
  if (channel_.passive) OnDataConnected(kSockOk);
}
