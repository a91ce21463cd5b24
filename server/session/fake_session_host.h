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

  std::int32_t CountUserSessions(std::string_view name, std::int32_t) override {
    return name.empty() ? domainSessions : userSessions;
  }
  std::int32_t CountUserSessionsFromIP(std::string_view, std::string_view, std::int32_t) override {
    return userSessionsFromIP;
  }
  void BlockIP(std::string_view address, std::int32_t) override { blocked.emplace_back(address); }
  void UnblockIP(std::string_view) override {}
  PasvGrant AllocatePasvPort(std::uint32_t, std::string_view, std::int32_t, std::uint32_t&, std::uint32_t&,
                             std::uint16_t&) override {
    return PasvGrant::kNoRange;
  }
  void ReleasePasvPort(std::uint32_t sequence, std::uint32_t slot) override { released.emplace_back(sequence, slot); }
  bool TlsAvailable() const override { return false; }
};
