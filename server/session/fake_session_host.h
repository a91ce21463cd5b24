// Test support: the connection manager as a session sees it, with counts
// the test sets and the blocks and port returns it records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/boundary/session_boundary.h"

class FakeSessionHost : public RSessionHost {
 public:
  std::int32_t domainSessions = 1;
  std::int32_t userSessions = 0;
  std::int32_t userSessionsFromIP = 0;
  std::vector<std::string> blocked;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> released;  // sequence, slot

  int CountUserSessions(std::string_view name, int) const override {
    return name.empty() ? domainSessions : userSessions;
  }
  int CountUserSessionsFromIP(std::string_view, std::string_view, int) const override { return userSessionsFromIP; }
  void BlockIP(const std::string& address, std::int32_t) override { blocked.push_back(address); }
  void UnblockIP(const std::string&) override {}
  std::int32_t passiveLowestPort() const override { return 0; }
  bool AllocatePasvPort(std::uint32_t, const std::string&, int, std::uint32_t&, std::uint32_t&,
                        std::uint16_t&) override {
    return false;
  }
  void ReleasePasvPort(std::uint32_t sequence, std::uint32_t slot) override { released.emplace_back(sequence, slot); }
  bool TlsAvailable() const override { return false; }
};
