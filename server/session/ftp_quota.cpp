/*
 * Books a session's byte changes against the account store, through a local reserve that spares
 * most questions. Book passes a change to Change, which takes it from the reserve or asks the
 * store for a larger step, and remembers it for Undo. WriteBack returns the reserve on the timer,
 * at the next Init and on destruction.
 */
#include "server/session/ftp_quota.h"

#include <string>

#include "server/filesystem/platform_files.h"
#include "server/runtime/file_utils.h"

RFTPQuota::RFTPQuota(SecurityAsker asker) : question_(std::move(asker)) {}

RFTPQuota::~RFTPQuota() { WriteBack(); }

void RFTPQuota::Init(std::string_view userName, int domainId, std::uint32_t sessionNr,
                     std::string_view localAddress) {
  // Must come before Bind, while question_ still names the earlier user whose reserve this is.
  if (enabled_) WriteBack();
  question_.Bind(userName, domainId, sessionNr, localAddress);
  enabled_ = false;
  booking_ = 0;
  std::string answer;
  if (question_.Ask(kSecQuotaEnable, "", answer) && !answer.empty()) {
    const auto first = static_cast<unsigned char>(answer.front());
    enabled_ = first >= 1 && first <= 127;
  }
}

bool RFTPQuota::AskChange(std::int64_t change) { return question_.Ask(kSecQuotaChange, FormatBytes(change)); }

// A refusal of bytes that the stored figures leave room for came from a
// store that cannot save the change.
bool RFTPQuota::HasRoomFor(std::int64_t bytes) {
  std::string answer;
  std::int64_t used = 0;
  std::int64_t maximum = 0;
  // A change of "0" books nothing; its answer is the used figure.
  if (!question_.Ask(kSecQuotaChange, "0", answer) || !ParseBytes(answer, used)) return false;
  if (!question_.Ask(kSecQuotaMax, "", answer) || !ParseBytes(answer, maximum)) return false;
  return maximum - used >= bytes;
}

bool RFTPQuota::Change(std::int64_t x) {
  if (!enabled_) return true;
  bool accepted = true;
  if (reserve_ + x >= 0) {
    reserve_ += x;
    // Compared before adding, so a huge x cannot overflow. 125,000 + 40,000 gives 165,000; 400,000
    // more gives kMaxStep.
    if (x > 0) step_ = x >= kMaxStep - step_ ? kMaxStep : step_ + x;
  } else {
    // Book one step ahead, or just this change when it is larger.
    std::int64_t booked = -x > step_ ? x : -step_;
    bool granted = AskChange(booked);
    if (!granted) {
      step_ /= 2;
      // With 30,000 in reserve and x = -32,768 this asks for 2,768, and the reserve ends at 0.
      booked = reserve_ + x;  // only the shortfall
      granted = AskChange(booked);
    }
    if (granted) {
      // From an empty reserve, x = -10,000 with a step of 250,000 leaves 240,000.
      reserve_ += x - booked;
    } else {
      accepted = false;
      unsaved_ = HasRoomFor(-booked);
    }
  }
  // An armed timer is not restarted, so steady bookings cannot put the write-back off.
  if (reserve_ != 0 && !timerArmed_) {
    Start(kWriteBackMs, true);
    timerArmed_ = true;
  }
  return accepted;
}

bool RFTPQuota::Book(std::int64_t change) {
  unsaved_ = false;
  if (!enabled_) return true;
  // Cleared before Change, so a refused booking leaves Undo nothing to take back.
  booking_ = 0;
  if (change == 0) return true;
  if (!Change(change)) return false;
  booking_ = change;
  return true;
}

void RFTPQuota::BookFile(std::string_view realPath) {
  if (enabled_) BookExisting(GetFileSize64(realPath));
}

void RFTPQuota::BookFile(const plat::HeldPlace& place) {
  if (enabled_) BookExisting(GetFileSize64(place));
}

void RFTPQuota::BookExisting(std::int64_t size) {
  if (size >= 0) (void)Book(size);
}

void RFTPQuota::Undo() {
  if (!enabled_ || booking_ == 0) return;
  // Giving bytes back never needs the store's consent; taking back a
  // freeing may, and is then refused like any use.
  (void)Change(-booking_);
  booking_ = 0;
}

std::int64_t RFTPQuota::GetUsed() {
  std::string answer;
  std::int64_t used = 0;
  if (!question_.Ask(kSecQuotaChange, "0", answer) || !ParseBytes(answer, used)) return 0;
  return used - reserve_;
}

std::int64_t RFTPQuota::GetMax() {
  std::string answer;
  std::int64_t maximum = 0;
  if (!question_.Ask(kSecQuotaMax, "", answer) || !ParseBytes(answer, maximum)) return 0;
  return maximum;
}

void RFTPQuota::WriteBack() {
  if (!enabled_ || reserve_ == 0) return;
  (void)AskChange(reserve_);
  reserve_ = 0;
}

void RFTPQuota::OnTimer() {
  timerArmed_ = false;
  WriteBack();
}
