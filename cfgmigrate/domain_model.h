// rlDomainManager, rlDomain, rlUserGroupManager, UserGroupItem: everything
// the readers collect from the old file for the new one.
//
// The readers fill the model in a fixed order (globals, externals and
// ratio-free values; the domains from the old IP homes and the catch-all;
// their messages and IP rules; the users and groups), and WriteNewIni turns
// it into the new settings file. Lists keep insertion order; nothing is
// sorted. Names of users and groups are unique per domain without regard to
// case.
//
// Owned by the conversion for one call; the status window outlives it. One
// thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cfgmigrate/ini_file.h"
#include "cfgmigrate/status_window.h"
#include "cfgmigrate/string_list.h"

// 1 a user section, 2 a group section.
enum UserGroupKind : std::uint8_t { kUserKind = 1, kGroupKind = 2 };

struct UserGroupItem {
  std::string name;   // as in the old section name, without the '@' part
  rlStringList lines; // the converted key=value lines
};

class rlUserGroupManager {
 public:
  rlUserGroupManager() = default;
  rlUserGroupManager(const rlUserGroupManager&) = delete;
  rlUserGroupManager& operator=(const rlUserGroupManager&) = delete;

  // Appends an item without looking for an existing one.
  void Add(std::string name);
  // Appends key=value to the item of that name when name, key and value are
  // all non-empty and the item exists.
  void AddLine(std::string_view name, std::string_view key, std::string_view value);
  // The first item of that name, without regard to case, or null.
  UserGroupItem* Find(std::string_view name);
  rlStringList* FindItemLines(std::string_view name);
  int Count() const { return static_cast<int>(items_.size()); }

  std::list<UserGroupItem>::iterator begin() { return items_.begin(); }
  std::list<UserGroupItem>::iterator end() { return items_.end(); }

 private:
  std::list<UserGroupItem> items_;
  std::unordered_map<std::string, UserGroupItem*> byName_;  // upper-cased, the first item
};

class rlDomain {
 public:
  void Set(std::int32_t id, std::string address, std::string secondField, std::string port, std::string name);
  std::int32_t GetID() const { return id_; }
  void SetID(std::int32_t id) { id_ = id; }
  const std::string& GetAddress() const { return address_; }
  const std::string& GetSecondField() const { return secondField_; }
  const std::string& GetPort() const { return port_; }
  // The name; an empty one becomes "Domain <ID>" for good at the first call.
  const std::string& GetName();
  int UserCount() const { return users_.Count(); }
  int GroupCount() const { return groups_.Count(); }
  bool HasUsersOrGroups() const { return UserCount() > 0 || GroupCount() > 0; }
  const rlStringList& Settings() const { return settings_; }

  // Appends key=value when both are non-empty.
  void AddSetting(std::string_view key, std::string_view value);
  // AddSetting for each line, split at its first '='.
  void AddSettings(const rlStringList& lines);
  // A new user (group) of that name, unless the name is empty or taken.
  void AddUser(std::string_view name);
  void AddGroup(std::string_view name);
  void AddUserGroupLine(std::string_view name, UserGroupKind kind, std::string_view key, std::string_view value);
  rlUserGroupManager& Users() { return users_; }
  rlUserGroupManager& Groups() { return groups_; }

  // Fills in the user's keys that the user's group sets and the user does
  // not (the group of the user's Group key, in this domain).
  void ApplyGroupSettings(rlStringList& userLines);

  // False when a field would break the domain's [DOMAINS] entry.
  bool EntryStorable() const;
  // The domain's [Domain<ID>], USER= and GROUP= sections: 1 done, -1
  // cancelled.
  int WriteSections(rlIniFile& file, rlStatusWindow& status);

 private:
  int WriteSettings(rlIniFile& file, rlStatusWindow& status);
  int WriteUsers(rlIniFile& file, rlStatusWindow& status);
  int WriteGroups(rlIniFile& file, rlStatusWindow& status);
  int WriteItems(rlIniFile& file, rlStatusWindow& status, UserGroupKind kind);

  std::int32_t id_ = 0;  // the old IP home's number (-1 catch-all), then the new number
  std::string address_;
  std::string secondField_;
  std::string port_;
  std::string name_;
  rlUserGroupManager users_;
  rlUserGroupManager groups_;
  rlStringList settings_;
};

class rlDomainManager {
 public:
  explicit rlDomainManager(rlStatusWindow& status) : status_(status) {}
  rlDomainManager(const rlDomainManager&) = delete;
  rlDomainManager& operator=(const rlDomainManager&) = delete;

  void SetFileName(std::string path) { path_ = std::move(path); }
  // Appends key=value to the new [GLOBAL] when both are non-empty.
  void AddGlobal(std::string_view key, std::string_view value);
  // Appends the old [EXTERNAL] line as it is.
  void AddExternal(std::string line) { externals_.Add(std::move(line)); }
  // A non-empty value every domain receives as RatioFree<k>.
  void AddRatioFree(std::string value);
  void AddUserSection(std::string name) { userSections_.Add(std::move(name)); }
  void AddGroupSection(std::string name) { groupSections_.Add(std::move(name)); }

  // Appends a domain with the per-domain settings of the old [GLOBAL]
  // section (source) and the ratio-free values. Stops early on a cancel.
  void AddDomain(std::int32_t id, std::string address, std::string secondField, std::string port,
                 std::string name, const rlStringList& source);
  int DomainCount() const { return static_cast<int>(domains_.size()); }
  // The domain at a 0-based position, or null.
  rlDomain* DomainAt(int position);
  // The first domain of that ID, or null.
  rlDomain* FindDomain(std::int32_t id);
  // Drops every domain without users and groups; stops on a cancel.
  void RemoveEmptyDomains();

  // Reads the user and group sections found before from the old file into
  // their domains: 1 done, -1 cancelled, 0 a name the new file cannot hold
  // (FailureText tells which).
  int ReadUsersGroups(rlIniFile& oldFile);
  // Converts one key of an old user or group section into the new key or
  // keys; false when no rule takes the key (the caller carries it over).
  bool ConvertUserKeys(UserGroupKind kind, rlDomain& domain, std::string_view name, rlStringList& lines,
                       std::string_view key, std::string_view value);

  // Writes the new file: 1 written, 0 failed (FailureText tells why; an
  // existing file is as it was), -1 cancelled (nothing written).
  int WriteNewIni();
  const std::string& FailureText() const { return failure_; }

  const rlStringList& GlobalLines() const { return globals_; }
  const rlStringList& ExternalLines() const { return externals_; }
  const rlStringList& UserSections() const { return userSections_; }
  const rlStringList& GroupSections() const { return groupSections_; }

 private:
  int ReadSectionsOf(rlIniFile& oldFile, const rlStringList& defaults, UserGroupKind kind);
  int WriteModel(rlIniFile& file);
  bool StorableDomains();
  // False (FailureText tells which) when a name the writer would write
  // belongs to another account than root, ours or owner (then only a
  // regular file with one name is taken).
  bool WritableNames(const std::vector<std::string>& names, uid_t owner);

  rlStatusWindow& status_;
  std::string path_;
  rlStringList globals_;
  rlStringList externals_;
  rlStringList ratioFree_;
  rlStringList userSections_;
  rlStringList groupSections_;
  std::list<rlDomain> domains_;
  std::string failure_;
};
