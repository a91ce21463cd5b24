#include "server/admin/judge_footprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Pairs of requests of one domain, by administrators "dadmin" (in group
// "admins") and "gadmin" (in "staff").
TEST(JudgeFootprint, TwoRequestsMeetWhenOneWritesWhatTheOtherReads) {
  const RJudgeAdmin dadmin{"dadmin", {"admins"}};
  const RJudgeAdmin gadmin{"gadmin", {"staff"}};
  const auto user = [](const RJudgeAdmin& admin, const char* name, Names before, Names after,
                       const char* previous = "") {
    return AccountSaveFootprint(admin, previous, name, before, after);
  };
  struct Row {
    const char* what;
    RJudgeFootprint a, b;
    bool independent;
  };
  const std::vector<Row> rows = {
      {"two accounts", user(dadmin, "bob", {}, {}), user(dadmin, "carl", {}, {}), true},
      {"two members of one group, neither joining nor leaving", user(dadmin, "bob", {"staff"}, {"staff"}),
       user(gadmin, "carl", {"staff"}, {"staff"}), true},
      {"one account, names in other letter cases", user(dadmin, "Bob", {}, {}), user(dadmin, "bOB", {}, {}), false},
      {"a rename and the new name's save", user(dadmin, "robert", {}, {}, "bob"), user(dadmin, "bob", {}, {}), false},
      {"the administrator's own account", user(dadmin, "gadmin", {}, {}), user(gadmin, "carl", {}, {}), false},
      {"an account joining the administrator's group", user(dadmin, "bob", {}, {"staff"}),
       user(gadmin, "carl", {}, {}), false},
      {"an account joining the group another lists", user(dadmin, "bob", {}, {"staff"}),
       user(dadmin, "carl", {"staff"}, {"staff"}), false},
      {"a group and a member", GroupSaveFootprint(dadmin, "staff", "staff"), user(dadmin, "bob", {"staff"}, {"staff"}),
       false},
      {"a group and an account leaving it", GroupSaveFootprint(dadmin, "staff", "staff"),
       user(dadmin, "bob", {"staff"}, {}), false},
      {"a group renamed and an account listing the new name", GroupSaveFootprint(dadmin, "staff", "crew"),
       user(dadmin, "bob", {"CREW"}, {"CREW"}), false},
      {"a group and an account of other groups", GroupSaveFootprint(dadmin, "staff", "staff"),
       user(dadmin, "bob", {"other"}, {"other"}), true},
      {"a group and an account joining another group (its members' groups are read)",
       GroupSaveFootprint(dadmin, "staff", "staff"), user(dadmin, "bob", {}, {"other"}), false},
      {"a group of the other's administrator", GroupSaveFootprint(dadmin, "staff", "staff"),
       user(gadmin, "bob", {}, {}), false},
      {"two groups", GroupSaveFootprint(dadmin, "staff", "staff"), GroupSaveFootprint(dadmin, "", "crew"), false},
      {"a request whose reach is not known", RJudgeFootprint{}, user(dadmin, "bob", {}, {}), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Independent(row.a, row.b), row.independent) << row.what;
    EXPECT_EQ(Independent(row.b, row.a), row.independent) << row.what << " (the other way)";
  }
}

// A small domain as the judge reads it: accounts with own rules and
// groups in order, groups with rules. A request's judgement reads the
// administrator's walk and the walks of the accounts it changes, before
// and after.
struct Domain {
  std::map<std::string, std::string> own;
  std::map<std::string, Names> groupsOf;
  std::map<std::string, std::string> rules;  // of each group

  std::string Walk(const std::string& account) const {
    std::string walk = own.at(account);
    for (const std::string& group : groupsOf.at(account)) walk += "|" + rules.at(group);
    return walk;
  }
  bool operator==(const Domain&) const = default;
};

const Names kAccounts = {"adm0", "adm1", "u0", "u1", "u2"};
const Names kGroups = {"g0", "g1", "g2"};

struct Request {
  std::string admin;
  bool group = false;
  std::string name;       // the account or group saved
  std::string rules;      // its new own rules
  Names groups;           // an account's new groups
};

Domain Apply(Domain domain, const Request& r) {
  if (r.group) {
    domain.rules[r.name] = r.rules;
  } else {
    domain.own[r.name] = r.rules;
    domain.groupsOf[r.name] = r.groups;
  }
  return domain;
}

// Everything the request's verdict depends on.
std::string Judged(const Domain& domain, const Request& r) {
  std::string input = domain.Walk(r.admin) + "#";
  const Domain after = Apply(domain, r);
  for (const std::string& account : kAccounts) {
    const bool touched = r.group ? (std::count(domain.groupsOf.at(account).begin(), domain.groupsOf.at(account).end(),
                                               r.name) != 0)
                                 : account == r.name;
    if (touched) input += account + ":" + domain.Walk(account) + ">" + after.Walk(account) + ";";
  }
  return input;
}

RJudgeFootprint FootprintOf(const Domain& domain, const Request& r) {
  const RJudgeAdmin admin{r.admin, domain.groupsOf.at(r.admin)};
  if (r.group) return GroupSaveFootprint(admin, r.name, r.name);
  return AccountSaveFootprint(admin, r.name, r.name, domain.groupsOf.at(r.name), r.groups);
}

// A brute-force oracle: over random domains and pairs of requests, two
// requests called independent are judged alike on the store before and
// after the other stores, and store the same whichever goes first. The
// domains have every shape a pair can meet in (an administrator saved,
// or a member of a group saved, joining, leaving, listed twice) because
// each account draws any subset of the three groups and both
// administrators are accounts a request may save.
TEST(JudgeFootprint, IndependentRequestsCommuteForABruteForceOracle) {
  std::mt19937 random(93);
  const auto pick = [&](const Names& from) { return from[random() % from.size()]; };
  const auto someGroups = [&] {
    Names groups;
    for (const std::string& group : kGroups) {
      if (random() % 2 != 0) groups.push_back(group);
    }
    std::shuffle(groups.begin(), groups.end(), random);
    return groups;
  };
  const auto someRequest = [&] {
    Request r;
    r.admin = pick({"adm0", "adm1"});
    r.group = random() % 3 == 0;
    r.name = r.group ? pick(kGroups) : pick(kAccounts);
    r.rules = "r" + std::to_string(random() % 3);
    // Half of the accounts' saves keep their groups.
    if (!r.group) r.groups = random() % 2 == 0 ? Names{} : someGroups();
    return r;
  };
  int independent = 0;
  for (int round = 0; round < 20000; ++round) {
    Domain domain;
    for (const std::string& account : kAccounts) {
      domain.own[account] = "r" + std::to_string(random() % 3);
      domain.groupsOf[account] = someGroups();
    }
    for (const std::string& group : kGroups) domain.rules[group] = "r" + std::to_string(random() % 3);
    Request s = someRequest();
    Request t = someRequest();
    for (Request* r : {&s, &t}) {
      if (!r->group && r->groups.empty()) r->groups = domain.groupsOf.at(r->name);
    }
    if (!Independent(FootprintOf(domain, s), FootprintOf(domain, t))) continue;
    ++independent;
    const Domain afterS = Apply(domain, s);
    const Domain afterT = Apply(domain, t);
    ASSERT_EQ(Judged(domain, t), Judged(afterS, t)) << "round " << round;
    ASSERT_EQ(Judged(domain, s), Judged(afterT, s)) << "round " << round;
    ASSERT_EQ(Apply(afterS, t), Apply(afterT, s)) << "round " << round;
  }
  EXPECT_GT(independent, 1000) << "the check ran on enough independent pairs";
}

}  // namespace
