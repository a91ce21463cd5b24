// The dynamic-address resolver: one worker thread that looks up the host
// names of dynamic-DNS domains and writes each result into the domain's
// DynIPAddress, so that blocking lookups never run on the server thread.
//
// Owned by the settings hub, which creates it after the domain list and its
// lock and destroys it before them. The thread holds the lock only while it
// copies the entries and while it writes results back, never during a
// lookup. Pulse and the destructor are called on the server thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/settings/domain_info.h"

class RDynamicIpResolver {
 public:
  // Blocking lookup of a host name: its first IPv4 address in dotted form,
  // or an empty text when the name does not resolve.
  using Lookup = std::function<std::string(const std::string& hostName)>;

  // list and lock outlive the resolver. passDone, when given, runs on the
  // worker after each written-back pass (a seam for tests).
  RDynamicIpResolver(std::vector<RDomainInfo>& list, std::recursive_mutex& lock, Lookup lookup,
                     std::chrono::milliseconds period = std::chrono::seconds(120),
                     std::function<void()> passDone = nullptr);
  // Stops the thread and waits for it: a lookup in progress is allowed to
  // finish, so the thread never touches the list after the hub is gone.
  ~RDynamicIpResolver();

  RDynamicIpResolver(const RDynamicIpResolver&) = delete;
  RDynamicIpResolver& operator=(const RDynamicIpResolver&) = delete;

  // Asks for a pass now. A pulse before the thread first waits, or during a
  // pass (which may have copied the list before it changed), is kept and
  // brings one more pass; pulses before that pass starts make one.
  void Pulse();

 private:
  void Run();
  bool WaitForPass();
  void ResolvePass();

  std::vector<RDomainInfo>& list_;
  std::recursive_mutex& listLock_;
  Lookup lookup_;
  std::chrono::milliseconds period_;
  std::function<void()> passDone_;

  std::mutex wakeLock_;  // guards the two flags below
  std::condition_variable wake_;
  bool pulsed_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};
