// The domain list as two threads share it, and the resolver thread that
// keeps the resolved addresses of dynamic-DNS domains current.
//
// The server thread owns and changes the list under lock; the resolver
// thread copies the host names under lock, resolves them without it and
// writes back only DynIPAddress, under lock again. The resolver holds its
// own reference to this state, so it never touches a hub that has gone:
// the hub only asks it to stop and lets it finish on its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sync.h"
#include "server/settings/domain_list.h"

struct RDomainListShared {
  plat::CRITICAL_SECTION lock;  // the domain-list lock; recursive
  DomainList list;

  std::mutex wakeMutex;  // guards the two flags below
  std::condition_variable wake;
  bool wakeRequested = false;
  bool stop = false;
};

// The first IPv4 address of a host name in dotted form; empty when the
// name does not resolve. Blocking; resolver thread only.
using HostResolver = std::function<std::string(const std::string& host)>;

inline constexpr int kResolverWaitMs = 120000;

// Starts the detached resolver thread; false when it cannot be started.
bool StartDynamicIpThread(std::shared_ptr<RDomainListShared> shared, HostResolver resolve);
// Makes the resolver run at once instead of after its wait.
void WakeResolver(RDomainListShared& shared);
void StopResolver(RDomainListShared& shared);
// One resolver pass: every entry with dynamic DNS on and a host name gets
// the address resolved for that name.
void ResolveDynamicAddresses(RDomainListShared& shared, const HostResolver& resolve);
