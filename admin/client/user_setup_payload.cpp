/*
 * Translates account and group settings between payload objects and the Key=value lines of the
 * admin commands. Constant tables tie keys to payload members, and reader and writer share them,
 * so a key added to kTexts, kRatioParts, kWords or kLists is both read and sent. Reading starts
 * from a payload with default values, overwrites what the reply names, and ends by copying the
 * booked figures into stored. Writing compares against that copy, so it depends on
 * KeepFiguresAsStored having run at the right moment.
 */
#include "admin/client/user_setup_payload.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "admin/client/admin_codecs.h"
#include "admin/client/payload_fields.h"

namespace {

using U = RUserSetupPayload;
using G = RGroupSetupPayload;

// In the order SETUSERSETUP sends them, after User=.
constexpr auto kTexts = std::to_array<RPayloadField<U>>({
    TextField("Password", &U::Password),
    TextField("HomeDir", &U::HomeDir),
    TextField("LoginMesFile", &U::LoginMesFile),
    FlagField("Disable", &U::Disable),
    FlagField("RelPaths", &U::RelPaths),
    FlagField("NeedSecure", &U::NeedSecure),
    FlagField("HideHidden", &U::HideHidden),
    FlagField("AlwaysAllowLogin", &U::AlwaysAllowLogin),
    FlagField("ChangePassword", &U::ChangePassword),
    FlagField("QuotaEnable", &U::QuotaEnable),
    NumberField("MaxUsersLoginPerIP", &U::MaxUsersLoginPerIP),
    NumberField("SpeedLimitUp", &U::SpeedLimitUp),
    NumberField("SpeedLimitDown", &U::SpeedLimitDown),
    NumberField("MaxNrUsers", &U::MaxNrUsers),
    NumberField("IdleTimeOut", &U::IdleTimeOut),
    NumberField("SessionTimeOut", &U::SessionTimeOut),
});
// Kept apart from kTexts because UserSetupLines places Expire between the two groups.
constexpr auto kRatioParts = std::to_array<RPayloadField<U>>({
    NumberField("RatioUp", &U::RatioUp),
    NumberField("RatioDown", &U::RatioDown),
});
constexpr auto kReadOnly = std::to_array<RPayloadField<U>>({FlagField("EncryptPasswords", &U::EncryptPasswords)});

struct WideKey {
  const char* key;
  std::int64_t U::*field;
};
// Two named constants instead of a table, since the writer treats them differently: the used
// figure goes out only when changed, the maximum with each save.
constexpr WideKey kQuotaUsed{"QuotaCurrent", &U::QuotaCurrent};
constexpr WideKey kQuotaMaximum{"QuotaMaximum", &U::QuotaMaximum};

// Words by code; a word outside the list leaves the field as it was.
struct WordKey {
  const char* key;
  std::uint8_t U::*field;
  // The index of a word is its code. Shorter lists are padded with nullptr, so both reader and
  // writer must test for null before using an entry.
  std::array<const char*, 5> words;
};
constexpr auto kWords = std::to_array<WordKey>({
    {"Maintenance", &U::Maintenance, {"None", "System", "Group", "Domain", "ReadOnly"}},
    {"PasswordType", &U::PasswordType, {"Regular", "OTP S/KEY MD4", "OTP S/KEY MD5", nullptr, nullptr}},
    {"Ratios", &U::Ratios, {"None", "FilesPerSession", "BytesPerSession", "FilesOverall", "BytesOverall"}},
});

struct ListKey {
  const char* key;
  std::vector<std::string> U::*list;
};
// Sent in this order; the group-derived rules are shown, never sent.
constexpr auto kLists = std::to_array<ListKey>(
    {{"Access", &U::Access}, {"IPAccess", &U::IPAccess}, {"Group", &U::Group}, {"Note", &U::Note}});
constexpr auto kShownLists = std::to_array<ListKey>(
    {{"GroupAccess", &U::GroupAccess}, {"GroupIPAccess", &U::GroupIPAccess}});

// Appends rather than replaces: a key that occurs three times yields three entries in reply order.
// The result tells whether the key belonged to the given range. kv must hold at least two parts.
bool TakeList(const ListKey* begin, const ListKey* end, U& p, const std::vector<std::string>& kv) {
  for (const ListKey* l = begin; l != end; ++l) {
    if (!SameNoCase(kv[0], l->key)) continue;
    (p.*l->list).push_back(kv[1]);
    return true;
  }
  return false;
}

// Text without a number gives 0, because v keeps its initial value. The plus sign is skipped by
// hand since std::from_chars does not accept one. The upper limit is tested in negated form so
// that NaN, which fails each comparison, also enters that branch and becomes 0.
float ReadCredit(const std::string& text) {
  const std::string t = TrimText(text);
  double v = 0;
  const char* b = t.data();
  if (!t.empty() && *b == '+') ++b;
  std::from_chars(b, t.data() + t.size(), v);
  // Kept within what the 32-bit field and the server's text buffer hold.
  if (!(v < 1e20)) v = v > 0 ? 1e20 : 0;
  if (v < -1e20) v = -1e20;
  return static_cast<float>(v);
}

// Offers the key to one table after another and stops at the first that knows it; a key none of
// them knows is dropped. The caller guarantees that kv[1] exists.
void TakeUserLine(U& p, const std::vector<std::string>& kv) {
  if (TakeField(kTexts, p, kv[0], kv[1]) || TakeField(kRatioParts, p, kv[0], kv[1]) ||
      TakeField(kReadOnly, p, kv[0], kv[1]))
    return;
  if (SameNoCase(kv[0], "Expire")) {
    p.Expire = ReadDecimal64(kv[1]);
    return;
  }
  if (SameNoCase(kv[0], "RatiosCredit")) {
    p.RatiosCredit = ReadCredit(kv[1]);
    return;
  }
  for (const WideKey& w : {kQuotaUsed, kQuotaMaximum}) {
    if (!SameNoCase(kv[0], w.key)) continue;
    p.*w.field = ReadDecimal64(kv[1]);
    return;
  }
  for (const WordKey& w : kWords) {
    if (!SameNoCase(kv[0], w.key)) continue;
    // "Maintenance=Domain" matches at index 3 and stores 3.
    for (std::size_t i = 0; i < w.words.size(); ++i)
      if (w.words[i] != nullptr && SameNoCase(kv[1], w.words[i])) p.*w.field = static_cast<std::uint8_t>(i);
    return;
  }
  if (!TakeList(kLists.begin(), kLists.end(), p, kv)) (void)TakeList(kShownLists.begin(), kShownLists.end(), p, kv);
}

}  // namespace

// Fifteen digits are more than a float needs to be restored exactly, so ReadCredit gets the same
// credit back, within its limits. The widening shows in the text: 0.1f is written as
// 0.100000001490116.
std::string FormatCredit(float credit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", static_cast<double>(credit));
  return text;
}

std::unique_ptr<RUserSetupPayload> ParseUserSetup(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return nullptr;
  auto payload = std::make_unique<U>(kNodeUser, std::string());
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    // A line that does not split into key and value is skipped, since TakeUserLine reads kv[1]
    // unchecked.
    if (kv.size() >= 2) TakeUserLine(*payload, kv);
  }
  // Has to follow the loop. Taken earlier, the copy would hold the defaults, and the next save
  // would send figures that had merely been read.
  KeepFiguresAsStored(*payload);
  return payload;
}

std::unique_ptr<RGroupSetupPayload> ParseGroupSetup(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return nullptr;
  auto payload = std::make_unique<G>(kNodeGroup, std::string());
  G& p = *payload;
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() < 2) continue;
    if (SameNoCase(kv[0], "Access")) p.Access.push_back(kv[1]);
    else if (SameNoCase(kv[0], "IPAccess")) p.IPAccess.push_back(kv[1]);
    else if (SameNoCase(kv[0], "Note")) p.Note.push_back(kv[1]);
  }
  return payload;
}

std::vector<std::string> UserSetupLines(const RUserSetupPayload& p) {
  std::vector<std::string> lines;
  // Present only on a rename, and placed before User=, which carries the new name.
  if (!p.oldName.empty()) lines.push_back("OldUser=" + p.oldName);
  lines.push_back("User=" + p.name);
  AppendFields(kTexts, p, lines);
  lines.push_back("Expire=" + std::to_string(p.Expire));
  AppendFields(kRatioParts, p, lines);
  // Exact float comparison works here because stored is a plain copy of the same member: an
  // untouched credit compares equal, and a changed one differs.
  if (p.RatiosCredit != p.stored.RatiosCredit) lines.push_back("RatiosCredit=" + FormatCredit(p.RatiosCredit));
  if (p.QuotaCurrent != p.stored.QuotaCurrent) {
    lines.push_back(std::string(kQuotaUsed.key) + "=" + std::to_string(p.QuotaCurrent));
  }
  lines.push_back(std::string(kQuotaMaximum.key) + "=" + std::to_string(p.QuotaMaximum));
  for (const WordKey& w : kWords) {
    const std::uint8_t code = p.*w.field;
    // The range test must come before the indexing. A code without a word falls back to the first
    // one: PasswordType 3 hits a nullptr and is sent as "Regular", and Maintenance 9 is out of
    // range and is sent as "None".
    const char* word = code < w.words.size() && w.words[code] != nullptr ? w.words[code] : w.words[0];
    lines.push_back(std::string(w.key) + "=" + word);
  }
  for (const ListKey& l : kLists) AppendList(l.key, p.*l.list, lines);
  return lines;
}

// Call this after a save only if the server accepted it. Without the call, the next save would
// send the same figure again over what was booked since; with a call after a failed save, the
// user's change would no longer count as one and would not be sent.
void KeepFiguresAsStored(RUserSetupPayload& p) { p.stored = {p.RatiosCredit, p.QuotaCurrent}; }

std::vector<std::string> GroupSetupLines(const RGroupSetupPayload& p) {
  std::vector<std::string> lines;
  if (!p.oldName.empty()) lines.push_back("OldGroup=" + p.oldName);
  lines.push_back("Group=" + p.name);
  AppendList("Access", p.Access, lines);
  AppendList("IPAccess", p.IPAccess, lines);
  AppendList("Note", p.Note, lines);
  return lines;
}
