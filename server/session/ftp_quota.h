// RFTPQuota: a session's disk-quota account. The user's bytes in use and
// maximum live in the account store; to keep the questions few, the
// account books a reserve of up to 250,000 bytes ahead and gives back what
// it did not use 60 seconds after the reserve last became non-zero, at the
// next login and when the session ends.
//
// A byte change is signed: positive frees bytes (a file deleted or
// replaced), negative uses them (data written).
//
// Example (an upload):
//   quota.BookFile(realPath);          // replacing a file frees its bytes
//   for each block: if (!quota.Book(-n)) -> 452, end the upload
//                   if the write fails:  quota.Undo();
//
// Created and deleted with the session, which owns it; bound to the user
// by Init at every login. Server thread only; the write-back timer fires
// on that thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/net/timer.h"
#include "platform/held_place.h"
#include "server/session/account_question.h"

class RFTPQuota : public RTimer {
 public:
  static constexpr std::int64_t kMaxStep = 250000;
  static constexpr std::int32_t kWriteBackMs = 60000;

  explicit RFTPQuota(SecurityAsker asker = AskSecurityLayer);
  ~RFTPQuota() override;

  // Gives back the reserve of an earlier user, then asks whether this user
  // has a quota at all; without one the account accepts everything.
  void Init(std::string_view userName, int domainId, std::uint32_t sessionNr, std::string_view localAddress);

  // Books the change of the command in progress; false when the quota
  // refuses it (nothing booked then). 0 only forgets the last booking.
  [[nodiscard]] bool Book(std::int64_t change);
  // Whether the last refused Book was the store's, which could not save
  // a change that the quota had room for.
  bool unsaved() const { return unsaved_; }
  // Books the bytes that deleting or replacing the file frees.
  void BookFile(std::string_view realPath);
  // The same for the place the command holds for the file.
  void BookFile(const plat::HeldPlace& place);
  // Takes the last booking back (a delete, replace or write that failed).
  void Undo();

  // Bytes in use as the user sees them (the store counts the reserve as
  // used); 0 when unknown.
  std::int64_t GetUsed();
  // Maximum bytes; 0 when unknown.
  std::int64_t GetMax();

  // Gives the unused reserve back to the store.
  void WriteBack();
  void OnTimer() override;

  bool enabled() const { return enabled_; }
  std::int64_t reserve() const { return reserve_; }
  std::int64_t step() const { return step_; }

 private:
  // Books an existing file's size, read as -1 when there is none.
  void BookExisting(std::int64_t size);
  bool Change(std::int64_t change);
  bool AskChange(std::int64_t change);
  bool HasRoomFor(std::int64_t bytes);

  RAccountQuestion question_;
  bool enabled_ = false;
  bool unsaved_ = false;
  std::int64_t booking_ = 0;
  bool timerArmed_ = false;
  std::int64_t reserve_ = 0;  // booked in the store, not yet used here; never negative
  std::int64_t step_ = kMaxStep;
};
