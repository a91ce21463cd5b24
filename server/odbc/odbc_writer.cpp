#include "server/odbc/odbc_writer.h"

#include "server/odbc/account_row.h"

OdbcResult RODBCWriter::SetUserColumns(StatementSlot slot, std::initializer_list<ColumnText> values,
                                       std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  if (!Exists(slot)) return ODBC_OK;
  SetKey(name);
  for (const ColumnText& v : values) SetText(st_.users.columns[v.column], v.text);
  return Write(slot, NoRows::kNotFound);
}

OdbcResult RODBCWriter::SetUserPassword(std::string_view password, std::string_view name) {
  // A new password ends any one-time-password sequence (when the table has
  // the column, the statement sets it too).
  return SetUserColumns(kUserSetPassword, {{kUserPassword, password}, {kUserSkey, ""}}, name);
}

OdbcResult RODBCWriter::SetUserRatioCredit(float credit, std::string_view name) {
  return SetUserColumns(kUserSetRatioCredit, {{kUserRatioCredit, WriteRowFraction(credit)}}, name);
}

OdbcResult RODBCWriter::SetUserQuotaUsed(std::int64_t used, std::string_view name) {
  return SetUserColumns(kUserSetQuotaUsed, {{kUserQuotaUsed, std::to_string(used)}}, name);
}

OdbcResult RODBCWriter::SetUserSKEYState(std::string_view state, std::string_view name) {
  return SetUserColumns(kUserSetSkey, {{kUserSkey, state}}, name);
}

OdbcResult RODBCWriter::SetUserEnable(bool enabled, std::string_view name) {
  // The column holds the disabled state.
  return SetUserColumns(kUserSetEnable, {{kUserDisabled, enabled ? "0" : "1"}}, name);
}

OdbcResult RODBCWriter::SetUserBlockIP(std::string_view address, std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  if (!Exists(kUserIpList)) return ODBC_OK;
  std::vector<std::string> rules;
  if (OdbcResult r = ReadRules(kUserIpList, st_.userIps, name, rules); r != ODBC_OK) return r;
  rules.insert(rules.begin(), "D|" + std::string(address));
  if (rules.size() == 1) rules.emplace_back("A|*.*.*.*");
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
  if (!Exists(kGroupInsert) || !Exists(kGroupUpdate)) return ODBC_OK;
  if (OdbcResult r = CheckRowList(st_.groups.columns[kGroupNotes], group.Note, "Notes", group.Name); r != ODBC_OK) {
    return r;
  }
  const auto& rules = GroupColumnRules();
  for (int i : {kGroupName, kGroupAccess, kGroupNotes}) SetText(st_.groups.columns[i], rules[i].write(group));
  if (isNew) {
    if (OdbcResult r = Write(kGroupInsert, NoRows::kFailure); r != ODBC_OK) return r;
  } else {
    SetKey(previousName);
    if (OdbcResult r = Write(kGroupUpdate, NoRows::kNotFound); r != ODBC_OK) return r;
  }
  if (Exists(kGroupIpDelete)) {
    if (OdbcResult r = RewriteRules(kGroupIpDelete, kGroupIpInsert, st_.groupIps, previousName, group.Name,
                                    group.IPAccess, 0);
        r != ODBC_OK) {
      return r;
    }
  }
  if (Exists(kGroupDirDelete)) {
    // The groups row carries the first rule when it has the column.
    const std::size_t first = st_.groups.columns[kGroupAccess].found ? 1 : 0;
    return RewriteRules(kGroupDirDelete, kGroupDirInsert, st_.groupDirs, previousName, group.Name, group.Access,
                        first);
  }
  return ODBC_OK;
}
