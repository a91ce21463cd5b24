#include "platform/held_place.h"

#include <errno.h>
#include <sys/stat.h>

#include <utility>

#include "platform/host_path.h"

namespace plat {

struct HeldPlace::Held {
  DWORD error = ERROR_SUCCESS;
  internal::HostPath host;
  bool used = false;  // its status was read by a call: the next reads it again
};

HeldPlace::HeldPlace(std::string_view windowsPath) : path_(windowsPath) {}
HeldPlace::~HeldPlace() = default;
HeldPlace::HeldPlace(HeldPlace&&) noexcept = default;
HeldPlace& HeldPlace::operator=(HeldPlace&&) noexcept = default;

void HeldPlace::NamesChanged() {
  follow_.reset();
  keep_.reset();
}

namespace {

// Whether the resolution other, made for one kind of call, answers the
// other kind as its own resolution would: the two differ only where the
// last name is a host link. A path no reach holds names its links on the
// host for either; elsewhere the name was seen and is none, or is not
// there now, or is none, in the folder held (which a followed link never
// is).
bool SameForBoth(const internal::HostPath& other) {
  if (!other.confined || other.notLink) return true;
  if (!other.belowReach || other.linked || !other.parentExists || other.folder() < 0) return false;
  struct statx own {};
  if (internal::StatOwn(other.folder(), other.leaf.c_str(), own)) return !S_ISLNK(own.stx_mode);
  return errno == ENOENT;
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

const internal::HostPath* HeldPlace::Resolved(internal::LastLink last, DWORD* error) const {
  std::unique_ptr<Held>& mine = last == internal::LastLink::kKeep ? keep_ : follow_;
  const std::unique_ptr<Held>& other = last == internal::LastLink::kKeep ? follow_ : keep_;
  if (!mine) {
    mine = std::make_unique<Held>();
    if (other && (other->error != ERROR_SUCCESS || SameForBoth(other->host))) {
      *mine = *other;
    } else if (other && last == internal::LastLink::kFollow && internal::FollowKeptLink(other->host, mine->host)) {
      // The link the name holds, followed from where it was kept.
    } else {
      mine->error = internal::ResolveHostPath(path_, mine->host, false, last);
    }
  }
  if (mine->error != ERROR_SUCCESS) {
    *error = mine->error;
    return nullptr;
  }
  if (std::exchange(mine->used, true)) ReadAgain(mine->host);
  return &mine->host;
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
