/*
 * Reads and writes the users and groups of settings-file domains, where an account is spread over
 * a numbered list entry in the domain's section and a section of its own. Reads find names through
 * the index that Names returns and take values from the account's section. Changes are gathered in
 * an RIniChanges and go out through one Apply, so list entry and section change together. Because
 * deleting an entry renumbers those behind it, WriteUser and SetUserEnable retire expired accounts
 * first and look up positions only afterwards.
 */
#include "server/settings/ini_accounts.h"

#include <algorithm>

#include "server/settings/account_name.h"
#include "server/settings/account_path_forms.h"
#include "server/settings/account_values.h"
#include "server/settings/expired_accounts.h"
#include "server/settings/ini_domain_list.h"
#include "server/settings/ini_values.h"
#include "server/settings/ip_rule_list.h"
#include "server/settings/numbered_lists.h"
#include "server/settings/stored_paths.h"

namespace {

using namespace account_values;
using ini_values::EqualsNoCase;
using ini_values::IsTrueWord;
using ini_values::LeadingNumber;

constexpr std::size_t kUserGroupKeySize = 500;
constexpr std::size_t kEnableEntrySize = 350;

std::vector<std::string> ReadRules(const RIniFile& file, const std::string& section) {
  return AcceptedIPRules(file.ReadList(section, "IPAccess", kLongValue));
}

// The profile functions drop the quotes a note is written in; an empty note
// is stored as one quoted blank, so that it still counts as an entry.
std::vector<std::string> ReadNotes(const RIniFile& file, const std::string& section) {
  std::vector<std::string> notes = file.ReadList(section, "Note", kLongValue);
  for (std::string& note : notes) note = TrimNoteEnd(std::move(note));
  return notes;
}

std::vector<std::string> QuotedNotes(const std::vector<std::string>& notes) {
  std::vector<std::string> quoted;
  for (const std::string& note : notes) quoted.push_back("\"" + (note.empty() ? std::string(" ") : note) + "\"");
  return quoted;
}

// Checked before the first write, so a refused value never leaves an
// account half rewritten.
bool FitsLongValue(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    // The limit itself is refused: a text must be shorter than kLongValue. A line break would end
    // the value early and turn the rest into a line of its own in the file.
    if (t.size() >= kLongValue || ini_values::HasLineBreak(t)) return false;
  }
  return true;
}

// Names and values the section can hold and read back whole.
bool StorableGroupLists(const std::vector<std::string>& access, const std::vector<std::string>& rules,
                        const std::vector<std::string>& notes) {
  // Notes are measured with the quotes they are written in, so a note can have at most kLongValue
  // - 3 characters.
  return FitsLongValue(access) && FitsLongValue(rules) && FitsLongValue(QuotedNotes(notes));
}

bool StorableUser(const RUserSettings& u) {
  if (!IsStorableAccountName(u.Name)) return false;
  for (const std::string& group : u.Group) {
    if (!IsStorableAccountName(group)) return false;
  }
  // The joined group names, bars included, are held to the size ReadUserGroups reads with, or the
  // last groups would be cut off on the next read.
  return FitsLongValue({u.Password, u.HomeDir, u.LoginMesFile}) &&
         ini_values::JoinBar(u.Group).size() < kUserGroupKeySize &&
         StorableGroupLists(u.Access, u.IPAccess, u.Note);
}

}  // namespace

std::string UserSection(std::string_view name, int domainId) {
  return numbered_lists::SectionName(numbered_lists::kUserSection, name, std::to_string(domainId));
}

std::string GroupSection(std::string_view name, int domainId) {
  return numbered_lists::SectionName(numbered_lists::kGroupSection, name, std::to_string(domainId));
}

RIniAccounts::RIniAccounts(const RIniFile& file, Clock now, StoreLog log, AccountDeleter deleteExpired)
    : file_(file), now_(std::move(now)), log_(std::move(log)), deleteExpired_(std::move(deleteExpired)) {}

void RIniAccounts::ReadUserList(std::vector<std::string>& names, std::vector<bool>& enabled,
                                   int domainId) const {
  names.clear();
  enabled.clear();
  ScanUserList(&names, &enabled, domainId);
}

void RIniAccounts::RetireExpiredUsers(int domainId) const { ScanUserList(nullptr, nullptr, domainId); }

void RIniAccounts::ScanUserList(std::vector<std::string>* names, std::vector<bool>* enabled, int domainId) const {
  const std::int64_t now = now_();
  std::vector<std::string> expired;
  // Read through the index, so the list read at start-up or at a reload is
  // the one later look-ups use. The deletions below change the file and so
  // end the index's life: it is not touched after them.
  for (const std::string& entry : Names("User", domainId).Entries()) {
    // In "old|1|1000" the bar is at 3, the flag at 4, the second bar at 5, and the expiry starts
    // at 6. An entry without a bar counts as enabled and has no expiry.
    const std::size_t bar = entry.find('|');
    bool on = true;
    bool gone = false;
    if (bar != std::string::npos) {
      on = !(bar + 1 < entry.size() && entry[bar + 1] == '0');
      // The expiry is looked at only behind a flag of exactly one character: "bob|10|1000" stays
      // listed whatever the time.
      gone = bar + 2 < entry.size() && entry[bar + 2] == '|' && HasExpired(std::string_view(entry).substr(bar + 3), now);
    }
    if (gone) {
      expired.push_back(entry.substr(0, bar));
    } else if (names != nullptr) {
      names->push_back(entry.substr(0, bar));
      enabled->push_back(on);
    }
  }
  if (expired.empty()) return;
  RetireExpiredAccounts(expired, domainId,
                        deleteExpired_ ? deleteExpired_ : [this](const std::string& name, int id) {
                          return DeleteUser(name, id);
                        },
                        log_);
}

void RIniAccounts::ReadGroupList(std::vector<std::string>& names, int domainId) const {
  names.clear();
  for (const std::string& entry : Names("Group", domainId).Entries()) {
    names.emplace_back(ini_values::BeforeBar(entry));
  }
}

void RIniAccounts::ForEachAccountPath(int domainId, const PathVisitor& visit) const {
  const plat::ProfileText text = file_.Current();
  const auto rules = [&](const std::string& section, const std::string& account) {
    const std::vector<std::string> access = RIniFile::ReadList(text, section, "Access", kLongValue);
    for (std::size_t i = 0; i < access.size(); ++i) {
      const std::string_view path = RulePathOf(access[i]);
      // The index counts from zero and the keys from one, so access[1] is reported as Access2.
      // Rules without a path are skipped but still take up their number.
      if (!path.empty()) visit(account, "Access" + std::to_string(i + 1), path);
    }
  };
  for (const std::string& entry : Names("User", domainId).Entries()) {
    const std::string name(ini_values::BeforeBar(entry));
    const std::string section = UserSection(name, domainId);
    const std::string account = "User " + name;
    // The home folder is reported even when it is empty, unlike a rule's path, so the visitor must
    // expect an empty path here.
    visit(account, "HomeDir", RIniFile::Read(text, section, "HomeDir", "", kLongValue));
    rules(section, account);
  }
  for (const std::string& entry : Names("Group", domainId).Entries()) {
    const std::string name(ini_values::BeforeBar(entry));
    rules(GroupSection(name, domainId), "Group " + name);
  }
}

const RIniNameIndex& RIniAccounts::Names(std::string_view listName, int domainId) const {
  return file_.Names(DomainSection(domainId), listName, kListEntrySize);
}

bool RIniAccounts::UserExists(std::string_view name, int domainId) const {
  // Positions count from 1, so 0 means not listed.
  return Names("User", domainId).Find(name) != 0;
}

bool RIniAccounts::GroupExists(std::string_view name, int domainId) const {
  return Names("Group", domainId).Find(name) != 0;
}

void RIniAccounts::ReadUser(RUserSettings& out, std::string_view name, int domainId) const {
  // The list is not consulted: for a name without a section the fields come from the defaults
  // given to each read. Whether the account exists is for UserExists to answer.
  const std::string section = UserSection(name, domainId);
  auto text = [&](const char* key) { return file_.Read(section, key, "", kLongValue); };
  out.Name = std::string(name) + "|" + std::to_string(domainId);
  out.Password = text("Password");
  out.SKEYValues = text("SKEYValues");
  out.HomeDir = text("HomeDir");
  out.LoginMesFile = text("LoginMesFile");
  // Only a true word enables; an unreadable value must not open an account.
  out.Disabled = !IsTrueWord(file_.Read(section, "Enable", "TRUE", kLongValue));
  for (const FlagKey& f : kFlags) out.*f.field = IsTrueWord(text(f.key));

  ReadDiskQuota(out, text("DiskQuota"));
  // Unreadable and negative values both end as 0, which HasExpired does not count as expired; -5
  // reads as 0.
  out.Expire = std::max<std::int64_t>(LeadingNumber(file_.Read(section, "Expire", "0", kLongValue)).value_or(0), 0);

  for (const LimitKey& l : kLimits) {
    out.*l.field = ReadLimit(l, file_.Read(section, l.key, std::to_string(l.def), kLongValue));
  }
  ReadRatios(out, text("Ratios"));
  out.Maintenance = ReadMaintenance(text("Maintenance"));
  out.PasswordType = ReadPasswordType(file_.Read(section, "PasswordType", kRegularPassword, kLongValue));

  out.IPAccess = ReadRules(file_, section);
  out.Note = ReadNotes(file_, section);
  out.Access = file_.ReadList(section, "Access", kLongValue);
  // A hand-written file may spell a path otherwise than the hub stores it.
  SpellStoredPaths(out);
  ReadUserGroups(out.Group, domainId, name);
}

void RIniAccounts::ReadUserGroups(std::vector<std::string>& names, int domainId,
                                     std::string_view name) const {
  names = ini_values::SplitBar(file_.Read(UserSection(name, domainId), "Group", "", kUserGroupKeySize));
}

void RIniAccounts::ReadGroup(RGroupSettings& out, std::string_view name, int domainId) const {
  const std::string section = GroupSection(name, domainId);
  out.Name = std::string(name) + "|" + std::to_string(domainId);
  out.Access = file_.ReadList(section, "Access", kLongValue);
  SpellStoredPaths(out);
  out.IPAccess = ReadRules(file_, section);
  out.Note = ReadNotes(file_, section);
}

bool RIniAccounts::WriteListEntry(RIniChanges& changes, std::string_view listName, std::string_view entry,
                                  std::string_view name, std::string_view oldName, bool isNew,
                                  int domainId) const {
  const std::string section = DomainSection(domainId);
  // Positions come from the file as it is now, after any expired account
  // went, so an entry never lands on another account's number.
  const RIniNameIndex& names = Names(listName, domainId);
  std::size_t holder = names.Find(name);
  // A new name goes behind the last entry: with three listed it becomes number 4.
  std::size_t number = names.Entries().size() + 1;
  if (isNew) {
    if (holder != 0) return false;
  } else {
    // Renaming bob to Bob finds the same entry under both names, so holder equals number and the
    // save may go on.
    number = names.Find(oldName);
    // A rename onto another listed name would leave two entries for it.
    if (number == 0 || (holder != 0 && holder != number)) return false;
  }
  changes.Write(section, NumberedKey(listName, static_cast<long>(number)), entry);
  // The section is written from nothing: keys equal to their defaults are
  // simply not written, and nothing stays behind from an old section of the
  // same name.
  std::string (*sectionOf)(std::string_view, int) = listName == "User" ? UserSection : GroupSection;
  // The caller adds the new values after this returns; deletions recorded after them would take
  // those values away again.
  if (!isNew) changes.DeleteSection(sectionOf(oldName, domainId));
  // For a change of case only, both names mean one section, already deleted above.
  if (isNew || !EqualsNoCase(name, oldName)) changes.DeleteSection(sectionOf(name, domainId));
  return true;
}

bool RIniAccounts::WriteUser(const RUserSettings& in, std::string_view oldName, bool isNew,
                                int domainId) const {
  if (!StorableUser(in)) return false;
  // This is a rewrite of its own, ahead of the batch below. It may remove the very account being
  // saved, in which case WriteListEntry no longer finds oldName and the save returns false.
  RetireExpiredUsers(domainId);
  // The list entry carries the enabled flag and the expiry as well, for example "bob|1|0", so
  // ScanUserList need not read the account's section.
  std::string entry = in.Name + (in.Disabled ? "|0|" : "|1|") + std::to_string(in.Expire);
  RIniChanges changes;
  if (!WriteListEntry(changes, "User", entry, in.Name, oldName, isNew, domainId)) return false;

  const std::string section = UserSection(in.Name, domainId);
  for (const auto& [key, value] : StoredUserValues(in)) changes.Write(section, key, value);
  changes.WriteList(section, "IPAccess", in.IPAccess);
  changes.WriteList(section, "Note", QuotedNotes(in.Note));
  changes.WriteList(section, "Access", in.Access);
  // Leaving the key out is enough for an account without groups, since the old section was deleted
  // together with its Group key.
  if (!in.Group.empty()) changes.Write(section, "Group", ini_values::JoinBar(in.Group));
  return file_.Apply(changes);
}

bool RIniAccounts::WriteGroup(const RGroupSettings& in, std::string_view oldName, bool isNew,
                                 int domainId) const {
  if (!IsStorableAccountName(in.Name) || !StorableGroupLists(in.Access, in.IPAccess, in.Note)) return false;
  RIniChanges changes;
  // A group's list entry is just its name, with no flag or expiry, so the name is passed for both.
  if (!WriteListEntry(changes, "Group", in.Name, in.Name, oldName, isNew, domainId)) return false;
  const std::string section = GroupSection(in.Name, domainId);
  changes.WriteList(section, "IPAccess", in.IPAccess);
  changes.WriteList(section, "Access", in.Access);
  changes.WriteList(section, "Note", QuotedNotes(in.Note));
  return file_.Apply(changes);
}

void RIniAccounts::RemoveListEntry(RIniChanges& changes, std::string_view listName, std::string_view name,
                                   int domainId) const {
  const std::string section = DomainSection(domainId);
  const RIniNameIndex& names = Names(listName, domainId);
  const std::size_t position = names.Find(name);
  if (position == 0) return;
  const std::vector<std::string>& entries = names.Entries();
  // Entries are indexed from zero and keys numbered from one, so entries[n] is the entry behind
  // key n. Removing the second of four writes the third to key 2 and the fourth to key 3, then
  // deletes key 4, which leaves no gap in the numbering.
  for (std::size_t n = position; n < entries.size(); ++n) {
    changes.Write(section, NumberedKey(listName, static_cast<long>(n)), entries[n]);
  }
  changes.Delete(section, NumberedKey(listName, static_cast<long>(entries.size())));
}

bool RIniAccounts::DeleteUser(std::string_view name, int domainId) const {
  RIniChanges changes;
  RemoveListEntry(changes, "User", name, domainId);
  changes.DeleteSection(UserSection(name, domainId));
  return file_.Apply(changes);
}

bool RIniAccounts::DeleteGroup(std::string_view name, int domainId) const {
  // Only the group's own entry and section go; the Group keys of member accounts are left as they
  // are.
  RIniChanges changes;
  RemoveListEntry(changes, "Group", name, domainId);
  changes.DeleteSection(GroupSection(name, domainId));
  return file_.Apply(changes);
}

bool RIniAccounts::SetUserValue(UserValue which, std::string_view value, std::string_view name,
                                int domainId) const {
  // A section without a list entry is invisible; never create one.
  if (!UserExists(name, domainId)) return false;
  const std::string section = UserSection(name, domainId);
  RIniChanges changes;
  changes.Write(section, StoredName(which), value);
  // A new password ends the one-time-password state.
  if (which == UserValue::Password) changes.Delete(section, "SKEYValues");
  return file_.Apply(changes);
}

bool RIniAccounts::SetUserEnable(bool enabled, std::string_view name, int domainId) const {
  // Expired accounts go first because their removal shifts the numbers looked up below. If this
  // account is itself removed here, it is no longer found and the call returns false.
  RetireExpiredUsers(domainId);
  const std::string section = DomainSection(domainId);
  std::size_t number = Names("User", domainId).Find(name);
  if (number == 0) return false;
  const std::string key = NumberedKey("User", static_cast<long>(number));
  std::string entry = file_.Read(section, key, "", kEnableEntrySize);
  const char flag = enabled ? '1' : '0';
  // The three cases keep whatever expiry the entry has. Enabling turns "bob" into "bob|1|0",
  // "bob|" into "bob|1" and "bob|0|1000" into "bob|1|1000".
  std::size_t bar = entry.find('|');
  // The list keeps the flag too; an entry without one gets it, or the list
  // and the account would disagree.
  if (bar == std::string::npos) {
    entry += std::string("|") + flag + "|0";
  } else if (bar + 1 == entry.size()) {
    entry += flag;
  } else {
    entry[bar + 1] = flag;
  }
  RIniChanges changes;
  changes.Write(section, key, entry);
  // Disabling writes Enable=0; enabling removes the key, which ReadUser then takes as TRUE.
  changes.WriteOrDelete(UserSection(name, domainId), "Enable", "0", !enabled);
  return file_.Apply(changes);
}

bool RIniAccounts::SetUserBlockIP(std::string_view address, std::string_view name, int domainId) const {
  if (address.empty() || !UserExists(name, domainId)) return false;
  const std::string section = UserSection(name, domainId);
  std::vector<std::string> rules = ReadRules(file_, section);
  rules.insert(rules.begin(), "D|" + std::string(address));
  // A size of 1 means there were no rules before; the list then holds the deny rule followed by
  // kAllowRest. A list that already had rules keeps its own ending.
  if (rules.size() == 1) rules.emplace_back(kAllowRest);
  // Invalid rules were dropped, so the list may be shorter than before; keys
  // left above it would come back as rules on the next read.
  RIniChanges changes;
  file_.RewriteList(changes, section, "IPAccess", rules);
  return file_.Apply(changes);
}
