// RJudgeFootprint: what a judged request of a domain reads and writes of
// the domain's accounts and groups, so that the judge's worker may judge
// and answer two requests side by side when neither changes what the
// other is judged on.
//
// A request's judgement reads the administrator's walk (its account's
// rules and group list, the rules of those groups) and the walks of the
// accounts it changes, before and after. An account's save writes that
// account (under its old name and its new) and the member lists of the
// groups it joins or leaves; it reads its groups' rules, before and after.
// A group's save writes the group (its old name and new) and reads the
// walks of every member, hence the rules of every group a member lists:
// those are not listed here, so it counts as reading every group. Two
// footprints are independent when neither writes what the other reads;
// then judging one on the store before or after the other stores gives
// the same verdict, and the settings written are those of either order.
//
// Pure values: any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

struct RJudgeFootprint {
  // Lower-case names; what is written is also read.
  std::set<std::string> accountsRead, accountsWritten, groupsRead, groupsWritten;
  bool everyGroupRead = false;
  // Meets every other request: the default, for a request whose reach is
  // not known (it waits for the domain's members to be read, or changes
  // no rule yet keeps its place).
  bool everything = true;
};

// Whether the two may be judged and answered in either order.
bool Independent(const RJudgeFootprint& a, const RJudgeFootprint& b);

// The administrator judged against: its account name and its groups.
struct RJudgeAdmin {
  std::string name;
  std::vector<std::string> groups;
};

// A save or copy of one account: its name before (empty when new) and
// after, and its groups before and after.
RJudgeFootprint AccountSaveFootprint(const RJudgeAdmin& admin, std::string_view previousName, std::string_view name,
                                     const std::vector<std::string>& groupsBefore,
                                     const std::vector<std::string>& groupsAfter);

// A save, copy, rename or deletion of one group: its name before (empty
// when new) and after.
RJudgeFootprint GroupSaveFootprint(const RJudgeAdmin& admin, std::string_view previousName, std::string_view name);
