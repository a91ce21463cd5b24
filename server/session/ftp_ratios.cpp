/*
 * Keeps the account that downloads spend and uploads earn. Init must come first: it binds the
 * questions to the user, picks the kind and works out the factor. For the per-session kinds
 * credit_ is the account itself, while for the overall kinds it is only a copy of the last read,
 * and charges go through StoredCredit. CheckDownload leaves what it charged in booking_, from
 * which UndoDownload gives it back.
 */
#include "server/session/ftp_ratios.h"

#include <charconv>
#include <string>

#include "server/filesystem/platform_files.h"
#include "server/runtime/file_utils.h"

RFTPRatios::RFTPRatios(SecurityAsker asker) : question_(std::move(asker)) {}

void RFTPRatios::Init(std::string_view userName, int domainId, std::uint32_t sessionNr,
                      std::string_view localAddress) {
  question_.Bind(userName, domainId, sessionNr, localAddress);
  // Nothing of an earlier user's ratio carries over.
  enabled_ = false;
  kind_ = kFilesPerSession;
  factor_ = 1.0;
  credit_ = 0;
  booking_ = 0;
  std::string answer;
  if (!question_.Ask(kSecRatioType, "", answer)) return;
  enabled_ = true;
  if (EqualsNoCase(answer, "BytesPerSession")) {
    kind_ = kBytesPerSession;
  } else if (EqualsNoCase(answer, "BytesOverall")) {
    kind_ = kBytesOverall;
  } else if (EqualsNoCase(answer, "FilesOverall")) {
    kind_ = kFilesOverall;
  } else {
    kind_ = kFilesPerSession;
  }
  // enabled_ is already set, since RatioNumber answers 1 without asking while it is false. The
  // divisor cannot be 0 because RatioNumber turns 0 into 1. Up 2 and down 6 give 3.0.
  factor_ = static_cast<double>(GetDown()) / static_cast<double>(GetUp());
  // A session starts from the stored credit and never writes its own back.
  if (PerSession()) credit_ = StoredCredit(0).value_or(0);
}

std::optional<double> RFTPRatios::StoredCredit(double change) {
  std::string answer;
  double credit = 0;
  if (!question_.Ask(kSecRatioCredit, change == 0 ? std::string("0") : FormatCredit(change), answer) ||
      !ParseCredit(answer, credit)) {
    return std::nullopt;
  }
  return credit;
}

RFTPRatios::Download RFTPRatios::CheckDownload(std::string_view realPath) {
  return CheckDownload(realPath, [realPath] { return GetFileSize64(realPath); });
}

RFTPRatios::Download RFTPRatios::CheckDownload(std::string_view realPath, const std::function<std::int64_t()>& size) {
  if (!enabled_) return Download::kAllowed;
  // Cleared before the test for free files, so that undoing a free download does not refund an
  // earlier one.
  booking_ = 0;
  if (question_.Ask(kSecRatioFree, realPath)) return Download::kAllowed;
  switch (kind_) {
    case kFilesPerSession:
      // A credit summed from fractions may end just short of 1, so 0.99 is enough and leaves
      // -0.01.
      if (credit_ < 0.99) return Download::kNoCredit;
      booking_ = 1;
      credit_ -= 1;
      return Download::kAllowed;
    case kBytesPerSession: {
      const std::int64_t bytes = size();
      // One byte of slack: a credit of 1000 lets 1001 bytes pass and ends at -1, but refuses 1002.
      // An empty file passes at credit 0.
      if (bytes < 0 || static_cast<double>(bytes - 1) > credit_) return Download::kNoCredit;
      booking_ = bytes;
      credit_ -= static_cast<double>(bytes);
      return Download::kAllowed;
    }
    case kFilesOverall:
    case kBytesOverall: {
      // Read afresh, since other sessions may have changed the store; an unreadable credit counts
      // as 0.
      credit_ = StoredCredit(0).value_or(0);
      const std::int64_t needed = kind_ == kFilesOverall ? 1 : size();
      // A size that cannot be read must not turn the charge into a credit.
      if (needed < 0 || static_cast<double>(needed) > credit_ + 0.01) return Download::kNoCredit;
      // Charged before the data go out, or the download does not start.
      if (!StoredCredit(-static_cast<double>(needed))) return Download::kNotBooked;
      booking_ = needed;
      return Download::kAllowed;
    }
  }
  return Download::kNoCredit;
}

bool RFTPRatios::UndoDownload() {
  if (!enabled_ || booking_ == 0) return true;
  bool booked = true;
  if (PerSession()) {
    credit_ += static_cast<double>(booking_);
  } else {
    booked = StoredCredit(static_cast<double>(booking_)).has_value();
  }
  // Cleared for every kind, so that a second call cannot refund twice.
  booking_ = 0;
  return booked;
}

bool RFTPRatios::CreditUpload(std::int64_t bytes) {
  if (!enabled_ || bytes <= 0) return true;
  booking_ = (kind_ == kBytesPerSession || kind_ == kBytesOverall) ? bytes : 1;
  // With a factor of 3, a file of whatever size earns 3 files, and 700 bytes earn 2100.
  const double earned = factor_ * static_cast<double>(booking_);
  if (!PerSession()) return StoredCredit(earned).has_value();
  credit_ += earned;
  return true;
}

double RFTPRatios::GetCredit() {
  if (PerSession()) return credit_;
  credit_ = StoredCredit(0).value_or(0);
  return credit_;
}

// from_chars takes neither leading blanks nor a sign for an unsigned value, so blanks are skipped
// first and "-3" ends as 1. Overflow does too, while "12x" gives 12.
std::uint32_t RFTPRatios::RatioNumber(RSecRequestType type) {
  if (!enabled_) return 1;
  std::string answer;
  if (!question_.Ask(type, "", answer)) return 1;
  const std::size_t digits = answer.find_first_not_of(" \t");
  if (digits == std::string::npos) return 1;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(answer.data() + digits, answer.data() + answer.size(), value);
  (void)end;
  return error == std::errc() && value != 0 ? value : 1;
}

std::uint32_t RFTPRatios::GetUp() { return RatioNumber(kSecRatioUp); }
std::uint32_t RFTPRatios::GetDown() { return RatioNumber(kSecRatioDown); }
