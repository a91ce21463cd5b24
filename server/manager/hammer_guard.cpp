/*
 * Two maps keyed by address drive the decisions: attempts_ collects connection times and blocked_
 * holds expiry times. Check looks at blocks first, then turns an address with too many attempts
 * into a block. It does not compare times itself; expired blocks and old attempts stay in force
 * until Sweep removes them, so the caller has to sweep regularly. The MakeRoom helpers run before
 * an insertion and need a limit of at least 1.
 */
#include "server/manager/hammer_guard.h"

#include <algorithm>

RHammerGuard::Verdict RHammerGuard::Check(const std::string& ip, std::int64_t now) {
  // A block refuses until the next sweep, whether counting is on or off.
  if (auto it = blocked_.find(ip); it != blocked_.end()) {
    ++it->second.Count;
    return Verdict::kRefuse;
  }
  if (!settings_.on) return Verdict::kAllow;
  auto attempts = attempts_.find(ip);
  const std::size_t earlier = attempts == attempts_.end() ? 0 : attempts->second.size();
  // The current attempt is not yet counted: with tries at 4, four calls pass and the fifth finds 4
  // earlier ones and blocks.
  if (earlier >= settings_.tries) {
    attempts_.erase(attempts);
    MakeRoomForBlock(now);
    blocked_[ip] = RClientCon{ip, now + settings_.blockSeconds, 0};
    return Verdict::kBlockedNow;
  }
  // Room is made just for a new address, so an eviction cannot remove the entry about to be
  // extended.
  if (attempts == attempts_.end()) {
    MakeRoomForAttempts(now);
    attempts = attempts_.emplace(ip, std::deque<std::int64_t>{}).first;
  }
  attempts->second.push_back(now);
  return Verdict::kAllow;
}

void RHammerGuard::BlockIP(const std::string& ip, std::int32_t minutes, std::int64_t now) {
  if (ip.empty() || minutes <= 0) return;
  // Removing the old block first keeps a renewal from evicting another address when the list is
  // full.
  blocked_.erase(ip);
  MakeRoomForBlock(now);
  // Widened before multiplying: 40,000,000 minutes are 2,400,000,000 seconds, too many for 32
  // bits.
  blocked_[ip] = RClientCon{ip, now + static_cast<std::int64_t>(minutes) * 60, 0};
}

void RHammerGuard::UnblockIP(const std::string& ip) {
  if (ip.empty()) return;
  blocked_.erase(ip);
  attempts_.erase(ip);
}

void RHammerGuard::GetBanInfo(std::vector<BanInfoStr>& out, std::int64_t now) const {
  for (const auto& [ip, record] : blocked_) {
    const std::int64_t left = std::max<std::int64_t>(0, record.Time - now);
    out.push_back({ip, static_cast<std::uint32_t>(std::min<std::int64_t>(left, UINT32_MAX)),
                   static_cast<std::uint32_t>(record.Count)});
  }
}

void RHammerGuard::Sweep(std::int64_t now) {
  std::erase_if(blocked_, [now](const auto& entry) { return entry.second.Time <= now; });
  if (!settings_.on) return;
  const std::int64_t oldest = now - settings_.windowSeconds;
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    auto& times = it->second;
    while (!times.empty() && times.front() <= oldest) times.pop_front();
    // Dropping emptied queues keeps the rule that a tracked address has at least one time, which
    // back() in MakeRoomForAttempts relies on.
    it = times.empty() ? attempts_.erase(it) : std::next(it);
  }
}

void RHammerGuard::Apply(const RHammerSettings& settings) {
  // Tests the old setting, so it must precede the assignment.
  if (settings_.on) attempts_.clear();
  settings_ = settings;
}

std::size_t RHammerGuard::attemptCount(const std::string& ip) const {
  auto it = attempts_.find(ip);
  return it == attempts_.end() ? 0 : it->second.size();
}

void RHammerGuard::MakeRoomForBlock(std::int64_t now) {
  if (blocked_.size() < limit_) return;
  std::erase_if(blocked_, [now](const auto& entry) { return entry.second.Time <= now; });
  if (blocked_.size() < limit_) return;
  auto soonest = std::min_element(blocked_.begin(), blocked_.end(), [](const auto& a, const auto& b) {
    return a.second.Time < b.second.Time;
  });
  blocked_.erase(soonest);
}

void RHammerGuard::MakeRoomForAttempts(std::int64_t now) {
  if (attempts_.size() < limit_) return;
  Sweep(now);
  if (attempts_.size() < limit_) return;
  // Compares each address's latest attempt, so one that connected recently outlasts one that went
  // quiet.
  auto stalest = std::min_element(attempts_.begin(), attempts_.end(), [](const auto& a, const auto& b) {
    return a.second.back() < b.second.back();
  });
  attempts_.erase(stalest);
}
