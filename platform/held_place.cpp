#include "platform/held_place.h"

#include <sys/stat.h>

#include <utility>

#include "platform/file_reach.h"
#include "platform/host_path.h"

namespace plat {

struct HeldPlace::Held {
  DWORD error = ERROR_SUCCESS;
  internal::HostPath host;
};

HeldPlace::HeldPlace(std::string_view windowsPath) : path_(windowsPath), reach_(CurrentReachId()) {}
HeldPlace::~HeldPlace() = default;
HeldPlace::HeldPlace(HeldPlace&&) noexcept = default;
HeldPlace& HeldPlace::operator=(HeldPlace&&) noexcept = default;

void HeldPlace::NamesChanged() {
  follow_.reset();
  keep_.reset();
  used_ = false;
}

namespace {

// Whether the resolution kept for a call on the name itself answers a
// call on what the name leads to as that call's own resolution would: the
// two differ only where the last name is a host link, which the walk
// below a reach folder marks (linkPlace). A path no reach holds names its
// links on the host for either.
bool SameForBoth(const internal::HostPath& kept) {
  if (!kept.confined || kept.notLink) return true;
  return kept.belowReach && !kept.linkPlace;
}

// The status of the held name now, read where it was held: a call after
// another sees what the first one did (a file written, a time set). A
// name that another program swapped for a link since is not followed: it
// is missing. A link the resolution kept as the name itself stays so.
void ReadAgain(internal::HostPath& host) {
  if (!host.parentExists || host.isRoot) return;
  struct statx st {};
  if (!host.confined) {
    host.exists = host.statted = internal::StatHost(AT_FDCWD, host.leaf.c_str(), st);
  } else if (host.folder() < 0) {
    return;
  } else if (!internal::StatOwn(host.folder(), host.leaf.c_str(), st)) {
    host.exists = host.statted = false;
    return;
  } else if (S_ISLNK(st.stx_mode)) {
    if (host.notLink) host.exists = host.statted = host.notLink = false;
    return;
  } else {
    host.exists = host.statted = true;
  }
  if (host.exists) host.st = st;
}

}  // namespace

HeldPlace::Held& HeldPlace::Make(internal::LastLink last) const {
  const bool keep = last == internal::LastLink::kKeep;
  std::unique_ptr<Held>& mine = keep ? keep_ : follow_;
  if (mine) return *mine;
  mine = std::make_unique<Held>();
  if (keep) {
    mine->error = internal::ResolveHostPath(path_, mine->host, false, last);
    return *mine;
  }
  // The walk that keeps the name also finds where a link there leads:
  // made first, it serves both kinds of call.
  const Held& kept = Make(internal::LastLink::kKeep);
  if (kept.error != ERROR_SUCCESS || SameForBoth(kept.host)) {
    *mine = kept;
  } else if (!internal::FollowKeptLink(kept.host, mine->host)) {
    mine->error = internal::ResolveHostPath(path_, mine->host, false, last);
  }
  return *mine;
}

const internal::HostPath* HeldPlace::Resolved(internal::LastLink last, DWORD* error) const {
  // What the place holds was judged under its own reach, whose judge its
  // resolution points to: another reach neither judged it nor keeps that
  // judge alive.
  if (!ReachStillHolds(reach_)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  Held& mine = Make(last);
  if (mine.error != ERROR_SUCCESS) {
    *error = mine.error;
    return nullptr;
  }
  // The first call reads what the resolution read; each later one, of
  // either kind, reads the name again.
  if (std::exchange(used_, true)) ReadAgain(mine.host);
  return &mine.host;
}

DWORD HeldPlace::error() const {
  DWORD error = ERROR_SUCCESS;
  const internal::HostPath* host = Resolved(internal::LastLink::kFollow, &error);
  if (host == nullptr) return error;
  return host->exists ? ERROR_SUCCESS : internal::MissingError(*host);
}

HeldPlace::Verdict HeldPlace::verdict() const {
  DWORD error = ERROR_SUCCESS;
  const internal::HostPath* host = Resolved(internal::LastLink::kFollow, &error);
  if (host == nullptr) return Verdict::kAbsent;
  if (host->exists) return S_ISDIR(host->st.stx_mode) ? Verdict::kFolder : Verdict::kFile;
  return IsLinkName(*this) ? Verdict::kLinkItself : Verdict::kAbsent;
}

bool HeldPlace::RealPlace(std::string& out) const {
  DWORD error = ERROR_SUCCESS;
  const internal::HostPath* host = Resolved(internal::LastLink::kFollow, &error);
  if (host == nullptr || !host->parentExists || host->folder() < 0) return false;
  std::string folder = internal::DescriptorPath(host->folder());
  if (folder.empty() || folder.ends_with(" (deleted)")) return false;
  out = internal::JoinHost(folder, host->leaf);
  return true;
}

}  // namespace plat
