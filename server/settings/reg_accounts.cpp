/*
 * Keeps the users and groups of a domain in registry keys. Both kinds run through the same local
 * helpers, and a Place tells these which pair of keys to use. A save checks the text lengths,
 * flattens the settings into value names and texts, and hands them to WriteAccount, which gathers
 * the changes and applies them once; the single-value setters write straight to open keys instead.
 * Reads report no error: what is absent comes out as its default.
 */
#include "server/settings/reg_accounts.h"

#include <algorithm>

#include "server/settings/account_name.h"
#include "server/settings/account_values.h"
#include "server/settings/expired_accounts.h"
#include "server/settings/ini_file.h"
#include "server/settings/ini_values.h"
#include "server/settings/ip_rule_list.h"
#include "server/settings/reg_key.h"
#include "server/settings/stored_paths.h"

namespace {

using namespace account_values;
using ini_values::EqualsNoCase;

// Where one kind of account lives below the domain's key.
struct Place {
  const char* list;
  const char* settings;
};
constexpr Place kUsers = {"UserList", "UserSettings"};
constexpr Place kGroups = {"GroupList", "GroupSettings"};

std::string ListPath(const Place& place, int domainId) { return RegDomainPath(domainId, place.list); }

// The name is checked before it is joined into a path, since a backslash in it would lead to
// another key. The length limit is inclusive: a path of exactly kRegMaxPathLength is still taken.
std::optional<std::string> SettingsPath(const Place& place, int domainId, std::string_view name) {
  if (!IsStorableAccountName(name)) return std::nullopt;
  std::string path = RegDomainPath(domainId, std::string(place.settings) + "\\" + std::string(name));
  if (path.size() > kRegMaxPathLength) return std::nullopt;
  return path;
}

RRegKey OpenSettings(const Place& place, int domainId, std::string_view name,
                     plat::REGSAM access = plat::KEY_READ) {
  std::optional<std::string> path = SettingsPath(place, domainId, name);
  // A name that cannot be a key opens nothing and so reads as absent.
  return path ? RRegKey::Open(*path, access) : RRegKey::None();
}

// The limit is exclusive: a text of exactly kRegValueSize is already refused.
bool Fits(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.size() < kRegValueSize; });
}

// An empty note is kept as one blank, so that it does not end the list.
std::vector<std::string> StoredNotes(const std::vector<std::string>& notes) {
  std::vector<std::string> stored;
  for (const std::string& note : notes) stored.push_back(note.empty() ? " " : note);
  return stored;
}

// Undoes StoredNotes: the blank kept for an empty note is trimmed to an empty text again. Other
// notes lose their trailing blanks as well, so "x   " reads as "x".
std::vector<std::string> ReadNotes(const RRegKey& key) {
  std::vector<std::string> notes = key.ReadList("Note");
  for (std::string& note : notes) note = TrimNoteEnd(std::move(note));
  return notes;
}

bool StorableGroupLists(const std::vector<std::string>& access, const std::vector<std::string>& rules,
                        const std::vector<std::string>& notes) {
  return Fits(access) && Fits(rules) && Fits(StoredNotes(notes));
}

// Group names are checked one by one because they share one value, joined by bars: a name holding
// a bar would come back as two groups. The joined text must fit as a whole, so many short names
// can be refused together.
bool StorableUser(const RUserSettings& u) {
  for (const std::string& group : u.Group) {
    if (!IsStorableAccountName(group)) return false;
  }
  return Fits({u.Password, u.HomeDir, u.LoginMesFile, ini_values::JoinBar(u.Group)}) &&
         StorableGroupLists(u.Access, u.IPAccess, u.Note);
}

// Value name and text, lists already numbered.
using ValueSet = std::vector<std::pair<std::string, std::string>>;

// Counts only the entries it stores, so {"a", "", "b"} gets the numbers 1 and 2 without a gap. An
// empty entry that has to survive must be replaced first, as StoredNotes does.
void AddList(ValueSet& values, std::string_view name, const std::vector<std::string>& entries) {
  long n = 0;
  for (const std::string& entry : entries) {
    if (!entry.empty()) values.emplace_back(NumberedKey(name, ++n), entry);
  }
}

// Makes the settings key of name hold exactly values and lists the name, in
// one rewrite of the registry file: all of it is stored or none, so a failed
// write never leaves a listed account without its settings.
bool WriteAccount(const Place& place, int domainId, std::string_view name, std::string_view oldName, bool isNew,
                  std::string_view listData, const ValueSet& values) {
  std::optional<std::string> path = SettingsPath(place, domainId, name);
  std::optional<std::string> oldPath = isNew ? path : SettingsPath(place, domainId, oldName);
  if (!path || !oldPath) return false;
  const std::string listPath = ListPath(place, domainId);
  const RRegKey list = RRegKey::Open(listPath);
  // A change in letter case alone is no rename: both names mean the same key, and deleting the old
  // one below would delete the account just written.
  const bool renamed = !isNew && !EqualsNoCase(name, oldName);
  // A new account needs a free name. An existing one must be listed under oldName, and a rename
  // needs a free new name too. With amy and ben listed, saving ben as amy fails here, while saving
  // amy as AMY passes because renamed is false.
  if (isNew ? list.HasString(name) : !list.HasString(oldName) || (renamed && list.HasString(name))) return false;

  RRegChanges changes;
  changes.CreateKey(listPath);
  // A key of a name that is not listed is left over; nothing of it may stay.
  if (isNew || renamed) changes.DeleteTree(*path);
  // Has to follow the DeleteTree, which would otherwise take the new key with it.
  changes.CreateKey(*path);
  for (const auto& [value, text] : values) changes.Write(*path, value, text);
  // Values not written now read as their defaults, as in a new key.
  if (!isNew && !renamed) {
    // The gathered changes are not applied yet, so this lists what earlier writes left. A user
    // stored with three notes and now saved with one loses Note2 and Note3 here.
    for (const std::string& stored : RRegKey::Open(*path).ValueNames()) {
      bool written = std::any_of(values.begin(), values.end(), [&](const auto& v) { return EqualsNoCase(v.first, stored); });
      if (!written) changes.Delete(*path, stored);
    }
  }
  // Deleted first, so that a rename in letter case only takes the new case.
  if (!isNew) changes.Delete(listPath, oldName);
  changes.Write(listPath, name, listData);
  // Without a rename oldPath is the key just filled, so it must stay.
  if (renamed) changes.DeleteTree(*oldPath);
  return changes.Apply();
}

// Works in two separate steps, the list value first, so the account is no longer listed even if
// its settings key stays behind. WriteAccount clears such a leftover before a new account takes
// the name.
bool DeleteAccount(const Place& place, int domainId, std::string_view name) {
  const RRegKey list = RRegKey::Open(ListPath(place, domainId), plat::KEY_ALL_ACCESS);
  if (!list.IsOpen()) return false;
  // A failure is only noted here: the settings key is still deleted, and either failure makes the
  // result false.
  bool ok = list.Delete(name);
  // A name that cannot be a key never had one.
  if (std::optional<std::string> path = SettingsPath(place, domainId, name)) ok = DeleteKeyTree(*path) && ok;
  return ok;
}

// The list decides, not the settings key, so a leftover key is no account. The path is built only
// to turn away names that cannot be keys.
bool Listed(const Place& place, int domainId, std::string_view name) {
  return SettingsPath(place, domainId, name) && RRegKey::Open(ListPath(place, domainId)).HasString(name);
}

}  // namespace

std::optional<std::string> RegUserPath(int domainId, std::string_view name) {
  return SettingsPath(kUsers, domainId, name);
}

std::optional<std::string> RegGroupPath(int domainId, std::string_view name) {
  return SettingsPath(kGroups, domainId, name);
}

RRegAccounts::RRegAccounts(Clock now, StoreLog log, AccountDeleter deleteExpired)
    : now_(std::move(now)), log_(std::move(log)), deleteExpired_(std::move(deleteExpired)) {}

// Takes flag and expiry from the list values and opens no settings key. Expired names are set
// aside in the loop and deleted after it, so the list does not change while it is read.
void RRegAccounts::ReadUserList(std::vector<std::string>& names, std::vector<bool>& enabled,
                                   int domainId) const {
  names.clear();
  enabled.clear();
  const std::int64_t now = now_();
  std::vector<std::string> expired;
  for (RRegKey::Entry& value : RRegKey::Open(ListPath(kUsers, domainId)).Values()) {
    if (value.name.empty()) continue;
    const std::string& data = value.data;
    // The expiry starts after the bar: "1|1000" gives "1000". A value without a bar in second
    // place, such as "1", has no expiry and stays.
    bool gone = data.size() >= 2 && data[1] == '|' && HasExpired(std::string_view(data).substr(2), now);
    if (gone) {
      expired.push_back(std::move(value.name));
    } else {
      names.push_back(std::move(value.name));
      // Only a leading '0' means disabled; "", "1" and "x" count as enabled.
      enabled.push_back(data.empty() || data[0] != '0');
    }
  }
  // The list key is closed again before the hub is called back.
  RetireExpiredAccounts(expired, domainId,
                        deleteExpired_ ? deleteExpired_ : [this](const std::string& name, int id) {
                          return DeleteUser(name, id);
                        },
                        log_);
}

void RRegAccounts::ReadGroupList(std::vector<std::string>& names, int domainId) const {
  names.clear();
  for (RRegKey::Entry& value : RRegKey::Open(ListPath(kGroups, domainId)).Values()) {
    if (!value.name.empty()) names.push_back(std::move(value.name));
  }
}

bool RRegAccounts::UserExists(std::string_view name, int domainId) const { return Listed(kUsers, domainId, name); }

bool RRegAccounts::GroupExists(std::string_view name, int domainId) const {
  return Listed(kGroups, domainId, name);
}

void RRegAccounts::ReadUser(RUserSettings& out, std::string_view name, int domainId) const {
  const RRegKey key = OpenSettings(kUsers, domainId, name);
  out.Password = key.Read("Password", "");
  out.SKEYValues = key.Read("SKEYValues", "");
  out.HomeDir = key.Read("HomeDir", "");
  out.LoginMesFile = key.Read("LoginMesFile", "");
  // An absent value means enabled, hence the default true before the negation.
  out.Disabled = !key.ReadSwitch("Enable", true);
  for (const FlagKey& f : kFlags) out.*f.field = key.ReadSwitch(f.key, false);
  ReadDiskQuota(out, key.Read("DiskQuota", ""));
  // Text without a leading number and negative numbers both become 0.
  out.Expire = std::max<std::int64_t>(ini_values::LeadingNumber(key.Read("Expire", "0")).value_or(0), 0);
  // The default goes in as text, so an absent value takes the same way through ReadLimit as a
  // stored one.
  for (const LimitKey& l : kLimits) out.*l.field = ReadLimit(l, key.Read(l.key, std::to_string(l.def)));
  ReadRatios(out, key.Read("Ratios", ""));
  out.Maintenance = ReadMaintenance(key.Read("Maintenance", ""));
  out.PasswordType = ReadPasswordType(key.Read("PasswordType", kRegularPassword));
  out.IPAccess = AcceptedIPRules(key.ReadList("IPAccess"));
  out.Note = ReadNotes(key);
  out.Access = key.ReadList("Access");
  // A registry file another program wrote may spell a path otherwise.
  SpellStoredPaths(out);
  ReadUserGroups(out.Group, domainId, name);
}

void RRegAccounts::ReadUserGroups(std::vector<std::string>& names, int domainId, std::string_view name) const {
  names = ini_values::SplitBar(OpenSettings(kUsers, domainId, name).Read("Group", ""));
}

void RRegAccounts::ReadGroup(RGroupSettings& out, std::string_view name, int domainId) const {
  const RRegKey key = OpenSettings(kGroups, domainId, name);
  out.Access = key.ReadList("Access");
  SpellStoredPaths(out);
  out.IPAccess = AcceptedIPRules(key.ReadList("IPAccess"));
  out.Note = ReadNotes(key);
}

bool RRegAccounts::WriteUser(const RUserSettings& in, std::string_view oldName, bool isNew,
                                int domainId) const {
  if (!StorableUser(in)) return false;
  // A disabled account with expiry 1800000000 gives "0|1800000000", the form ReadUserList takes
  // apart.
  const std::string listData = (in.Disabled ? "0|" : "1|") + std::to_string(in.Expire);
  ValueSet values = StoredUserValues(in);
  AddList(values, "IPAccess", StoredIPRules(in.IPAccess));
  AddList(values, "Note", StoredNotes(in.Note));
  AddList(values, "Access", in.Access);
  if (!in.Group.empty()) values.emplace_back("Group", ini_values::JoinBar(in.Group));
  return WriteAccount(kUsers, domainId, in.Name, oldName, isNew, listData, values);
}

bool RRegAccounts::WriteGroup(const RGroupSettings& in, std::string_view oldName, bool isNew,
                                 int domainId) const {
  if (!StorableGroupLists(in.Access, in.IPAccess, in.Note)) return false;
  ValueSet values;
  AddList(values, "IPAccess", StoredIPRules(in.IPAccess));
  AddList(values, "Access", in.Access);
  AddList(values, "Note", StoredNotes(in.Note));
  return WriteAccount(kGroups, domainId, in.Name, oldName, isNew, "", values);
}

bool RRegAccounts::DeleteUser(std::string_view name, int domainId) const {
  return DeleteAccount(kUsers, domainId, name);
}

bool RRegAccounts::DeleteGroup(std::string_view name, int domainId) const {
  return DeleteAccount(kGroups, domainId, name);
}

bool RRegAccounts::SetUserValue(UserValue which, std::string_view value, std::string_view name,
                                int domainId) const {
  const RRegKey key = OpenSettings(kUsers, domainId, name, plat::KEY_ALL_ACCESS);
  if (which != UserValue::Password) return key.WriteOrDelete(StoredName(which), value, !value.empty());
  // A new password ends the one-time-password state.
  return key.Write("Password", value) && key.Delete("SKEYValues");
}

bool RRegAccounts::SetUserEnable(bool enabled, std::string_view name, int domainId) const {
  const RRegKey key = OpenSettings(kUsers, domainId, name, plat::KEY_ALL_ACCESS);
  if (!key.IsOpen()) return false;
  // Enabled is the default, so enabling deletes the value instead of writing "1".
  bool ok = key.WriteOrDelete("Enable", "0", !enabled);
  // The list keeps the flag too; left alone, the user list would go on
  // showing the old state.
  const RRegKey list = RRegKey::Open(ListPath(kUsers, domainId), plat::KEY_ALL_ACCESS);
  if (!list.HasString(name)) return false;
  std::string data = list.Read(name, "", kRegEnumDataSize);
  const char flag = enabled ? '1' : '0';
  // Only the flag changes and the expiry stays: "1|1800000000" becomes "0|1800000000". Data
  // without the bar, such as "1", is replaced as a whole and gets the expiry 0.
  if (data.size() >= 2 && data[1] == '|') {
    data[0] = flag;
  } else {
    data = std::string(1, flag) + "|0";
  }
  return list.Write(name, data) && ok;
}

bool RRegAccounts::SetUserBlockIP(std::string_view address, std::string_view name, int domainId) const {
  if (address.empty()) return false;
  const RRegKey key = OpenSettings(kUsers, domainId, name, plat::KEY_ALL_ACCESS);
  if (!key.IsOpen()) return false;
  std::vector<std::string> rules = AcceptedIPRules(key.ReadList("IPAccess"));
  rules.insert(rules.begin(), "D|" + std::string(address));
  if (rules.size() == 1) rules.emplace_back(kAllowRest);
  // Invalid rules were dropped, so the list may be shorter than before;
  // values left above it would come back as rules on the next read.
  return key.RewriteList("IPAccess", rules);
}
