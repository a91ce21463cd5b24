/*
 * Runs the small updates, deletions and group saves of one domain through prepared statement slots
 * and shared buffers. An operation makes sure the domain is coupled, answers ODBC_OK when a slot
 * it depends on does not exist, checks the texts, fills the key and column buffers, and then runs
 * the slot. The single-field updates go through SetUserColumns, and Book adds a read of the row
 * after it. Rule lists are replaced whole, with the old rows deleted under one name and the new
 * ones inserted under another.
 */
#include "server/odbc/odbc_writer.h"

#include "server/odbc/account_row.h"
#include "server/runtime/text_utils.h"

OdbcResult RODBCWriter::SetUserColumns(StatementSlot slot, std::initializer_list<ColumnText> values,
                                       std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  // Comes before the length checks, so a text for a column that is left out is not refused,
  // however long.
  if (!Exists(slot)) return ODBC_OK;
  // Every text is checked before any buffer is filled, so a refusal leaves the key and columns as
  // they were.
  for (const ColumnText& v : values) {
    if (OdbcResult r = CheckRowText(st_.users.columns[v.column], v.text, UserColumnRules()[v.column].label, name);
        r != ODBC_OK) {
      return r;
    }
  }
  SetKey(name);
  for (const ColumnText& v : values) SetText(st_.users.columns[v.column], v.text);
  return Write(slot, NoRows::kNotFound);
}

// Both columns go through one slot, so the password and the emptied state are written by the same
// statement.
OdbcResult RODBCWriter::SetUserPassword(std::string_view password, std::string_view name) {
  // A new password ends any one-time-password sequence (when the table has
  // the column, the statement sets it too).
  return SetUserColumns(kUserSetPassword, {{kUserPassword, password}, {kUserSkey, ""}}, name);
}

OdbcResult RODBCWriter::Book(StatementSlot slot, int column, std::string_view change, std::string_view name,
                             RUserSettings& row, bool& read) {
  // The outputs are set before the first return, so a caller finds them defined after a failure
  // too.
  read = false;
  SetUserRowDefaults(row);
  if (!d_.EnsureCoupled()) return d_.result();
  // SetUserColumns makes the same test, but its ODBC_OK would let the read below report a figure
  // that was not booked.
  if (!Exists(slot)) return ODBC_OK;
  if (OdbcResult r = SetUserColumns(slot, {{column, change}}, name); r != ODBC_OK) return r;
  // A row that cannot be read back leaves the booking booked all the same.
  read = ReadRow(kUserSelect, st_.users, UserColumnRules(), row, name) == ODBC_OK;
  return ODBC_OK;
}

OdbcResult RODBCWriter::SetUserRatioCredit(float change, std::string_view name, std::optional<float>& stored) {
  stored.reset();
  RUserSettings row;
  bool read = false;
  // The change is passed as a view of a temporary string, which lives until Book returns.
  const OdbcResult r = Book(kUserSetRatioCredit, kUserRatioCredit, WriteRowFraction(change), name, row, read);
  if (read) stored = row.RatiosCredit;
  return r;
}

OdbcResult RODBCWriter::SetUserQuotaUsed(std::int64_t change, std::string_view name,
                                         std::optional<std::int64_t>& stored) {
  stored.reset();
  RUserSettings row;
  bool read = false;
  const OdbcResult r = Book(kUserSetQuotaUsed, kUserQuotaUsed, std::to_string(change), name, row, read);
  if (read) stored = row.QuotaCurrent;
  return r;
}

OdbcResult RODBCWriter::SetUserSKEYState(std::string_view state, std::string_view name) {
  return SetUserColumns(kUserSetSkey, {{kUserSkey, state}}, name);
}

OdbcResult RODBCWriter::ReplaceUserSKEYState(std::string_view state, std::string_view expected,
                                             std::string_view name, bool& replaced, std::string& current) {
  replaced = false;
  current.clear();
  if (!d_.EnsureCoupled()) return d_.result();
  if (Exists(kUserReplaceSkey)) {
    // The expected state has its own buffer, since the S/KEY column's buffer carries the new state
    // in the same statement.
    CopyField(st_.conditionParameter.data(), st_.conditionParameter.size(), expected);
    const OdbcResult r = SetUserColumns(kUserReplaceSkey, {{kUserSkey, state}}, name);
    // No match has two meanings, and the read tells them apart: a row that is still there gives
    // ODBC_OK with replaced false and its state in current, a missing one gives the read's own
    // result.
    if (r == ODBC_NotFound) {
      // No row held the state read: another writer came first, or the
      // account is gone.
      RUserSettings row;
      SetUserRowDefaults(row);
      if (OdbcResult read = ReadRow(kUserSelect, st_.users, UserColumnRules(), row, name); read != ODBC_OK) {
        return read;
      }
      current = row.SKEYValues;
      return ODBC_OK;
    }
    if (r != ODBC_OK) return r;
  }
  // Reached after a successful replacement and also when the slot does not exist.
  replaced = true;
  current = state;
  return ODBC_OK;
}

OdbcResult RODBCWriter::SetUserEnable(bool enabled, std::string_view name) {
  // The column holds the disabled state.
  return SetUserColumns(kUserSetEnable, {{kUserDisabled, enabled ? "0" : "1"}}, name);
}

OdbcResult RODBCWriter::SetUserBlockIP(std::string_view address, std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  if (!Exists(kUserIpList)) return ODBC_OK;
  std::vector<std::string> rules;
  // A failed read must end here, because the rewrite below deletes the old rows and would lose the
  // rules that were not read.
  if (OdbcResult r = ReadRules(kUserIpList, st_.userIps, name, rules); r != ODBC_OK) return r;
  rules.insert(rules.begin(), "D|" + std::string(address));
  // One entry after the insertion means the account had no rules before.
  if (rules.size() == 1) rules.emplace_back("A|*.*.*.*");
  if (OdbcResult r = CheckRuleRows(st_.userIps, name, rules, 0, "IP rule"); r != ODBC_OK) return r;
  // The name serves for both the delete and the insert, so the new rows carry the caller's
  // spelling: blocking for "ann" writes rows owned by "ann" even if the account is "Ann".
  return RewriteRules(kUserIpDelete, kUserIpInsert, st_.userIps, name, name, rules, 0);
}

OdbcResult RODBCWriter::DeleteOwner(StatementSlot own, StatementSlot ipDelete, StatementSlot dirDelete,
                                    std::string_view name) {
  SetKey(name);
  // Only an existing row is deleted: none there is no success.
  if (OdbcResult r = Write(own, NoRows::kNotFound); r != ODBC_OK) return r;
  for (StatementSlot rules : {ipDelete, dirDelete}) {
    if (!Exists(rules)) continue;
    SetKey(name);
    // An owner without rules is normal, so deleting no rows counts as success here.
    if (OdbcResult r = Write(rules, NoRows::kSuccess); r != ODBC_OK) return r;
  }
  return ODBC_OK;
}

OdbcResult RODBCWriter::DeleteUser(std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  return DeleteOwner(kUserDelete, kUserIpDelete, kUserDirDelete, name);
}

OdbcResult RODBCWriter::DeleteGroup(std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  if (!Exists(kGroupDelete)) return ODBC_OK;
  return DeleteOwner(kGroupDelete, kGroupIpDelete, kGroupDirDelete, name);
}

OdbcResult RODBCWriter::SaveGroupSettings(const RGroupSettings& group, std::string_view previousName, bool isNew) {
  if (!d_.EnsureCoupled()) return d_.result();
  // Both slots are required whichever one this save will use.
  if (!Exists(kGroupInsert) || !Exists(kGroupUpdate)) return ODBC_OK;
  // Checked as a list first: the joined text alone cannot show that "x|y" was one entry and would
  // read back as two.
  if (OdbcResult r = CheckRowList(st_.groups.columns[kGroupNotes], group.Note, "Notes", group.Name); r != ODBC_OK) {
    return r;
  }
  const auto& rules = GroupColumnRules();
  // The row and the rule rows are all written: everything must fit first.
  const std::size_t first = st_.groups.columns[kGroupAccess].found ? 1 : 0;
  for (int i : {kGroupName, kGroupAccess, kGroupNotes}) {
    if (OdbcResult r = CheckRowText(st_.groups.columns[i], rules[i].write(group), rules[i].label, group.Name);
        r != ODBC_OK) {
      return r;
    }
  }
  if (Exists(kGroupIpDelete)) {
    if (OdbcResult r = CheckRuleRows(st_.groupIps, group.Name, group.IPAccess, 0, "IP rule"); r != ODBC_OK) return r;
  }
  if (Exists(kGroupDirDelete)) {
    // With the rule column, first is 1 and the list a, b, c puts only b and c into rule rows;
    // without it, first is 0 and all three go there.
    if (OdbcResult r = CheckRuleRows(st_.groupDirs, group.Name, group.Access, first, "Folder rule"); r != ODBC_OK) {
      return r;
    }
  }
  for (int i : {kGroupName, kGroupAccess, kGroupNotes}) SetText(st_.groups.columns[i], rules[i].write(group));
  if (isNew) {
    if (OdbcResult r = Write(kGroupInsert, NoRows::kFailure); r != ODBC_OK) return r;
  } else {
    // The key finds the row by its old name while the name column's buffer holds the new one, so
    // one update also renames.
    SetKey(previousName);
    if (OdbcResult r = Write(kGroupUpdate, NoRows::kNotFound); r != ODBC_OK) return r;
  }
  if (Exists(kGroupIpDelete)) {
    // Old rows are deleted under the previous name and new ones inserted under the current name,
    // which is how a rename moves the rules.
    if (OdbcResult r = RewriteRules(kGroupIpDelete, kGroupIpInsert, st_.groupIps, previousName, group.Name,
                                    group.IPAccess, 0);
        r != ODBC_OK) {
      return r;
    }
  }
  if (Exists(kGroupDirDelete)) {
    // The groups row carries the first rule when it has the column.
    return RewriteRules(kGroupDirDelete, kGroupDirInsert, st_.groupDirs, previousName, group.Name, group.Access,
                        first);
  }
  return ODBC_OK;
}
