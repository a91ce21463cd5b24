/*
 * Turns a list of interface entries into distinct IPv4 addresses. The entries come from
 * getifaddrs, or from a replacement source when one is set. They are fetched under the lock;
 * filtering, ordering and dropping repeats then work on a local vector without it.
 */
#include "platform/interface_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

namespace plat {
namespace {

std::mutex g_sourceLock;
InterfaceSource g_source;  // guarded by g_sourceLock

std::vector<InterfaceAddress> SystemInterfaces() {
  std::vector<InterfaceAddress> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress entry;
    entry.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    entry.up = (i->ifa_flags & IFF_UP) != 0;
    entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    list.push_back(entry);
  }
  freeifaddrs(all);
  return list;
}

bool IsLoopback(const InterfaceAddress& entry) {
  // In network byte order the first byte in memory is the first octet, whatever the host's
  // endianness.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&entry.address);
  return entry.loopback || bytes[0] == 127;
}

}  // namespace

std::vector<std::uint32_t> GetInterfaceAddresses() {
  std::vector<InterfaceAddress> entries;
  {
    // The source runs with this non-recursive lock held, so it must not call either public
    // function.
    std::lock_guard<std::mutex> hold(g_sourceLock);
    entries = g_source ? g_source() : SystemInterfaces();
  }
  // An address on a down interface cannot be bound or reached.
  std::erase_if(entries, [](const InterfaceAddress& e) { return !e.up || e.address == 0; });
  std::stable_partition(entries.begin(), entries.end(),
                        [](const InterfaceAddress& e) { return !IsLoopback(e); });
  // The first occurrence wins, so an address also listed on a loopback interface keeps its earlier
  // place.
  std::vector<std::uint32_t> addresses;
  for (const InterfaceAddress& e : entries)
    if (std::find(addresses.begin(), addresses.end(), e.address) == addresses.end())
      addresses.push_back(e.address);
  return addresses;
}

void SetInterfaceSourceForTesting(InterfaceSource source) {
  std::lock_guard<std::mutex> hold(g_sourceLock);
  g_source = std::move(source);
}

}  // namespace plat
