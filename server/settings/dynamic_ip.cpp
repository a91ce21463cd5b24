/*
 * Keeps resolved addresses current from a detached thread that alternates between a timed wait and
 * a pass over the shared list. A pass collects IDs and names, looks them up, then writes the
 * addresses back by ID, because the list may have changed meanwhile.
 */
#include "server/settings/dynamic_ip.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

void ResolveDynamicAddresses(RDomainListShared& shared, const HostResolver& resolve) {
  std::vector<std::pair<std::int32_t, std::string>> wanted;
  {
    plat::CriticalSectionLock hold(shared.lock);
    for (const RDomainInfo& d : shared.list) {
      if (d.DynDNSEnable && !d.DynIPName.empty()) wanted.emplace_back(d.DomainID, d.DynIPName);
    }
  }
  std::vector<std::pair<std::int32_t, std::string>> resolved;
  for (const auto& [id, host] : wanted) {
    {
      std::lock_guard<std::mutex> g(shared.wakeMutex);
      // A stop seen between lookups abandons the pass, and addresses already found are not
      // written.
      if (shared.stop) return;
    }
    resolved.emplace_back(id, resolve(host));
  }
  plat::CriticalSectionLock hold(shared.lock);
  for (const auto& [id, address] : resolved) {
    for (RDomainInfo& d : shared.list) {
      if (d.DomainID == id) d.DynIPAddress = address;
    }
  }
}

bool StartDynamicIpThread(std::shared_ptr<RDomainListShared> shared, HostResolver resolve) {
  try {
    // The captured shared_ptr keeps the list, locks and flags alive for as long as the detached
    // thread runs.
    std::thread([shared, resolve = std::move(resolve)] {
      for (;;) {
        {
          std::unique_lock<std::mutex> g(shared->wakeMutex);
          shared->wake.wait_for(g, std::chrono::milliseconds(kResolverWaitMs),
                                [&] { return shared->wakeRequested || shared->stop; });
          if (shared->stop) return;
          // Cleared before the pass starts, so a request made during the pass brings another one.
          shared->wakeRequested = false;
        }
        ResolveDynamicAddresses(*shared, resolve);
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WakeResolver(RDomainListShared& shared) {
  {
    std::lock_guard<std::mutex> g(shared.wakeMutex);
    shared.wakeRequested = true;
  }
  shared.wake.notify_all();
}

void StopResolver(RDomainListShared& shared) {
  {
    std::lock_guard<std::mutex> g(shared.wakeMutex);
    shared.stop = true;
  }
  shared.wake.notify_all();
}
