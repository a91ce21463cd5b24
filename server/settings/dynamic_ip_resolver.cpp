/*
 * Runs one worker that waits for a pulse, a stop or the end of the period, then resolves copies of
 * the eligible entries and writes the addresses back by domain ID.
 */
#include "server/settings/dynamic_ip_resolver.h"

#include "server/settings/ini_values.h"

namespace {

// The longest name DNS can carry; anything longer cannot resolve.
constexpr std::size_t kMaxHostName = 253;

}  // namespace

RDynamicIpResolver::RDynamicIpResolver(std::vector<RDomainInfo>& list, std::recursive_mutex& lock, Lookup lookup,
                                       std::chrono::milliseconds period, std::function<void()> passDone)
    : list_(list),
      listLock_(lock),
      lookup_(std::move(lookup)),
      period_(period),
      passDone_(std::move(passDone)),
      thread_([this] { Run(); }) {}

RDynamicIpResolver::~RDynamicIpResolver() {
  {
    // Setting the flag under the mutex keeps the notification from falling between the worker's
    // check and its sleep, where it would be lost.
    std::lock_guard<std::mutex> guard(wakeLock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RDynamicIpResolver::Pulse() {
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    pulsed_ = true;
  }
  wake_.notify_all();
}

bool RDynamicIpResolver::WaitForPass() {
  std::unique_lock<std::mutex> guard(wakeLock_);
  wake_.wait_for(guard, period_, [this] { return pulsed_ || stop_; });
  // Taken before the pass, so a pulse that arrives during it stays set for the next wait.
  pulsed_ = false;
  return !stop_;
}

void RDynamicIpResolver::Run() {
  while (WaitForPass()) ResolvePass();
}

void RDynamicIpResolver::ResolvePass() {
  std::vector<RDomainInfo> copies;
  {
    std::lock_guard<std::recursive_mutex> guard(listLock_);
    for (const RDomainInfo& d : list_) {
      if (d.DynDNSEnable && !d.DynIPName.empty()) copies.push_back(d);
    }
  }
  if (copies.empty()) return;
  for (RDomainInfo& copy : copies) {
    {
      std::lock_guard<std::mutex> guard(wakeLock_);
      if (stop_) return;
    }
    // An overlong name skips the lookup and so ends with an empty address, like a failed one.
    copy.DynIPAddress.clear();
    if (copy.DynIPName.size() <= kMaxHostName) copy.DynIPAddress = lookup_(ini_values::Lower(copy.DynIPName));
  }
  {
    std::lock_guard<std::recursive_mutex> guard(listLock_);
    for (const RDomainInfo& copy : copies) {
      for (RDomainInfo& d : list_) {
        if (d.DomainID == copy.DomainID) {
          d.DynIPAddress = copy.DynIPAddress;
          // Only the first entry with the ID is written: two copies with ID 1 both write there,
          // and the later result stays.
          break;
        }
      }
    }
  }
  if (passDone_) passDone_();
}
