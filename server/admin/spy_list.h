// UserSpyStr, RSpyList: the sessions an administrator spies on, and the
// SpyLog notifications they bring: the spied session's command and reply
// lines and its finished transfers.
//
// Owned by the administration session's RManagerClient; server thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct XferStruc;

struct UserSpyStr {
  std::int32_t sessionNumber = 0;  // the spied session
  std::int32_t spyId = 0;          // the client's number for the view

  bool operator==(const UserSpyStr&) const = default;
};

class RSpyList {
 public:
  // An administrator spies on a handful of sessions; the bound keeps a
  // client that sends fresh view numbers without end from growing the list.
  static constexpr std::size_t kMaxEntries = 1000;

  // False when the same registration exists or the list is full.
  bool Add(const UserSpyStr& entry);
  const std::vector<UserSpyStr>& entries() const { return entries_; }

  using Notifications = std::vector<std::vector<std::string>>;
  // One notification per registration of the session (and of spyId, when
  // it is not 0): Type, ID, User, then one Line per line. Nothing for no
  // lines.
  Notifications LineNotifications(std::int32_t sessionNumber, const std::vector<std::string>& lines,
                                  std::int32_t spyId) const;
  // As for lines, with one File per transfer; sent also for no transfers.
  Notifications TransferNotifications(std::int32_t sessionNumber, const std::vector<XferStruc>& transfers,
                                      std::int32_t spyId) const;

 private:
  std::vector<UserSpyStr> entries_;
};
