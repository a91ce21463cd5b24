// The machine's own IPv4 addresses, read from its network interfaces.
//
// Stands in for the address list a lookup of the host name gives on
// Windows: on Linux that lookup usually answers with loopback only, so the
// addresses come from getifaddrs instead.
//
// Any thread. The test seam is process-wide and meant for tests alone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace plat {

// The addresses, in network byte order: each one once, of interfaces that
// are up, in the order the system lists them, with loopback addresses
// (those of a loopback interface or in 127.0.0.0/8) last. Empty when the
// interfaces cannot be read.
std::vector<std::uint32_t> GetInterfaceAddresses();

// One IPv4 entry of the system's interface list.
struct InterfaceAddress {
  std::uint32_t address = 0;  // network byte order
  bool up = false;
  bool loopback = false;  // the interface's own flag
};
using InterfaceSource = std::function<std::vector<InterfaceAddress>()>;
// Replaces the system's interface list (nullptr restores it).
void SetInterfaceSourceForTesting(InterfaceSource source);

}  // namespace plat
