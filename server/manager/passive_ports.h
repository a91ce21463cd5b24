// The passive ports that the connection manager listens on for every
// session: which port each slot stands for, and the open requests of
// sessions waiting for their data connection on a slot.
//
// Owned by the connection manager; server thread only. Times are seconds
// since 1970, passed in by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One session's wait for a data connection on a passive slot.
struct RPasvReqStr {
  std::uint32_t ControlSocketID = 0;
  std::string ClientIP;
  std::int32_t Slot = 0;
  std::uint32_t RequestNumber = 0;
  std::int64_t Created = 0;
};

// By slot, then by request number: request number 0 finds a slot's first.
struct RPasvReqLess {
  bool operator()(const RPasvReqStr& a, const RPasvReqStr& b) const {
    return a.Slot != b.Slot ? a.Slot < b.Slot : a.RequestNumber < b.RequestNumber;
  }
};

// The configured range after the checks that keep it usable: no port
// outside 1..65535. A start below 1 means no range.
struct RPassiveRange {
  std::int32_t start = 0;
  std::int32_t count = 0;
};
RPassiveRange ClampPassiveRange(std::int32_t start, std::int32_t count);

class RPassivePorts {
 public:
  static constexpr std::int64_t kRequestLifetimeSeconds = 180;

  enum class Grant { kGranted, kNoRange, kAllBusy };
  struct Allocation {
    std::uint32_t requestNumber = 0;
    std::int32_t slot = 0;
    std::uint16_t port = 0;
  };

  // Round robin from the next slot, skipping slots that already hold a
  // request of this client address; the next slot advances by one per
  // grant.
  Grant Allocate(std::uint32_t controlSocketId, const std::string& clientIp, std::int64_t now,
                 Allocation& out);
  void Release(std::uint32_t requestNumber, std::int32_t slot);

  // The request a data connection from peerIp on slot belongs to, taken
  // out of the set. A lone request of the slot also takes a connection
  // from another address when foreignPeerAllowed.
  std::optional<RPasvReqStr> Match(std::int32_t slot, const std::string& peerIp, bool foreignPeerAllowed);

  // Drops requests older than the lifetime and those whose session is gone.
  template <typename IsLive>
  void Sweep(std::int64_t now, IsLive isLive) {
    for (auto it = requests_.begin(); it != requests_.end();) {
      if (it->Created < now - kRequestLifetimeSeconds || !isLive(it->ControlSocketID))
        it = requests_.erase(it);
      else
        ++it;
    }
  }

  // Renumbering after the passive listeners changed: forget every request
  // and slot, then add the listening ports in slot order.
  void ResetSlots();
  void AddSlot(std::uint16_t port);

  // The configured range, before the listeners are opened.
  void SetRange(RPassiveRange range);

  bool InUse() const { return lowestPort_ > 0 && !ports_.empty(); }
  std::int32_t lowestPort() const { return lowestPort_; }
  std::int32_t slotCount() const { return slotCount_; }
  std::int32_t nextSlot() const { return nextSlot_; }
  const std::vector<std::uint16_t>& ports() const { return ports_; }
  const std::set<RPasvReqStr, RPasvReqLess>& requests() const { return requests_; }

 private:
  bool SlotHolds(std::int32_t slot, const std::string& clientIp) const;

  std::int32_t lowestPort_ = 0;
  std::int32_t slotCount_ = 0;
  std::int32_t nextSlot_ = 0;
  std::vector<std::uint16_t> ports_;
  std::set<RPasvReqStr, RPasvReqLess> requests_;
  // Process-wide: request numbers keep growing across managers.
  static std::uint32_t requestCounter_;
};
