/*
 * Turns one session record, a list of strings read by SessionField position, into the display
 * texts of the list row, the detail labels and the spy labels. The three builders index the record
 * without checking its length up to the credit field, so a caller must first turn away records
 * shorter than kMinSessionFields; the TLS and client fields beyond that are length-checked here.
 * Numbers pass through FieldNumber or Real, which yield 0 for text they can't parse, so a
 * malformed field shows as zero. No state is kept between calls.
 */
#include "admin/ui/session_rows.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "admin/client/input_validation.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString Rate(const std::string& field) {
  // The clamp keeps the narrowing cast in range: "-5" becomes 0 and "5000000000" becomes
  // 4294967295. A number too long for 64 bits is already 0 when it comes out of FieldNumber.
  const std::int64_t n = std::clamp<std::int64_t>(FieldNumber(field), 0, UINT32_MAX);
  return Q(FormatKBps(static_cast<std::uint32_t>(n), true));
}

double Real(const std::string& text) {
  bool ok = false;
  const double v = QString::fromStdString(text).toDouble(&ok);
  return ok ? v : 0.0;
}

QString OneDecimal(double v) { return QString::number(v, 'f', 1); }

// "12.5MB of 100.0MB"; empty without a quota.
QString QuotaText(const Fields& f) {
  // Only the exact text "0" means no quota; another value, even an empty one, yields the used and
  // maximum figures.
  if (f[kFieldQuota] == "0") return {};
  return OneDecimal(Real(f[kFieldQuotaUsed])) + UiText(4043) + ' ' + UiText(4050) + ' ' +
         OneDecimal(Real(f[kFieldQuotaMax])) + UiText(4043);
}

// The ratio credit: whole files or kilobytes; empty for another kind.
QString CreditText(const Fields& f) {
  const std::string& kind = f[kFieldRatioKind];
  // Kinds 1 and 3 count files, so the fraction is cut off, not rounded: "12.75" shows as 12. Kinds
  // 2 and 4 go through Kilo instead, so "1536" shows as 1.5.
  if (kind == "1" || kind == "3") {
    std::string credit = f[kFieldCredit];
    if (const auto dot = credit.rfind('.'); dot != std::string::npos) credit.erase(dot);
    return Q(credit) + ' ' + UiText(4047);
  }
  if (kind == "2" || kind == "4") return Kilo(Real(f[kFieldCredit])) + UiText(4042);
  return {};
}

QString Transferred(const std::string& bytes, const std::string& files) {
  return Kilo(static_cast<double>(static_cast<std::uint64_t>(FieldNumber(bytes)))) + UiText(4042) + " (" + Q(files) +
         ")";
}

}  // namespace

std::int64_t FieldNumber(const std::string& text) {
  std::int64_t v = 0;
  // from_chars reads the leading digits and ignores what follows, so "12x" gives 12. A leading
  // blank or '+' and a value outside 64 bits give 0.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() ? v : 0;
}

QString CapitalName(const std::string& name) {
  QString s = Q(name).toLower();
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

QString Clock(std::int64_t seconds) {
  // Hours aren't wrapped into days: 3725 gives "01:02:05" and 90000 gives "25:00:00".
  return QString::asprintf("%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds % 3600 / 60),
                           static_cast<int>(seconds % 60));
}

QString Kilo(double n) { return OneDecimal(n / 1024.0); }

SessionRow SessionRowOf(const Fields& f, bool hostNames) {
  SessionRow row;
  QString percent = Q(f[kFieldPercent]);
  // Pads one digit to two, "5" to "05", so the percentage keeps its width while it is below 100.
  if (percent.size() == 1) percent.prepend('0');
  row.id = Q(f[kFieldSession]);
  row.user = CapitalName(f[kFieldUser]);
  row.ip = !f[kFieldHost].empty() && hostNames ? Q(f[kFieldHost]).toLower() : Q(f[kFieldAddress]);
  const QString bytes = Q(f[kFieldXferBytes]);
  const std::string& state = f[kFieldState];
  // The folder is the default for the file column; the transfer states 2, 3, 5 and 6 replace it
  // with the file name, and state 1 blanks it.
  QString file = Q(f[kFieldFolder]);
  if (state == "1") {
    row.activity = UiText(4030);
    file.clear();
    row.image = kImageAdmin;
  } else if (state == "2") {
    row.activity = UiText(4031) + ' ' + percent + "% " + bytes;
    file = Q(f[kFieldFile]);
    row.image = kImageSending;
  } else if (state == "3") {
    row.activity = UiText(4032) + ' ' + bytes;
    file = Q(f[kFieldFile]);
    row.image = kImageReceiving;
  } else if (state == "4") {
    row.activity = UiText(4033) + ' ' + bytes;
    row.image = kImageListing;
  } else if (state == "5" || state == "6" || state == "7") {
    row.activity = UiText(4034);
    if (state != "7") file = Q(f[kFieldFile]);
    row.image = state == "5" ? kImageSending : state == "6" ? kImageReceiving : kImageListing;
  } else {
    // An unknown state lands here too: it keeps the folder and the row's initial image,
    // kImageNoTransfer.
    row.activity = UiText(4029);
  }
  row.activity = row.activity.toLower();
  // Without a user name, neither folder nor file is shown, whatever the state chose above.
  if (f[kFieldUser].empty()) file.clear();
  row.fileDir = file.toLower();
  row.lastCommand = Q(f[kFieldCommand]).toLower();
  // Runs before the TLS step on purpose of order: a receiving session idle for 61 seconds turns
  // from 24 to 26 and stays there, as the switch below has no case for the idle image. At exactly
  // 60 seconds it is still 24 and becomes 30 under TLS.
  if (row.image != kImageAdmin && FieldNumber(f[kFieldIdle]) > 60) row.image = kImageIdle;
  // 30 fields are needed for the whole TLS group, whose last position is 29; a shorter record
  // counts as having no TLS.
  if (f.size() >= 30 && f[kFieldTls] == "1") {
    switch (row.image) {
      case kImageNoTransfer: row.image = 33; break;
      case kImageListing: row.image = 32; break;
      case kImageReceiving: row.image = 30; break;
      case kImageSending: row.image = 31; break;
      case kImageAdmin: row.image = 34; break;
      default: break;
    }
  }
  // A reused row must not keep another session's client name.
  if (f.size() >= 31) row.client = Q(f[kFieldClient]);
  return row;
}

std::array<QString, 12> DetailLabels(const Fields& f, bool hostNames) {
  std::array<QString, 12> l;
  const auto label = [](int text, const QString& value) { return UiText(text) + ": " + value; };
  char since[50] = "";
  const std::time_t logon = static_cast<std::time_t>(FieldNumber(f[kFieldLogon]));
  // The logon field is taken as seconds since the epoch and shown in local time. If the conversion
  // fails, the buffer stays empty and the label shows its caption alone.
  if (std::tm tm{}; localtime_r(&logon, &tm)) std::strftime(since, sizeof since, "%a %X", &tm);
  // The indices follow the grid down its columns: 0, 3, 6 and 9 form the first, 1, 4, 7 and 10 the
  // second, 2, 5, 8 and 11 the third.
  l[3] = label(4037, QString::fromLocal8Bit(since));
  l[6] = label(4038, Clock(FieldNumber(f[kFieldTimeOn])));
  l[9] = label(4039, Clock(FieldNumber(f[kFieldIdle])));
  l[4] = label(4036, Rate(f[kFieldSpeed]));
  l[7] = label(4040, Rate(f[kFieldAvgDown]));
  l[10] = label(4041, Rate(f[kFieldAvgUp]));
  l[1] = label(4053, !f[kFieldHost].empty() && !hostNames ? Q(f[kFieldHost]) : Q(f[kFieldAddress]).toLower());
  l[2] = label(4044, Transferred(f[kFieldDownloaded], f[kFieldFilesDown]));
  l[5] = label(4051, Transferred(f[kFieldUploaded], f[kFieldFilesUp]));
  l[11] = label(4045, f[kFieldRatioKind] == "0" ? UiText(4046) : CreditText(f));
  l[8] = label(4048, f[kFieldQuota] == "0" ? UiText(4049) : QuotaText(f));
  l[0] = UiText(4052) + ": (" + Q(f[kFieldSession]) + ") " + CapitalName(f[kFieldUser]);
  return l;
}

std::array<QString, 11> SpyLabels(const Fields& f, const std::array<QString, 11>& captions) {
  std::array<QString, 11> l;
  const auto label = [&](int i, const QString& value) { return captions[i] + ' ' + value; };
  l[0] = label(0, Q(f[kFieldAddress]));
  l[1] = label(1, Clock(FieldNumber(f[kFieldTimeOn])));
  l[2] = label(2, Clock(FieldNumber(f[kFieldIdle])));
  l[3] = label(3, Rate(f[kFieldSpeed]));
  l[4] = label(4, Rate(f[kFieldAvgDown]));
  l[5] = label(5, Rate(f[kFieldAvgUp]));
  l[6] = label(6, Transferred(f[kFieldDownloaded], f[kFieldFilesDown]));
  l[7] = label(7, Transferred(f[kFieldUploaded], f[kFieldFilesUp]));
  // Entries 8, 9 and 10 are left empty when there is nothing to tell, which is how the page knows
  // to hide those lines; the others always carry at least their caption.
  if (const QString quota = QuotaText(f); !quota.isEmpty()) l[8] = label(8, quota);
  if (const QString credit = CreditText(f); !credit.isEmpty() && f[kFieldRatioKind] != "0") l[9] = label(9, credit);
  if (f.size() >= 30 && f[kFieldTls] == "1") {
    // The parentheses limit the lowercasing to the value, so the caption keeps its case. Bits
    // "256", resumed "1" and cipher "AES" give " 256 bit r-aes" after it.
    l[10] = captions[10] + (' ' + Q(f[kFieldCipherBits]) + " bit " + (f[kFieldResumed] == "1" ? "r-" : "") +
                            Q(f[kFieldCipher]))
                               .toLower();
  }
  return l;
}

}  // namespace adminui
