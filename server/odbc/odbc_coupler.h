// RODBCCoupler: one run of RODBCDomain::SetCoupling, the step that turns a
// connected domain into a coupled one.
//
// The run keeps the coupling, checks that it names what the store needs and
// that every name can stand quoted in SQL, then takes the tables in the
// order users, user folder rules, user IP rules, groups, group folder rules,
// group IP rules (a table without a name is not used; the group rule tables
// only with a groups table). For each it probes the table, matches the
// coupled column names against the table's columns without regard to letter
// case, reports named columns the table lacks, and prepares the table's
// statements with their result columns and parameters bound to the
// domain's buffers. The running figures (ratio credit, quota used) are
// updated as additions to the row's value, the S/KEY state by a conditional
// update, all from the domain's update template, so that several servers
// sharing the tables never overwrite one another's bookings. The first failure ends the run with its code and leaves
// the domain connected; success leaves it coupled.
//
// Made on the stack by SetCoupling for one run over the domain it is given;
// server thread only.
#pragma once

#include <string>
#include <vector>

#include "server/odbc/odbc_domain.h"

class RODBCCoupler {
 public:
  explicit RODBCCoupler(RODBCDomain& domain) : d_(domain) {}

  OdbcResult Run(const RCoupleStr& couple);

 private:
  // What one prepared statement is made of. Columns index the table's
  // storage; those the table lacks take no part, and the parameter numbers
  // behind them close up.
  struct Statement {
    int slot;
    const std::string& table;
    RODBCTable& storage;
    const std::string& sqlTemplate;
    bool byName;  // "$Name$", and the name parameter last
    bool byIndex;  // "$Index$"
    std::vector<int> results;
    std::vector<int> parameters;
    // Each parameter column's "?" written as this form (sql_template.h),
    // its buffer bound once per "?" of the form.
    const char* valueForm = nullptr;
    // Writes only where the row holds the value in the condition buffer
    // (bound after the name): the condition is added at the end of the
    // template's text, which then must end with its WHERE clause.
    bool conditional = false;
  };

  OdbcResult CheckCompleteness();
  OdbcResult CheckNames();
  OdbcResult CoupleUsers();
  OdbcResult CoupleRuleTable(const std::string& table, RODBCTable& storage, int firstSlot);
  OdbcResult CoupleGroups();

  // Probes table into storage, matching the coupled names in order; the
  // first equal name takes a probed column, a later probed column of the
  // same name replaces it. Fails with text 2102 when nothing is usable.
  OdbcResult Match(const std::string& table, RODBCTable& storage, const std::vector<const std::string*>& names);
  // Text 2104 naming the missing columns, when there are any.
  OdbcResult ReportMissing(const std::string& table, const std::string& missing);
  OdbcResult Prepare(const Statement& s);

  RODBCDomain& d_;
};
