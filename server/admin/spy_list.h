// UserSpyStr, RSpyList: the sessions an administrator spies on, and the
// SpyLog notifications they bring: the spied session's command and reply
// lines and its finished transfers.
//
// A session is watched once per administrator, under the view number the
// administrator gave last, so that each of its lines reaches the
// administrator once; entries of sessions that ended are dropped.
//
// Owned by the administration session's RManagerClient; server thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // An administrator spies on a handful of sessions; the bound holds on a
  // server with very many.
  static constexpr std::size_t kMaxEntries = 1000;

  // Watches the session under spyId. A session already watched keeps its
  // entry; a spyId other than 0 becomes its view number. False, nothing
  // changed, when the session is new and the list is full.
  bool Watch(std::int32_t sessionNumber, std::int32_t spyId);
  bool Watches(std::int32_t sessionNumber) const;
  // Whether Watch would take the session.
  bool HasRoomFor(std::int32_t sessionNumber) const;
  // Drops the entries of the sessions that alive denies.
  void DropEnded(const std::function<bool(std::int32_t sessionNumber)>& alive);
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
