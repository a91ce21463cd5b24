// What the activity pages show of one session record (the value of one
// "Info=" line of a GETUSERINFO reply, split at '|'): the users list's row
// with its image, the twelve detail labels and the spy page's labels.
// Records of fewer than kMinSessionFields fields are not shown anywhere.
// Pure functions; the user-interface thread (they load numbered texts).
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace adminui {

using Fields = std::vector<std::string>;

inline constexpr std::size_t kMinSessionFields = 26;

// Positions of the record's fields the pages read.
enum SessionField : std::size_t {
  kFieldUser = 0,
  kFieldDomain = 1,
  kFieldState = 2,
  kFieldAddress = 3,
  kFieldHost = 4,
  kFieldCommand = 5,
  kFieldFolder = 6,
  kFieldFile = 7,
  kFieldLogon = 8,
  kFieldTimeOn = 9,
  kFieldIdle = 10,
  kFieldUploaded = 11,
  kFieldDownloaded = 12,
  kFieldSpeed = 13,
  kFieldAvgUp = 14,
  kFieldAvgDown = 15,
  kFieldXferBytes = 16,
  kFieldPercent = 17,
  kFieldFilesUp = 18,
  kFieldFilesDown = 19,
  kFieldSession = 20,
  kFieldQuota = 21,
  kFieldQuotaUsed = 22,
  kFieldQuotaMax = 23,
  kFieldRatioKind = 24,
  kFieldCredit = 25,
  kFieldTls = 26,
  kFieldCipherBits = 27,
  kFieldResumed = 28,
  kFieldCipher = 29,
  kFieldClient = 30,
};

// Images of the rows (indices of the tree image list).
enum SessionImage : int {
  kImageNoTransfer = 7,
  kImageListing = 23,
  kImageReceiving = 24,
  kImageSending = 25,
  kImageIdle = 26,
  kImageAdmin = 27,
};

struct SessionRow {
  QString id, user, ip, activity, fileDir, lastCommand, client;
  int image = kImageNoTransfer;
};

// A decimal field; text that is no number counts as 0.
std::int64_t FieldNumber(const std::string& text);
// Lowercase with the first character in upper case.
QString CapitalName(const std::string& name);
// "%02d:%02d:%02d" of a count of seconds.
QString Clock(std::int64_t seconds);

// The users list's row of a record of at least kMinSessionFields fields;
// hostNames: the "IP" column shows host names where the server has them.
SessionRow SessionRowOf(const Fields& f, bool hostNames);

// The twelve detail labels (row-major, three a row) of a record of at
// least kMinSessionFields fields; the "IP" label shows the other kind of
// address than the list.
std::array<QString, 12> DetailLabels(const Fields& f, bool hostNames);

// The spy page's labels, in the order IP, On, Idle, Speed, Avg. DL,
// Avg. UL, DL, UL, Quota, Credit, SSL, each after its caption; an empty
// text hides the label's line.
std::array<QString, 11> SpyLabels(const Fields& f, const std::array<QString, 11>& captions);

// n / 1024 with one decimal.
QString Kilo(double n);

}  // namespace adminui
