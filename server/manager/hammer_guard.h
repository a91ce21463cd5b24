// Anti-hammer counting and the block list of the connection manager.
//
// Every accepted control connection counts as an attempt of its client
// address while anti-hammer counting is on; an address that already has
// `tries` attempts inside the window is blocked for `block` seconds. The
// administrator and the sessions block and unblock addresses directly.
// Both lists are filled by remote input and therefore bounded: when one is
// full, expired records go first, then the oldest.
//
// Owned by the connection manager; server thread only. Times are seconds
// since 1970, passed in by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// One blocked address (the expiry time) or one counted attempt.
struct RClientCon {
  std::string IP;
  std::int64_t Time = 0;
  std::int32_t Count = 0;  // connections refused while blocked
};

// One blocked address as the administrator sees it.
struct BanInfoStr {
  std::string IP;
  std::uint32_t SecondsLeft = 0;
  std::uint32_t Refused = 0;
};

struct RHammerSettings {
  bool on = false;
  std::int32_t windowSeconds = 30;
  std::uint32_t tries = 4;
  std::int32_t blockSeconds = 300;
};

class RHammerGuard {
 public:
  static constexpr std::size_t kDefaultLimit = 10000;

  enum class Verdict { kAllow, kRefuse, kBlockedNow };

  explicit RHammerGuard(std::size_t addressLimit = kDefaultLimit) : limit_(addressLimit) {}

  // A new control connection from ip. kBlockedNow: this attempt started a
  // block (the caller logs it); kRefuse: the address was blocked already.
  Verdict Check(const std::string& ip, std::int64_t now);

  void BlockIP(const std::string& ip, std::int32_t minutes, std::int64_t now);
  void UnblockIP(const std::string& ip);
  void ClearBlockedIPs() { blocked_.clear(); }
  // Appends, in address-text order; the list is not emptied first.
  void GetBanInfo(std::vector<BanInfoStr>& out, std::int64_t now) const;

  // Drops blocks that have expired and, while counting is on, attempts
  // older than the window.
  void Sweep(std::int64_t now);
  // Forgets every counted attempt; blocks stay.
  void ForgetAttempts() { attempts_.clear(); }

  // Takes new values; when counting was on before, the attempts counted so
  // far are forgotten.
  void Apply(const RHammerSettings& settings);
  const RHammerSettings& settings() const { return settings_; }

  std::size_t blockedCount() const { return blocked_.size(); }
  std::size_t attemptCount(const std::string& ip) const;
  std::size_t trackedAddresses() const { return attempts_.size(); }

 private:
  void MakeRoomForBlock(std::int64_t now);
  void MakeRoomForAttempts(std::int64_t now);

  std::size_t limit_;
  RHammerSettings settings_;
  // By address text (unsigned byte order); one record per address.
  std::map<std::string, RClientCon> blocked_;
  // Attempt times of each address, oldest first.
  std::map<std::string, std::deque<std::int64_t>> attempts_;
};
