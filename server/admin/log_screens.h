// VirtScreenStr, RLogScreens: an administration session's virtual log
// screens. Each collects one watched domain's log lines in a ring and
// hands them on in DomainLog notifications, at most BlockSize lines
// between two requests of the administrator (GETDOMAINLOG), so that a busy
// log cannot flood a slow administrator.
//
// Owned by the session's RManagerClient; server thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct VirtScreenStr {
  static constexpr int kSlots = 512;  // holds at most 511 waiting lines
  static constexpr std::int32_t kDefaultBlockSize = 50;

  std::array<std::string, kSlots> lines;
  std::int64_t expiry = 0;         // seconds since 1970; the screen counts as not polled after it
  bool expiryNoticeSent = false;
  bool restartSent = false;
  std::int32_t blockCount = 0;     // lines pushed since the last GETDOMAINLOG
  std::int32_t domainId = 0;
  std::int32_t screenId = 0;       // the client's number for the screen
  int head = 0;                    // where the next line goes
  int tail = 0;                    // the oldest line not yet pushed
  std::int32_t blockSize = kDefaultBlockSize;  // 1 to 500

  bool waiting() const { return head != tail; }
  // Writing into a full ring drops the oldest line.
  void Write(std::string_view line);
  void Empty() { head = tail = 0; }
};

// The DomainLog notification of one screen: what waits, up to the block,
// then Reset=1 when the block is used up or expiry is set, then Restart=1
// once after the screen was (re)started. Empty when expiry is clear and
// nothing may be pushed.
std::vector<std::string> DomainLogNotification(VirtScreenStr& screen, bool expiry);

class RLogScreens {
 public:
  static constexpr std::int64_t kSweepSeconds = 15;
  // A screen is freed this long after its expiry unless renewed first.
  static constexpr std::int64_t kFreeAfterSeconds = 120;

  // Into every screen of the domain.
  void AddLine(std::string_view line, std::int32_t domainId);
  // The periodic work (now in seconds since 1970): when more than
  // kSweepSeconds have passed since the last sweep, free the screens long
  // expired and give each newly expired one its one notice; then one
  // DomainLog per screen that has lines to push. The notifications, in
  // order.
  std::vector<std::vector<std::string>> Update(std::int64_t now);

  // The session's screen of the domain, or null.
  VirtScreenStr* Find(std::int32_t domainId);
  // A new screen, appended; the list owns it.
  VirtScreenStr& Add(std::unique_ptr<VirtScreenStr> screen);
  std::size_t size() const { return screens_.size(); }

 private:
  std::vector<std::unique_ptr<VirtScreenStr>> screens_;
  std::int64_t lastSweep_ = 0;
};
