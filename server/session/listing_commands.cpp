// LIST and NLST: the listing engine makes the listing into the session's
// listing queue, which is sent over the data connection in blocks of whole
// lines (a large recursive listing is made in slices as it is sent).
#include <memory>

#include "platform/file_reach.h"
#include "platform/timer.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/listing_queue.h"
#include "server/filesystem/ls_dir.h"
#include "server/filesystem/path_text.h"
#include "server/filesystem/ftp_dir.h"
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

// The folder whose right a listing needs: the path itself when it leads
// to a folder, else its parent ("C:" gets its '\' back). Asked of the
// host as it is: which links count is for the reach of the right the
// listing gets, where it then runs (the home's reach would hide an
// administrator's link at a rule's folder below the home, and make a
// link of another account there a name below the reach, not on its way).
std::string ListedFolder(const std::string& real) {
  bool isFolder = false;
  {
    const plat::FileReach host({""});
    isFolder = DirectoryExistsStr(real);
  }
  if (isFolder) return real;
  const std::size_t cut = real.rfind('\\');
  if (cut == std::string::npos) return real;
  std::string folder = real.substr(0, cut);
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';
  return folder;
}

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
  const std::string folder = ListedFolder(pair.real);
  // Through a host link, folders and names are shown where the user may
  // list.
  RReach reach;
  if (!Allowed(kSecChangeDir, folder, &reach, RightBit(kSecListDir))) {
    SendText(1039);
    return;
  }
  const ReachScope scope(*this, reach);
  if (HasDeviceNameStr(pair.real) || HasDeviceName(folder)) {
    SendText(1187);
    return;
  }
  std::string pattern;
  if (!path.empty() && !IsRootPathPair(pair)) {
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
    auto context = std::make_unique<RSessionListingContext>(paths_);
    auto listing = std::make_unique<RLSDir>(login_.userName, pair, options, pattern, window, login_.hideHidden, localAddress_,
                                            *context, SlicedListingLimits());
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
