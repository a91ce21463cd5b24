/*
 * Replaces the %-variables of a reply line in one pass from left to right. ExpandVariables hands
 * the text after each '%' to MatchName, which searches kNames, and appends what Expander::Value
 * makes of the matching entry. Values come from the caller's figures, apart from the session
 * counts by name and the anonymous limit, which are asked through RReplyQueries, and the free disk
 * space, which is read when needed. The length cut and the removal of line breaks come last, so
 * they cover inserted values too.
 */
#include "server/session/reply_variables.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "server/runtime/file_utils.h"
#include "server/runtime/text_utils.h"
#include "server/texts/message.h"
#include "server/texts/reply_catalogue.h"

namespace {

// A new variable needs a value here, an entry in kNames and a case in Expander::Value.
enum class Var {
  kTime, kDate, kUnow, kFup, kFdown, kFtot, kBup, kBdown, kBtot, kIp, kTconm, kTcons, kDfree, kDisk,
  kDir, kName, kUall, kU24h, kLoggedInAll, kMaxUsers, kMaxAnonymous, kUAnonAll, kUAnonThisIP,
  kUNonAnonAll, kUNonAnonThisIP, kUThisName, kRatioCredit, kRatioUp, kRatioDown, kQuotaUsed,
  kQuotaLeft, kQuotaMax, kServerDays, kServerHours, kServerMins, kServerSecs, kServerkbUp,
  kServerkbDown, kServerFilesDown, kServerFilesUp, kServerAvg, kServerKBps,
};

struct Name {
  std::string_view text;
  Var var;
};

// The order of testing: a name that begins another must come after it.
constexpr Name kNames[] = {
    {"time", Var::kTime},
    {"date", Var::kDate},
    {"unow", Var::kUnow},
    {"fup", Var::kFup},
    {"fdown", Var::kFdown},
    {"ftot", Var::kFtot},
    {"bup", Var::kBup},
    {"bdown", Var::kBdown},
    {"btot", Var::kBtot},
    {"ip", Var::kIp},
    {"tconm", Var::kTconm},
    {"tcons", Var::kTcons},
    {"dfree", Var::kDfree},
    {"disk", Var::kDisk},
    {"dir", Var::kDir},
    {"name", Var::kName},
    {"uall", Var::kUall},
    {"u24h", Var::kU24h},
    {"LoggedInAll", Var::kLoggedInAll},
    {"MaxUsers", Var::kMaxUsers},
    {"MaxAnonymous", Var::kMaxAnonymous},
    {"UAnonAll", Var::kUAnonAll},
    {"UAnonThisIP", Var::kUAnonThisIP},
    {"UNonAnonAll", Var::kUNonAnonAll},
    {"UNonAnonThisIP", Var::kUNonAnonThisIP},
    {"UThisName", Var::kUThisName},
    {"RatioCredit", Var::kRatioCredit},
    {"RatioUp", Var::kRatioUp},
    {"RatioDown", Var::kRatioDown},
    {"QuotaUsed", Var::kQuotaUsed},
    {"QuotaLeft", Var::kQuotaLeft},
    {"QuotaMax", Var::kQuotaMax},
    {"ServerDays", Var::kServerDays},
    {"ServerHours", Var::kServerHours},
    {"ServerMins", Var::kServerMins},
    {"ServerSecs", Var::kServerSecs},
    {"ServerkbUp", Var::kServerkbUp},
    {"ServerkbDown", Var::kServerkbDown},
    {"ServerFilesDown", Var::kServerFilesDown},
    {"ServerFilesUp", Var::kServerFilesUp},
    {"ServerAvg", Var::kServerAvg},
    {"ServerKBps", Var::kServerKBps},
};

// Stands in for an unreadable clock in the counters of elapsed time.
constexpr std::int64_t kFallbackNow = 315594000;
constexpr std::size_t kMaxUnlimitedChars = 24;

// Takes the text after the '%' and returns the first entry of kNames it begins with, or null. The
// length test must come first, because std::equal reads as many characters of rest as the name
// has.
const Name* MatchName(std::string_view rest) {
  for (const Name& name : kNames) {
    if (rest.size() < name.text.size()) continue;
    if (std::equal(name.text.begin(), name.text.end(), rest.begin(),
                   [](char a, char b) { return FoldLower(a) == FoldLower(b); })) {
      return &name;
    }
  }
  return nullptr;
}

// Gives at most 63 characters. snprintf returns the length the full text would have had, so the
// min keeps the copy inside buffer when a large %f value does not fit. Each argument must have
// exactly the type its format names.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  return n <= 0 ? std::string() : std::string(buffer, std::min<std::size_t>(n, sizeof buffer - 1));
}

// The catalogue's word for a missing limit, cut to kMaxUnlimitedChars; empty when the text cannot
// be had.
std::string Unlimited() {
  std::string text;
  if (!RMessage::GetTextString(kTextUnlimited, text, -1)) return "";
  return text.substr(0, kMaxUnlimitedChars);
}

// Without a limit the value is ignored, so callers may pass a placeholder such as -1.
std::string LimitOrUnlimited(std::int64_t value, bool limited) {
  return limited ? Format("%" PRId64, value) : Unlimited();
}

std::string LocalTime(std::int64_t now, const char* format, const char* unreadable) {
  // Zero or less means the clock could not be read, so the caller's placeholder text is shown
  // instead of a date in 1970.
  if (now <= 0) return unreadable;
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return unreadable;
  char buffer[350];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// The root of a Windows folder whose free space counts: "X:\" or
// "\\server\share\"; empty for any other form.
std::string FolderRoot(const std::string& folder) {
  if (folder.size() >= 3 && folder[1] == ':' && folder[2] == '\\') return folder.substr(0, 3);
  if (folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\') {
    const std::size_t serverEnd = folder.find('\\', 2);
    if (serverEnd == std::string::npos) return "";
    // The share must be closed by a backslash: "\\srv\pub\x" gives "\\srv\pub\".
    const std::size_t shareEnd = folder.find('\\', serverEnd + 1);
    if (shareEnd == std::string::npos) return "";
    return folder.substr(0, shareEnd + 1);
  }
  return "";
}

// The name shown for %disk: "c:\pub" gives "C" and "\\srv\pub\x" gives "\\srv\pub". Unlike
// FolderRoot it has no closing backslash, and a share without one is returned whole, since substr
// takes everything when find reports npos.
std::string DiskName(const std::string& folder) {
  if (folder.size() >= 3 && folder[1] == ':' && folder[2] == '\\') return std::string(1, FoldUpper(folder[0]));
  if (folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\') {
    const std::size_t serverEnd = folder.find('\\', 2);
    if (serverEnd == std::string::npos) return folder;
    return folder.substr(0, folder.find('\\', serverEnd + 1));
  }
  return "";
}

// Computes the values for one line. Clock and uptime are fixed on construction, so days, hours,
// minutes and seconds in the same line belong to the same moment. It holds references only, so
// figures and queries must outlive it.
class Expander {
 public:
  Expander(const RReplyFigures& f, RReplyQueries& q)
      : f_(f),
        q_(q),
        now_(f.now > 0 ? f.now : kFallbackNow),
        up_(std::max<std::int64_t>(0, now_ - f.serverStartTime)) {}

  std::string Value(Var var) {
    switch (var) {
      // Uses f_.now and not now_, because the fallback time would otherwise be printed as if it
      // were the real one.
      case Var::kTime: return LocalTime(f_.now, "%H:%M:%S", "??:??");
      case Var::kDate: return LocalTime(f_.now, "%A %d %B, %Y", "??? ??????? ??:??:??");
      case Var::kUnow: return Format("%" PRId32, f_.currentSessions);
      case Var::kFup: return Format("%" PRIu32, f_.filesUp);
      case Var::kFdown: return Format("%" PRIu32, f_.filesDown);
      case Var::kFtot: return Format("%" PRIu32, f_.filesUp + f_.filesDown);
      case Var::kBup: return Format("%" PRId64, f_.bytesUp / 1024);
      case Var::kBdown: return Format("%" PRId64, f_.bytesDown / 1024);
      // The sum is divided once: 512 bytes each way print 1 here, while %bup and %bdown print 0.
      case Var::kBtot: return Format("%" PRId64, (f_.bytesUp + f_.bytesDown) / 1024);
      case Var::kIp: return f_.clientName;
      // A session connected for 125 seconds gives 2 here and 5 for the seconds below.
      case Var::kTconm: return Format("%" PRId64, (now_ - f_.connectTime) / 60);
      case Var::kTcons: return Format("%" PRId64, (now_ - f_.connectTime) % 60);
      case Var::kDfree: {
        const std::string root = FolderRoot(f_.realFolder);
        // A folder without a usable root counts as 0 bytes and prints "0.00"; the disk is not
        // asked.
        const std::uint64_t bytes = root.empty() ? 0 : GetFreeDiskSpace(root);
        return Format("%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0));
      }
      case Var::kDisk: return DiskName(f_.realFolder);
      case Var::kDir: return f_.virtualFolder;
      case Var::kName: return f_.userName;
      // nextSessionNumber belongs to the session still to come; its starting value 1 gives 0.
      case Var::kUall: return Format("%" PRIu32, f_.nextSessionNumber - 1);
      case Var::kU24h: return Format("%" PRId64, f_.connectionsLast24h);
      case Var::kLoggedInAll: return Format("%" PRIu32, f_.loginCount);
      case Var::kMaxUsers: return LimitOrUnlimited(f_.maxUsers, f_.maxUsers >= 0);
      case Var::kMaxAnonymous: {
        const std::optional<std::int32_t> max = q_.MaxAnonymousUsers();
        // Both a missing and a negative limit print the word for unlimited.
        return LimitOrUnlimited(max.value_or(-1), max.has_value() && *max >= 0);
      }
      case Var::kUAnonAll: return Format("%" PRId32, f_.anonymousSessions);
      case Var::kUAnonThisIP: return Format("%" PRId32, Anonymous());
      case Var::kUNonAnonAll: return Format("%" PRId32, f_.currentSessions - f_.anonymousSessions);
      // The empty name also counts sessions that have not logged in, so they are part of this
      // figure.
      case Var::kUNonAnonThisIP: return Format("%" PRId32, q_.CountUserSessions("") - Anonymous());
      case Var::kUThisName:
        // Without a user name the manager would count every session.
        return Format("%" PRId32, f_.userName.empty() ? 0 : q_.CountUserSessions(f_.userName));
      case Var::kRatioCredit: {
        const bool bytes = f_.ratioKind == 2 || f_.ratioKind == 4;
        std::string text = Format("%f", bytes ? f_.ratioCredit / 1024 : f_.ratioCredit);
        // Cutting at the point drops the fraction instead of rounding to a whole number: 1536
        // bytes are 1.5 and print "1".
        return text.substr(0, text.find('.'));
      }
      case Var::kRatioUp: return Format("%" PRIu32, f_.ratioUp);
      case Var::kRatioDown: return Format("%" PRIu32, f_.ratioDown);
      case Var::kQuotaUsed: return Format("%" PRId64, std::max<std::int64_t>(0, f_.quotaUsed) / 1024);
      case Var::kQuotaLeft: {
        // std::clamp requires that the lower bound is not above the upper one, so a negative
        // quotaMax is raised to 0 first. With 40960 allowed and 10240 used, 30720 bytes are left
        // and 30 is printed; use beyond the quota prints 0.
        const std::int64_t max = std::max<std::int64_t>(0, f_.quotaMax);
        const std::int64_t left = std::clamp<std::int64_t>(f_.quotaMax - f_.quotaUsed, 0, max);
        return LimitOrUnlimited(left / 1024, f_.quotaMax > 0);
      }
      case Var::kQuotaMax: return LimitOrUnlimited(f_.quotaMax / 1024, f_.quotaMax > 0);
      // An uptime of 93784 seconds splits into 1 day, 2 hours, 3 minutes and 4 seconds over these
      // four cases.
      case Var::kServerDays: return Format("%" PRId64, up_ / 86400);
      case Var::kServerHours: return Format("%" PRId64, up_ / 3600 % 24);
      case Var::kServerMins: return Format("%" PRId64, up_ / 60 % 60);
      case Var::kServerSecs: return Format("%" PRId64, up_ % 60);
      case Var::kServerkbUp: return Format("%.0f", f_.serverKBUp);
      case Var::kServerkbDown: return Format("%.0f", f_.serverKBDown);
      case Var::kServerFilesDown: return Format("%" PRId32, f_.serverFilesDown);
      case Var::kServerFilesUp: return Format("%" PRId32, f_.serverFilesUp);
      case Var::kServerAvg: {
        const std::int64_t seconds = f_.now - f_.serverStartTime;
        const double total = f_.serverKBUp + f_.serverKBDown + 0.1;
        // The divisor is at least 1, which avoids a division by zero in the first second and a
        // negative one when the clock is unreadable. With nothing transferred by then, the added
        // 0.1 prints as "0.100".
        return Format("%.3f", total / static_cast<double>(seconds <= 1 ? 1 : seconds));
      }
      case Var::kServerKBps: return Format("%.3f", static_cast<double>(f_.recentBytes / 8) * (1.0 / 1024));
    }
    // Every Var returns above; this covers the path the compiler sees after the switch.
    return "";
  }

 private:
  std::int32_t Anonymous() { return q_.CountUserSessions("Anonymous"); }

  const RReplyFigures& f_;
  RReplyQueries& q_;
  // Must stay declared before up_, whose initializer reads it: members are initialized in the
  // order of declaration.
  const std::int64_t now_;
  const std::int64_t up_;  // seconds since the server started
};

}  // namespace

std::string ExpandVariables(std::string_view line, const RReplyFigures& figures, RReplyQueries& queries) {
  Expander expander(figures, queries);
  std::string result;
  std::size_t i = 0;
  // Stops reading once the result is full, so variables further on are not evaluated.
  while (i < line.size() && result.size() < kMaxExpandedChars) {
    if (line[i] != '%') {
      result.push_back(line[i++]);
      continue;
    }
    // For a '%' at the end of the line substr starts at the size, which is allowed and gives an
    // empty view that matches no name.
    const Name* name = MatchName(line.substr(i + 1));
    if (name == nullptr) {
      result.append(line.substr(i, 2));  // '%' and the character after it, if any
      // Skipping both characters means the second '%' of "%%name" cannot start a variable, and the
      // text stays "%%name".
      i += 2;
      continue;
    }
    result += expander.Value(name->var);
    i += 1 + name->text.size();
  }
  // The loop checks the length only between steps, so the last value appended can run past the
  // limit.
  if (result.size() > kMaxExpandedChars) result.resize(kMaxExpandedChars);
  // A line break inside a value, such as a folder name, would end the reply line early on the
  // control connection.
  MakeOneLine(result);
  return result;
}
