// RFTPRatios: a session's upload/download ratio account. A user with a
// ratio earns download credit by uploading: RatioDown / RatioUp units of
// credit per unit uploaded, counted in files or in bytes, either for this
// session alone (the session starts from the stored credit and keeps its
// own) or over all sessions (booked in the account store at once).
//
// Example (RETR and STOR):
//   switch (ratios.CheckDownload(realPath)): kNoCredit -> 1134, kNotBooked
//                           -> 1276 (the store takes no booking now)
//   download failed:        ratios.UndoDownload();
//   upload ended (or failed with the partial file kept):
//                           ratios.CreditUpload(bytesReceived);
//
// Created and deleted with the session, which owns it; bound to the user
// by Init at every login. Server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/held_place.h"
#include "server/session/account_question.h"

class RFTPRatios {
 public:
  enum Kind : std::uint8_t {
    kFilesPerSession = 1,
    kBytesPerSession = 2,
    kFilesOverall = 3,
    kBytesOverall = 4,
  };

  explicit RFTPRatios(SecurityAsker asker = AskSecurityLayer);

  // Asks for the user's ratio kind; without a ratio the account stays
  // disabled and every download may start.
  void Init(std::string_view userName, int domainId, std::uint32_t sessionNr, std::string_view localAddress);

  enum class Download {
    kAllowed,    // charged, or nothing to charge
    kNoCredit,   // not enough credit
    kNotBooked,  // the store refused the charge (it cannot be written now)
  };
  // Whether the download of this file may start; charges its credit.
  [[nodiscard]] Download CheckDownload(std::string_view realPath);
  // The same with the file's size in bytes (below 0: unknown, nothing is
  // charged and the download refused), read only where the kind charges
  // bytes.
  [[nodiscard]] Download CheckDownload(std::string_view realPath, const std::function<std::int64_t()>& size);
  // Gives back what the last CheckDownload charged; false when the store
  // refused to book it back.
  bool UndoDownload();
  // Forgets what the last CheckDownload charged without giving it back: a
  // failed write of the store took the charge back already.
  void ForgetDownload() { booking_ = 0; }
  // Credits an upload of bytes (more than 0); false when the store refused
  // the booking.
  bool CreditUpload(std::int64_t bytes);

  // Files (kinds 1, 3) or bytes (2, 4) the user may still download; for
  // kinds 3 and 4 read from the store.
  double GetCredit();
  // The ratio numbers; 1 when unknown or 0.
  std::uint32_t GetUp();
  std::uint32_t GetDown();

  bool enabled() const { return enabled_; }
  Kind kind() const { return kind_; }
  double factor() const { return factor_; }

 private:
  bool PerSession() const { return kind_ == kFilesPerSession || kind_ == kBytesPerSession; }
  // The stored credit after adding change ("0" only reads); nothing when
  // refused or unreadable.
  std::optional<double> StoredCredit(double change);
  std::uint32_t RatioNumber(RSecRequestType type);

  RAccountQuestion question_;
  bool enabled_ = false;
  Kind kind_ = kFilesPerSession;
  double factor_ = 1.0;
  double credit_ = 0;
  std::int64_t booking_ = 0;  // of the download in progress: bytes, or 1 file
};
