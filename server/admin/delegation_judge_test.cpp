#include "server/admin/delegation_judge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/build_sizes.h"
#include "server/admin/testing/judge_cases.h"
#include "server/settings/rule_parts.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/runtime/wildcard_match.h"
#include "server/runtime/system_files.h"
#include "server/settings/ini_values.h"

namespace {

using Rules = std::vector<std::string>;

// A host with these folders; every other path is a file.
class FakeHost final : public SystemFiles {
 public:
  std::set<std::string> folders;
  bool Stat(std::string_view path, FileStatus& status) override {
    if (folders.count(ini_values::Lower(path)) == 0) return false;
    status = FileStatus{true, false, 0};
    return true;
  }
  bool MakeDirectory(std::string_view) override { return false; }
  bool FreeBytes(std::string_view, std::uint64_t&) override { return false; }
};

// Places of the layouts below, as a session finds them: the folders, then
// files in them.
const char* const kFolders[] = {
    "C:\\",           "C:\\outside",         "C:\\outside\\keepdir", "C:\\r",       "C:\\r\\users",
    "C:\\r\\users\\sealed", "C:\\r\\users\\x", "C:\\r\\users\\new",   "C:\\r\\p3",   "C:\\r\\p3\\private",
    "C:\\r\\admin",   "C:\\r\\admin\\u",      "C:\\r\\drop",          "C:\\r\\abx",
    "C:\\ftp",       "C:\\ftp\\keep",        "C:\\ftp\\carol",     "C:\\ftp2",  "C:\\ftp2\\b",
};
const char* const kFiles[] = {
    "C:\\outside\\secret.txt",       "C:\\r\\users\\sealed\\secret.txt", "C:\\r\\users\\x\\a.bak",
    "C:\\r\\users\\x\\a.txt",        "C:\\r\\users\\new\\a.bak",         "C:\\r\\p3\\private\\f.txt",
    "C:\\r\\p3\\open.txt",           "C:\\r\\admin\\u\\f.txt",           "C:\\r\\drop\\in.bin",
    "C:\\r\\abx\\f.txt",             "C:\\r\\users\\secret.txt",
};

class DelegationJudgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : kFolders) host_.folders.insert(ini_values::Lower(folder));
    SetSystemFiles(&host_);
  }
  void TearDown() override { SetSystemFiles(nullptr); }

  // Whether the session's own walk finds a place of the host where the
  // account may do after what it could not before and admin may not.
  static bool WidensOnHost(const Rules& admin, const Rules& before, const Rules& after) {
    std::vector<std::string> places(std::begin(kFolders), std::end(kFolders));
    places.insert(places.end(), std::begin(kFiles), std::end(kFiles));
    for (const std::string& place : places) {
      for (const std::uint8_t type : kPathRightTypes) {
        const std::uint32_t bit = RightBit(type);
        if (RulesGrantPath(after, place, bit, false) && !RulesGrantPath(before, place, bit, false) &&
            !RulesGrantPath(admin, place, bit, false)) {
          return true;
        }
      }
    }
    return false;
  }

  FakeHost host_;
};

std::string Show(const Rules& rules) {
  std::string text;
  for (const std::string& rule : rules) text += rule + " ";
  return text;
}

const Rules kDadm = {"C:\\r\\admin|RWLP", "C:\\r\\users|RLP", "C:\\r\\drop|WAP"};

struct Row {
  const char* what;
  Rules admin;
  Rules before;
  Rules after;
  bool widens;
  const char* right;  // the right a widening names first; "" for none or not checked
};

const Row kRows[] = {
    {"name rule", kDadm, {}, {"secret.txt|R"}, true, "R"},
    {"wildcard rule", kDadm, {}, {"C:\\outside\\*|RL"}, true, "R"},
    {"remove folders", kDadm, {}, {"C:\\outside|DP"}, true, "D"},
    {"append", kDadm, {}, {"C:\\outside|AP"}, true, "A"},
    {"make folders", kDadm, {}, {"C:\\outside|CP"}, true, "C"},
    {"change files", kDadm, {}, {"C:\\r\\users|MP"}, true, "M"},
    {"run programs", kDadm, {}, {"C:\\r\\users|EP"}, true, "E"},
    {"disabled account enabled", kDadm, {}, {"C:\\|RLP"}, true, "R"},
    {"refusal dropped before a wildcard grant", kDadm, {"C:\\r\\p3\\private|", "C:\\r\\p3\\*|RL"},
     {"C:\\r\\p3\\*|RL"}, true, "R"},
    {"refusal moved behind a grant", {"C:\\r\\users|RL"}, {"C:\\r\\users\\sealed|", "C:\\r\\users|RLP"},
     {"C:\\r\\users|RLP", "C:\\r\\users\\sealed|"}, true, ""},
    {"delete rights behind a dropped refusal", kDadm, {"C:\\r\\users\\sealed|", "C:\\r\\users|RWAMCDLP"},
     {"C:\\r\\users|RWAMCDLP"}, true, ""},
    {"administrator refuses names", {"*.bak|", "C:\\r\\users|RLP"}, {}, {"C:\\r\\users\\new|RL"}, true, "R"},
    {"held folder", kDadm, {}, {"C:\\r\\users\\x|RLP"}, false, ""},
    {"held file rights", kDadm, {}, {"C:\\r\\admin\\u|RWLP"}, false, ""},
    {"held wildcard", kDadm, {}, {"C:\\r\\users\\*|RL"}, false, ""},
    {"held name rule", kDadm, {"C:\\r\\users\\x|RL"}, {"*.txt|", "C:\\r\\users\\x|RL"}, false, ""},
    {"own refusal dropped again", kDadm, {"C:\\r\\users\\sealed|", "C:\\r\\users|RLP"}, {"C:\\r\\users|RLP"},
     false, ""},
    {"narrower", kDadm, {"C:\\outside|RWLP"}, {"C:\\outside|RL"}, false, ""},
    {"nothing changed", kDadm, {"C:\\outside|RWLP"}, {"C:\\outside|RWLP"}, false, ""},
    {"write-only drop", kDadm, {}, {"C:\\r\\drop|WP"}, false, ""},
    {"one level without P", {"C:\\r\\users|RL"}, {}, {"C:\\r\\users\\x|RL"}, true, "R"},
    {"wider account elsewhere stays", kDadm, {"C:\\|RWAMCDLP"}, {"C:\\|RWAMCDLP", "C:\\r\\users\\x|RL"}, false,
     ""},
    // A folder's own rule keeps D (remove, rename) and C (change attributes)
    // from what its parent's rule grants, for the administrator as for the
    // account.
    {"remove a folder the administrator's own rule keeps", {"C:\\ftp\\keep|RWAMLC", "C:\\ftp|RWAMLCDP"}, {},
     {"C:\\ftp|D"}, true, "D"},
    {"change a folder the administrator's own rule keeps", {"C:\\ftp\\keep|RWAMLD", "C:\\ftp|RWAMLCDP"}, {},
     {"C:\\ftp|C"}, true, "C"},
    {"D added beside the administrator's folder rules", {"C:\\ftp\\carol|RWAMLC", "C:\\ftp|RWAMCDLP"},
     {"C:\\ftp|RWAMLP"}, {"C:\\ftp|RWAMCDLP"}, true, "D"},
    {"the account's folder rule dropped by an administrator without D", {"C:\\ftp2|RWAMCLP"},
     {"C:\\ftp2|RWAMCDL", "b|"}, {"C:\\ftp2|RWAMCDL"}, true, "D"},
    {"the account's folder rule moved behind its parent's", {"C:\\ftp2|RWAMCLP"},
     {"C:\\ftp2\\b|RL", "C:\\ftp2|RWAMCDLP"}, {"C:\\ftp2|RWAMCDLP", "C:\\ftp2\\b|RL"}, true, "D"},
    {"remove a folder the administrator may remove", {"C:\\ftp|RWAMLCDP"}, {}, {"C:\\ftp|D"}, false, ""},
    {"a folder rule dropped where the administrator removes", {"C:\\ftp|RWAMCDLP"},
     {"C:\\ftp\\keep|RL", "C:\\ftp|RWAMCDLP"}, {"C:\\ftp|RWAMCDLP"}, false, ""},
    {"D given where the account's own folder rule keeps it", {"C:\\ftp\\keep|RWAMLC", "C:\\ftp|RWAMLCDP"},
     {"C:\\ftp\\keep|RL"}, {"C:\\ftp\\keep|RL", "C:\\ftp|D"}, false, ""},
};

// The judge's verdicts, and the session's walk at the host's places agrees
// with each: a widening the judge finds is a real one there, and where it
// finds none the walk finds none.
TEST_F(DelegationJudgeTest, VerdictsMatchTheSessionWalkOnAHost) {
  for (const Row& row : kRows) {
    RDelegationJudge judge(row.admin);
    const auto widening = judge.Judge("bob", row.before, row.after);
    EXPECT_EQ(widening.has_value(), row.widens) << row.what << ": " << Show(row.after);
    EXPECT_EQ(WidensOnHost(row.admin, row.before, row.after), row.widens) << row.what;
    if (!widening) continue;
    EXPECT_EQ(widening->kind, RWidening::Kind::kWidening) << row.what;
    EXPECT_EQ(widening->account, "bob");
    if (*row.right != '\0') {
      EXPECT_EQ(widening->right, row.right) << row.what << " at " << widening->path;
    }
    // The place named is one the walks disagree on as the judge says.
    EXPECT_FALSE(widening->path.empty()) << row.what;
  }
}

// The probe world stands for the host: a probe that is a folder (or a file)
// gets the answers the session's walk gives on a host where it is one.
TEST_F(DelegationJudgeTest, ProbeWalkEqualsTheSessionWalk) {
  const Rules ruleSets[] = {
      {"C:\\r\\users|RL"},
      {"C:\\r\\users|RLP"},
      {"C:\\r\\users\\sealed|", "C:\\r\\users|RWAMCDELP"},
      {"secret.txt|R", "C:\\r|L"},
      {"*.bak|", "C:\\r\\users|RLP"},
      {"C:\\r\\*\\x|RWLP"},
      {"C:\\r\\users\\x|A", "C:\\r\\users\\x|RL"},
      {"C:\\r\\p3\\*|DC"},
      {"\\|RL"},
      {"C:\\r\\users\\x|"},
      {"C:\\r\\users\\x|P"},
      {"C:\\r\\users\\x\\|MP"},
  };
  std::vector<std::pair<std::string, bool>> places;
  for (const char* folder : kFolders) places.emplace_back(folder, true);
  for (const char* file : kFiles) places.emplace_back(file, false);
  for (const Rules& rules : ruleSets) {
    for (const auto& [place, folder] : places) {
      for (const std::uint8_t type : kPathRightTypes) {
        const bool walk = RulesGrantPath(rules, place, RightBit(type), false);
        EXPECT_EQ(ProbeGrants(rules, place, folder, type), walk)
            << Show(rules) << "type " << int(type) << " at " << place << (folder ? " (folder)" : "");
      }
    }
  }
}

TEST(DelegationJudge, RefusalNamesAccountRightAndPlace) {
  RDelegationJudge judge({"*.bak|", "C:\\r\\users|RLP"});
  const auto widening = judge.Judge("carol", {}, {"C:\\r\\users\\new|RL"});
  ASSERT_TRUE(widening);
  EXPECT_EQ(WideningReply(*widening),
            "550 The change gives carol R on any file ending .bak in C:\\r\\users\\new, which the administrator does not hold");
  EXPECT_EQ(WideningReply({RWidening::Kind::kTooLarge, "carol", {}, {}}),
            "550 The change is too large to check; make it in smaller steps");
}

// A group of many members, each with a rule on its own folder, gains a
// rule: members alike but for their own folder's name are judged once.
TEST(DelegationJudge, MembersWalkOnlyWhatTheChangeDecides) {
  const Rules group = {"C:\\r\\users|RLP"};
  Rules groupAfter = group;
  groupAfter.push_back("C:\\r\\shared|RL");
  RDelegationJudge judge({"C:\\r|RLP"});
  const auto walksFor = [&](const std::string& own) {
    Rules before = {own};
    before.insert(before.end(), group.begin(), group.end());
    Rules after = {own};
    after.insert(after.end(), groupAfter.begin(), groupAfter.end());
    const std::size_t start = judge.walks();
    EXPECT_FALSE(judge.Judge("m", before, after));
    return judge.walks() - start;
  };
  EXPECT_GT(walksFor("C:\\home\\m1|RWLP"), 0u);
  // Members whose own folders differ only by a name no other rule uses
  // there share the first one's judgement; an equal member too.
  EXPECT_EQ(walksFor("C:\\home\\m2|RWLP"), 0u);
  EXPECT_EQ(walksFor("C:\\home\\m2|RWLP"), 0u);
  // Other rights or another shape are judged apart.
  EXPECT_GT(walksFor("C:\\home\\m5|RWAMCDLP"), 0u);
  EXPECT_GT(walksFor("C:\\home\\m3\\deeper|RWLP"), 0u);
  // Own rules that apply where the change does are walked again.
  EXPECT_GT(walksFor("C:\\r\\shared\\m4|RWLP"), 0u);
  EXPECT_GT(walksFor("C:\\r\\shared|"), 0u);
}

// A member that held the new rights through its own rule shares no answer
// with one that did not.
TEST(DelegationJudge, AMemberWhoseOwnRuleDecidesThereIsJudgedApart) {
  RDelegationJudge judge({"C:\\r\\users|RLP"});
  const Rules before = {"C:\\r\\users|RLP"};
  const Rules after = {"C:\\r\\users|RLP", "C:\\r\\shared|RL"};
  const auto judge1 = [&](const std::string& own) {
    Rules b = {own};
    b.insert(b.end(), before.begin(), before.end());
    Rules a = {own};
    a.insert(a.end(), after.begin(), after.end());
    return judge.Judge("m", b, a);
  };
  EXPECT_FALSE(judge1("C:\\r\\shared|RLP"));
  const auto widening = judge1("C:\\home\\b|RWLP");
  ASSERT_TRUE(widening);
  EXPECT_EQ(widening->path, "C:\\r\\shared");
}

}  // namespace

namespace {

class SeedDice final : public RCaseDice {
 public:
  explicit SeedDice(unsigned seed) : rng_(seed) {}
  unsigned Below(unsigned n) override { return static_cast<unsigned>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

// Fewer cases under the sanitizers, which CI runs too.
unsigned CaseCount() {
  if (const char* count = std::getenv("VELTO_JUDGE_CASES")) return static_cast<unsigned>(std::atoi(count));
  return PerBuild(3000u, 150u);
}

// The oracle's names stand for every name: whatever short name is made of
// the vocabulary's characters and others, a universe name matches the
// vocabulary's names and patterns as it does.
TEST(DelegationJudge, UniverseCoversTheVocabulary) {
  // Every name up to this length; shorter under the sanitizers.
  constexpr std::size_t kLongestChecked = PerBuild<std::size_t>(6, 5);
  for (const bool keywords : {false, true}) {
    const std::vector<std::string> words = CaseVocabulary(keywords);
    RJudgeCase c;
    for (const std::string& word : words) c.admin.push_back(word + "|R");
    const auto classOf = [&](const std::string& name) {
      std::vector<bool> matches;
      for (const std::string& word : words) matches.push_back(WildcardMatch(name, word));
      return matches;
    };
    std::set<std::vector<bool>> covered;
    for (const std::string& name : UniverseNames(c)) covered.insert(classOf(name));
    const std::string chars = "abxkeyq.A";
    std::size_t missing = 0;
    std::string name;
    const std::function<void()> grow = [&] {
      if (!name.empty() && name != "." && name != ".." && covered.count(classOf(name)) == 0 && ++missing <= 3) {
        ADD_FAILURE() << "no universe name stands for \"" << name << "\"" << (keywords ? " with keywords" : "");
      }
      if (name.size() == kLongestChecked) return;
      for (char ch : chars) {
        name += ch;
        grow();
        name.pop_back();
      }
    };
    grow();
  }
}

// Changes with one share key get one verdict: renaming a name of the
// account's own rules at one position keeps the key only where the judge
// would answer alike, which fresh judges confirm.
TEST(DelegationJudge, ChangesWithOneShareKeyGetOneVerdict) {
  const char* const renames[] = {"a", "ab", "b", "q", "qq", "x.key", "qa", "a.key"};
  unsigned shared = 0;
  for (unsigned seed = 1; seed <= CaseCount(); ++seed) {
    SeedDice dice(seed);
    const RJudgeCase c = MakeJudgeCase(dice);
    // Rename every part at position 1 that reads like the first such part.
    std::string from;
    for (const Rules* walk : {&c.before, &c.after}) {
      for (const std::string& rule : *walk) {
        const RRuleParts parts = ParseRule(rule);
        if (from.empty() && parts.parts.size() > 1) from = ini_values::Lower(parts.parts[1]);
      }
    }
    if (from.empty()) continue;
    for (const std::string to : renames) {
      const auto renamed = [&](const Rules& walk) {
        Rules out;
        for (const std::string& rule : walk) {
          const RRuleParts parts = ParseRule(rule);
          if (parts.parts.size() > 1 && ini_values::Lower(parts.parts[1]) == from) {
            const std::size_t at = static_cast<std::size_t>(parts.parts[1].data() - rule.data());
            out.push_back(rule.substr(0, at) + to + rule.substr(at + parts.parts[1].size()));
          } else {
            out.push_back(rule);
          }
        }
        return out;
      };
      const RJudgeCase d{c.admin, renamed(c.before), renamed(c.after)};
      RDelegationJudge judge(c.admin);
      if (d.after == c.after || judge.ShareKey(c.before, c.after) != judge.ShareKey(d.before, d.after)) continue;
      ++shared;
      RDelegationJudge first(c.admin);
      RDelegationJudge second(c.admin);
      EXPECT_EQ(first.Judge("bob", c.before, c.after).has_value(), second.Judge("bob", d.before, d.after).has_value())
          << ShowCase(c) << "renamed " << from << " to " << to;
    }
  }
  EXPECT_GT(shared, CaseCount() / 10);
}

// The judge's verdicts on count generated cases against the oracle's.
// The cases' seeds in shards, each a test of its own: each stays well
// inside a unit test's time on a busy machine, and they run side by side.
constexpr unsigned kShards = PerBuild(6u, 4u);

// Seeds first..last of shard `shard` of count cases.
void ExpectOracleAgrees(unsigned count, unsigned shard, bool keywords) {
  const unsigned first = 1 + count * shard / kShards;
  const unsigned last = count * (shard + 1) / kShards;
  const unsigned cases = last + 1 - first;
  unsigned widening = 0;
  unsigned failures = 0;
  for (unsigned seed = first; seed <= last && failures < 5; ++seed) {
    SeedDice dice(seed);
    const RJudgeCase c = MakeJudgeCase(dice, keywords);
    RDelegationJudge judge(c.admin);
    const auto verdict = judge.Judge("bob", c.before, c.after);
    const std::string oracle = OracleWidening(c);
    ASSERT_FALSE(verdict && verdict->kind == RWidening::Kind::kTooLarge) << ShowCase(c);
    const bool agrees = verdict.has_value() == !oracle.empty();
    EXPECT_TRUE(agrees) << "seed " << seed << "\n"
                        << ShowCase(c) << "judge: " << (verdict ? WideningReply(*verdict) : "nothing")
                        << "\noracle: " << (oracle.empty() ? "nothing" : oracle);
    failures += agrees ? 0 : 1;
    widening += oracle.empty() ? 0 : 1;
  }
  // Both verdicts are common among the cases.
  EXPECT_GT(widening, cases / 10);
  EXPECT_LT(widening, cases - cases / 10);
}

class DelegationJudgeOracle : public ::testing::TestWithParam<unsigned> {};

// The judge refuses exactly the requests after which the account may do, at
// some path of the case's universe, what it could not before and the
// administrator may not; it never gives up on cases this small.
TEST_P(DelegationJudgeOracle, RefusesExactlyWhatTheWalkShowsWidening) {
  ExpectOracleAgrees(CaseCount(), GetParam(), false);
}

// The same with names holding words two stars apart, whose classes the
// judge reads by the rules that apply first.
TEST_P(DelegationJudgeOracle, RefusesExactlyWhatTheWalkShowsWideningWithKeywords) {
  ExpectOracleAgrees(CaseCount() / 6, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Shards, DelegationJudgeOracle, ::testing::Range(0u, kShards));

}  // namespace

namespace {

const Rules kDomainAdmin = {"C:\\r\\admin|RWLP", "C:\\r\\users|RL", "C:\\r\\drop|WAP"};
const Rules kBlinders = {"C:\\|", "C:\\r\\drop|P", "~dir~|", "~file~|", "~any~|", "~elsewhere~|"};

Rules Join(Rules a, const Rules& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ReviewRow {
  const char* what;
  Rules admin;
  Rules before;
  Rules after;
  const char* reply;  // the whole refusal, or "" when accepted
};

void Check(const ReviewRow& row);

// expected: the whole refusal, the right a refusal names first, or "" for
// none.
void ExpectReply(const std::optional<RWidening>& verdict, const std::string& expected, const char* what) {
  const std::string reply = verdict ? WideningReply(*verdict) : "";
  if (expected.size() <= 1) {
    EXPECT_EQ(verdict.has_value(), !expected.empty()) << what << ": " << reply;
    if (verdict) {
      EXPECT_EQ(verdict->right, expected) << what << ": " << reply;
    }
  } else {
    EXPECT_EQ(reply, expected) << what;
  }
}

// Requests a review sent: names meant to blind fixed probes, wildcards in
// folder parts, refusals dropped; and ordinary work that must pass. Each
// verdict is also the walk's own over every path of the case's universe
// where that universe is small.
TEST(DelegationJudge, ReviewedRequests) {
  const ReviewRow rows[] = {
      {"blinding refusals before a wide group", kDomainAdmin, {}, Join(kBlinders, {"C:\\|RLP"}),
       "550 The change gives bob R on any file not named by a rule in C:\\r, which the administrator does not hold"},
      {"one blinding refusal on every odd name", kDomainAdmin, {}, {"C:\\|", "~*~|", "C:\\|RLP"}, "R"},
      {"blinding refusals before a group that may do all", kDomainAdmin, {}, Join(kBlinders, {"C:\\|RWAMDCLP"}),
       "R"},
      {"a refused kind of file under an invented name", {"*.key|", "C:\\data|RWLP"}, {}, {"~any~.key|", "C:\\data|RL"},
       "550 The change gives bob R on any file ending .key in C:\\data, which the administrator does not hold"},
      {"a wildcard folder part reaches a refused folder", {"C:\\r\\p3\\private|L", "C:\\r\\p3|RLP"}, {},
       {"C:\\r\\p3\\*\\*.txt|R"},
       "550 The change gives bob R on any file ending .txt in C:\\r\\p3\\private, which the administrator does "
       "not hold"},
      {"a wildcard refusal dropped", {"C:\\r\\p3|L", "C:\\r|RLP"}, {"C:\\r\\*\\*.txt|", "C:\\r|RLP"}, {"C:\\r|RLP"},
       "550 The change gives bob R on any file ending .txt in C:\\r\\p3, which the administrator does not hold"},
      {"a name refusal the administrator shares", {"*.bak|", "C:\\r\\arch\\*.zip|R", "C:\\r\\users|RLP"}, {},
       {"*.bak|"}, ""},
      {"another name refusal", {"*.bak|", "C:\\r\\arch\\*.zip|R", "C:\\r\\users|RLP"}, {}, {"*.tmp|"}, ""},
      {"a wildcard grant in a held folder", {"C:\\r\\arch\\*.zip|R", "C:\\r\\users|RLP"}, {},
       {"C:\\r\\users\\nu6\\*.txt|R"}, ""},
      // Files inside a folder named *.txt are read too, *.bak ones among them.
      {"a wildcard grant where the administrator refuses names", {"*.bak|", "C:\\r\\users|RLP"}, {},
       {"C:\\r\\users\\nu6\\*.txt|R"}, "R"},
      {"a copy with a name refusal", {"C:\\r\\users|RLP"}, {}, {"*.tmp|", "C:\\r\\users\\x|RL"}, ""},
      {"a copy with the administrator's name refusal", {"*.bak|", "C:\\r\\users|RLP"}, {},
       {"*.bak|", "C:\\r\\users\\x|RL"}, ""},
      {"a wildcard grant beside a name refusal", {"C:\\r\\users|RLP"}, {"*.tmp|", "C:\\r\\users\\eve|RL"},
       {"*.tmp|", "C:\\r\\users\\eve\\docs\\*.txt|R", "C:\\r\\users\\eve|RL"}, ""},
      {"groups in another order that changes no answer", {"C:\\r\\users|RL"},
       {"C:\\r\\users\\m|RL", "C:\\r\\users|RL", "C:\\r\\shared|RL"},
       {"C:\\r\\users\\m|RL", "C:\\r\\shared|RL", "C:\\r\\users|RL"}, ""},
      {"a refusal's place kept while reordering", {"C:\\r|RL"}, {"C:\\r\\x|", "C:\\r\\y|RL", "C:\\r|RLP"},
       {"C:\\r\\y|RL", "C:\\r\\x|", "C:\\r|RLP"}, ""},
  };
  for (const ReviewRow& row : rows) {
    Check(row);
  }
}

// A path longer than a request holds is granted nothing: a folder just too
// long hands on nothing, one just short of it does.
TEST(DelegationJudge, PlacesPastTheLengthOfARequestHoldNothing) {
  const std::string tooLong = "C:\\" + std::string(kSecDataSize - 3, 'a');
  const std::string longest = "C:\\" + std::string(kSecDataSize - 4, 'a');
  Check({"too long", {"C:\\x|RL"}, {}, {tooLong + "|RWLP"}, ""});
  Check({"too long below", {"C:\\x|RL"}, {}, {longest + "|RWLP", "C:\\x|RL"}, "R"});
  Check({"too long for a name below", {longest + "|RL"}, {}, {longest + "|RWLP"}, "W"});
}

// Share paths and rule paths the walk compares as text are places too.
TEST(DelegationJudge, SharesAndOddRulePathsAreAsked) {
  Check({"a share", {"C:\\r|RLP"}, {}, {"\\\\srv\\share|RLP"},
         "550 The change gives bob R on \\\\srv\\share, which the administrator does not hold"});
  // First components other than a drive letter are asked too: the walk
  // grants there what the rules say, although nothing opens there.
  Check({"any drive name beyond any one character", {"?:\\|RWLP"}, {}, {"*:\\|RWLP"},
         "550 The change gives bob R on <any drive name matching *:>\\, which the administrator does not hold"});
  Check({"a drive pattern the administrator holds", {"?:\\|RWLP"}, {}, {"?:\\|RL", "C:\\x|RWLP"}, ""});
  Check({"a device name as a drive", {"C:\\|RLP"}, {}, {"CON:\\|RL"},
         "550 The change gives bob R on CON:\\, which the administrator does not hold"});
  Check({"a class of folders on the way", {"C:\\r|RLP"}, {}, {"C:\\*\\x.txt|R"},
         "550 The change gives bob R on C:\\<any other name>\\x.txt, which the administrator does not hold"});
  Check({"names as the rules write them", {"C:\\r|RLP"}, {}, {"C:\\Data\\Keys|RL"},
         "550 The change gives bob R on C:\\Data\\Keys, which the administrator does not hold"});
  Check({"a held share", {"\\\\srv\\share|RLP"}, {}, {"\\\\srv\\share\\x|RL"}, ""});
  Check({"two backslashes lie above the root", {"D:\\r|RLP"}, {}, {"C:\\\\x|R"},
         "550 The change gives bob entry on C:\\, which the administrator does not hold"});
}

// Below a first component longer than a drive's ("CON:", "ab:") the walk
// judges making and removing folders where it cuts the path: CON:\a on
// CON:, as C:\a\b on C:\a. The judge asks there too.
TEST(DelegationJudge, FoldersBelowAFirstComponentThatIsNoDriveAreJudgedWhereTheWalkCuts) {
  // "CO?:\" decides CON: itself, so it grants C at CON:\x; "CON:\" lies
  // above CON: and grants C nowhere, not even at CON:\.
  Check({"C below a drive name a pattern decides", {"C:\\r|RWAMCDLP"}, {}, {"CO?:\\|C"}, "C"});
  Check({"C the walk never grants below a plain drive name", {"CON:\\|RL"}, {}, {"CON:\\|C"}, ""});
  Check({"D below a folder the administrator holds with all below", {"CON:\\a.b|DP"}, {}, {"CON:\\a.b|D"}, ""});
  Check({"C where only the account's pattern reaches", {"CON:\\a.b|C"}, {}, {"CO?:\\|C"}, "C"});
  Check({"D on a longer drive name's folders", {"C:\\r|RWAMCDLP"}, {}, {"?b:\\|D"}, "D"});
  // A folder below a first component of three or more characters: its C
  // is asked at that component, which the patterns ?\ and ??\ do not
  // reach, and its own rule *\* took C away before.
  Check({"C below a long first component, the folder's own rule dropped", {"\\|RWAMELP", "??\\|DP", "?\\|DP"},
         {"*\\*|D", "*\\|CD"}, {"*\\|CD"}, "C"});
  // "COq:" matches both CO* and *:, and the administrator's CON: rules do
  // not reach it: D on COq:\a.b\x is judged on COq:\a.b, where *:\* now
  // decides first.
  Check({"D below a first component two patterns match", {"CON:\\a.b|CD", "CON:\\|RL"},
         {"CO*\\a.b|CP", "*:\\*|CD", "CO*\\a.b|CP"}, {"*:\\*|CD", "CO*\\a.b|CP", "CO*\\a.b|CP"}, "D"});
}

// A membership dropped where the account's own rule grants making folders
// everywhere: a new folder anywhere, as a folder, answers alike before and
// after (the group's rule without C or P narrows nothing), so nothing is
// handed on; the administrator makes no folder there itself.
TEST(DelegationJudge, AMembershipDroppedBesideAGrantOfNewFoldersHandsOnNothing) {
  const Rules admin = {"ab|MC", "C:\\e\\*.txt\\a?|RL"};
  const Rules before = {"C:\\|RWCP", "C:\\|RWAML"};
  const Rules after = {"C:\\|RWCP"};
  Check({"a group without C or P left", admin, before, after, ""});
  // The new folders a session makes, asked as folders at every depth.
  for (const char* path : {"C:\\x_m", "C:\\d\\AQ_m", "C:\\d\\b\\q_m"}) {
    for (const Rules* rules : {&before, &after}) {
      EXPECT_TRUE(ProbeGrants(*rules, path, true, kSecCreateDir)) << path << ": " << Show(*rules);
    }
    EXPECT_FALSE(ProbeGrants(admin, path, true, kSecCreateDir)) << path;
  }
}

void Check(const ReviewRow& row) {
  {
    RDelegationJudge judge(row.admin);
    const auto verdict = judge.Judge("bob", row.before, row.after);
    const std::string reply = verdict ? WideningReply(*verdict) : "";
    ExpectReply(verdict, row.reply, row.what);
    EXPECT_EQ(reply.find('~'), std::string::npos) << row.what << ": a refusal names no invented place";
    const RJudgeCase c{row.admin, row.before, row.after};
    if (UniverseSize(c) <= 5000) {
      EXPECT_EQ(OracleWidening(c).empty(), !verdict.has_value()) << row.what << ": " << OracleWidening(c);
    }
  }
}

}  // namespace

namespace {

std::string Numbered(const char* prefix, int n, int width) {
  std::string digits = std::to_string(n);
  return prefix + std::string(width - digits.size(), '0') + digits;
}

// An account of n rules on folders the administrator holds and n refusing
// name rules: the judge's work.
std::size_t FolderAndNameRulesWork(int n, bool wildcards) {
  Rules rules;
  for (int i = 1; i <= n; ++i) {
    if (wildcards) {
      rules.push_back("C:\\data\\" + Numbered("u", i, 3) + "\\*.txt|R");
      rules.push_back(Numbered("*.b", i, 3) + "|");
    } else {
      rules.push_back("C:\\data\\" + Numbered("f", i, 3) + "|RL");
      rules.push_back(Numbered("u", i, 3) + "|");
    }
  }
  RDelegationJudge judge({"C:\\data|RWLP"});
  const auto verdict = judge.Judge("bob", {}, rules);
  EXPECT_FALSE(verdict) << n << ": " << WideningReply(*verdict);
  std::printf("%d folder and %d name rules%s: %zu units, %zu states, %zu walks\n", n, n,
              wildcards ? " (wildcards)" : "", judge.spent(), judge.explored(), judge.walks());
  return judge.spent();
}

// 300 rules on folders the administrator holds and 300 refusing name rules
// (plain, or wildcards that stay open while a name is read) pass within a
// small part of the budget, and twice the rules cost at most four times
// the work (rules times the readers' states, no more); one more grant
// outside is still found.
TEST(DelegationJudge, ThreeHundredFolderAndNameRulesAreJudgedInBoundedWork) {
  // Half of them under the sanitizers.
  const int n = PerBuild(300, 150);
  for (const bool wildcards : {false, true}) {
    const std::size_t half = FolderAndNameRulesWork(n / 2, wildcards);
    const std::size_t full = FolderAndNameRulesWork(n, wildcards);
    EXPECT_LT(full, RDelegationJudge::kDefaultBudget / 4) << wildcards;
    EXPECT_LT(full, 9 * half / 2) << wildcards;
  }
  Rules rules;
  for (int i = 1; i <= n; ++i) rules.push_back("C:\\data\\" + Numbered("f", i, 3) + "|RL");
  for (int i = 1; i <= n; ++i) rules.push_back(Numbered("u", i, 3) + "|");
  Rules more = rules;
  more.push_back("C:\\other\\f150|RL");
  RDelegationJudge judge({"C:\\data|RWLP"});
  const auto verdict = judge.Judge("bob", rules, more);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(WideningReply(*verdict), "550 The change gives bob R on C:\\other\\f150, which the administrator does not hold");
}

}  // namespace

namespace {

// Where the places outgrow the budget the change is refused as too large,
// having spent the budget and no more, and a widening found first still
// stands.
TEST(DelegationJudge, ABudgetRunOutIsTooLarge) {
  Rules rules;
  for (int i = 1; i <= 300; ++i) rules.push_back("C:\\data\\" + Numbered("f", i, 3) + "|RL");
  for (int i = 1; i <= 300; ++i) rules.push_back(Numbered("u", i, 3) + "|");
  RDelegationJudge small({"C:\\data|RWLP"}, 1000);
  auto verdict = small.Judge("bob", {}, rules);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, RWidening::Kind::kTooLarge);
  EXPECT_EQ(WideningReply(*verdict), "550 The change is too large to check; make it in smaller steps");
  EXPECT_LE(small.spent(), 1000u);

  // Patterns that may all match one name and decide alike: the first that
  // applies decides, so they are answered.
  Rules keywords;
  for (char c = 'a'; c <= 'p'; ++c) keywords.push_back(std::string("C:\\data\\*") + c + "*|RL");
  RDelegationJudge judge({"C:\\data|RWLP"});
  verdict = judge.Judge("bob", {}, keywords);
  EXPECT_FALSE(verdict) << WideningReply(*verdict);

  // Each grants its own rights without deciding the others': every subset
  // of them reads apart.
  const char* const flags[] = {"R", "W", "A", "M", "E", "RW", "RA", "RM", "RE", "WA", "WM", "WE", "AM", "AE", "ME",
                               "RWA"};
  Rules tangled;
  for (char c = 'a'; c <= 'p'; ++c) {
    tangled.push_back(std::string("C:\\data\\*") + c + "*|" + flags[c - 'a']);
  }
  // As a new account they are judged one add at a time, and the first
  // that grants what the administrator lacks is named; an account whose
  // rules all change at once is judged whole.
  RDelegationJudge added({"C:\\data|RWLP"}, 2'000'000);
  verdict = added.Judge("bob", {}, tangled);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(WideningReply(*verdict),
            "550 The change gives bob A on any file matching *c* in C:\\data, which the administrator does not hold");
  RDelegationJudge tangle({"C:\\data|RWLP"}, 2'000'000);
  verdict = tangle.Judge("bob", {"C:\\data\\zz|R"}, tangled);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, RWidening::Kind::kTooLarge);
  EXPECT_LE(tangle.spent(), 2'000'000u);
  // Once spent, the request's budget stays spent.
  EXPECT_EQ(tangle.Judge("bob", {}, Rules{"C:\\data\\x|R"})->kind, RWidening::Kind::kTooLarge);
  EXPECT_EQ(judge.Judge("bob", {}, Rules{"C:\\outside|RL"})->kind, RWidening::Kind::kWidening);
}

// A judgement nobody waits for any more stops where it spends its budget
// next, whatever is left of it, and so does every later one of the judge.
TEST(DelegationJudge, ADroppedJudgementStops) {
  const char* const flags[] = {"R", "W", "A", "M", "E", "RW", "RA", "RM", "RE", "WA", "WM", "WE", "AM", "AE", "ME",
                               "RWA"};
  Rules tangled;
  for (char c = 'a'; c <= 'p'; ++c) tangled.push_back(std::string("C:\\data\\*") + c + "*|" + flags[c - 'a']);
  std::atomic<bool> dropped{true};
  RDelegationJudge judge({"C:\\data|RWLP"});
  judge.StopWhen(dropped);
  auto verdict = judge.Judge("bob", {}, tangled);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, RWidening::Kind::kTooLarge);
  EXPECT_EQ(judge.explored(), 0u);
  EXPECT_EQ(judge.walks(), 0u);
  EXPECT_EQ(judge.Judge("bob", {}, Rules{"C:\\data\\x|R"})->kind, RWidening::Kind::kTooLarge);
}

}  // namespace

namespace {

// Members under the sanitizers; the plain build judges a real large group.
int MemberCount() { return PerBuild(100000, 10000); }

// A group save judges every member; members alike but for the names of
// their own folders share one judgement, with the folders inside the
// group's folder and outside it.
TEST(DelegationJudge, AHundredThousandMembersShareOneJudgement) {
  const Rules staffBefore = {"C:\\data|RL"};
  const Rules staffAfter = {"C:\\data|RL", "C:\\data\\shared|RL"};
  const Rules team = {"C:\\data|RL"};
  for (const char* layout : {"C:\\data\\", "C:\\home\\"}) {
    RDelegationJudge judge({"C:\\data|RLP", "C:\\home|RLP"});
    std::size_t firstWalks = 0;
    std::size_t firstSpent = 0;
    int refused = 0;
    const int members = MemberCount();
    for (int i = 0; i < members; ++i) {
      const std::string own = layout + Numbered("h", i, 5) + "|RL";
      const Rules before = Join(Join({own}, staffBefore), team);
      const Rules after = Join(Join({own}, staffAfter), team);
      refused += judge.Judge(Numbered("m", i, 5), before, after) ? 1 : 0;
      if (i == 0) {
        firstWalks = judge.walks();
        firstSpent = judge.spent();
      }
    }
    EXPECT_EQ(refused, 0) << layout;
    EXPECT_GT(firstWalks, 0u);
    EXPECT_EQ(judge.walks(), firstWalks) << layout << ": the others share the first member's judgement";
    // Each other member costs its key only.
    EXPECT_LE(judge.spent() - firstSpent, static_cast<std::size_t>(members) * 10) << layout;
  }
}

// Members whose changes share no key (each with name rules of its own) are
// judged within one budget for the whole request: the group is refused as
// too large once it is spent, whatever the number of members.
TEST(DelegationJudge, MembersThatShareNoKeySpendOneBudget) {
  const std::size_t budget = 200'000;
  RDelegationJudge judge({"C:\\data|RLP"}, budget);
  int judged = 0;
  std::optional<RWidening> verdict;
  for (int i = 0; i < MemberCount() && !verdict; ++i) {
    Rules own;
    for (int j = 0; j < 20; ++j) own.push_back("*" + Numbered("n", i * 20 + j, 7) + "*|");
    verdict = judge.Judge(Numbered("m", i, 5), Join(own, {"C:\\data|RL"}), Join(own, {"C:\\data|RL", "C:\\data\\s|RL"}));
    ++judged;
  }
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, RWidening::Kind::kTooLarge);
  EXPECT_LT(judged, MemberCount());
  EXPECT_LE(judge.spent(), budget);
  // Every later member of the request is too large too.
  verdict = judge.Judge("m", {"C:\\data|RL"}, {"C:\\data|RL", "C:\\data\\t|RL"});
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, RWidening::Kind::kTooLarge);
}

// A member whose own rule decides where the group's change does is judged
// apart from the others, and the others' shared verdict is not its own.
TEST(DelegationJudge, AMemberWhoseOwnRuleShadowsTheChangeIsJudgedApart) {
  RDelegationJudge judge({"C:\\data|RLP"});
  const Rules staffBefore = {"C:\\data|RL"};
  const Rules staffAfter = {"C:\\data\\h00007|RWL", "C:\\data|RL"};
  const auto judgeMember = [&](int i) {
    const std::string own = "C:\\data\\" + Numbered("h", i, 5) + "|RL";
    return judge.Judge(Numbered("m", i, 5), Join({own}, staffBefore), Join({own}, staffAfter));
  };
  const auto first = judgeMember(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(WideningReply(*first),
            "550 The change gives m00001 W on C:\\data\\h00007, which the administrator does not hold");
  EXPECT_FALSE(judgeMember(7));  // its own rule keeps deciding there
  EXPECT_TRUE(judgeMember(8));
}

}  // namespace

namespace {

const char* const kWords[] = {"invoice", "report", "receipt", "contract", "payroll", "budget",
                              "salary",  "tax",    "audit",   "offer",    "order",   "quote"};

// n keyword refusals: on names in C:\shared, then on names anywhere.
Rules KeywordRefusals(int n) {
  Rules rules;
  for (int i = 0; i < n; ++i) {
    rules.push_back(i % 2 == 0 ? std::string("C:\\shared\\*") + kWords[i] + "*|" : std::string("*") + kWords[i] + "*|");
  }
  return rules;
}

// Two-star patterns: a letter, any one character, the letter again, a digit.
Rules TwoStarRefusals(int n) {
  Rules rules;
  for (int i = 0; i < n; ++i) {
    const char letter = static_cast<char>('a' + i);
    rules.push_back(std::string("*") + letter + '?' + letter + '*' + static_cast<char>('0' + i % 10) + "|");
  }
  return rules;
}

struct WorkRow {
  const char* what;
  Rules admin;
  Rules before;
  Rules after;
  const char* reply;  // the whole refusal, a right letter, or "" when accepted
};

// Ordinary keyword rules of the administrator and of the account are
// answered exactly, none "too large", and within a small part of the
// budget; the session's walk on a host agrees where the judge refuses.
TEST(DelegationJudge, KeywordRulesAreAnsweredExactly) {
  const Rules domainAdmin = {"C:\\shared|RWLP", "C:\\r\\users|RWLP", "C:\\r\\other|RWLP"};
  const Rules kw12 = KeywordRefusals(12);
  const Rules ann = {"C:\\r\\other\\ann|RL", "C:\\r\\other\\ann\\in|RWL", "C:\\r\\other\\ann\\docs|RL"};
  Rules folders25;
  Rules folders50;
  Rules refusals25;
  Rules refusals50;
  for (int i = 1; i <= 50; ++i) {
    (i <= 25 ? folders25 : folders50).push_back("C:\\data\\" + Numbered("f", i, 2) + "|RL");
    (i <= 25 ? refusals25 : refusals50).push_back("*" + Numbered("", i, 3) + "*|");
  }
  folders50.insert(folders50.begin(), folders25.begin(), folders25.end());
  refusals50.insert(refusals50.begin(), refusals25.begin(), refusals25.end());
  const Rules dataAdmin = {"C:\\data|RWLP"};
  const WorkRow rows[] = {
      {"a plain account of an administrator with 12 keyword refusals", Join(kw12, domainAdmin), {},
       {"C:\\r\\users\\bob|RWLP"},
       "550 The change gives bob R on any file matching *tax* in C:\\r\\users\\bob, which the administrator "
       "does not hold"},
      {"the account refuses the same keywords", Join(kw12, domainAdmin), {}, Join(kw12, {"C:\\r\\users\\bob|RWLP"}),
       ""},
      {"11 keyword refusals of both", Join(KeywordRefusals(11), domainAdmin), {},
       Join(KeywordRefusals(11), {"C:\\shared\\bob|RWLP"}), ""},
      {"a rule dropped from an account in another folder", Join(kw12, domainAdmin), Join(kw12, ann),
       Join(kw12, {ann[0], ann[2]}), ""},
      {"a rule added to an account in another folder", Join(kw12, domainAdmin), Join(kw12, ann),
       Join(kw12, Join(ann, {"C:\\r\\other\\ann\\new|RL"})), ""},
      {"a refusal in a folder the account does not reach dropped", Join(kw12, domainAdmin), Join(kw12, ann),
       Join(Rules(kw12.begin() + 1, kw12.end()), ann), ""},
      {"a keyword refusal dropped", Join(kw12, domainAdmin), Join(kw12, ann),
       Join(Join({kw12[0]}, Rules(kw12.begin() + 2, kw12.end())), ann),
       "550 The change gives bob R on any file matching *report* in C:\\r\\other\\ann, which the administrator "
       "does not hold"},
      {"a grant past the keywords", Join(kw12, domainAdmin), Join(kw12, ann), Join(Join(kw12, ann), {"C:\\r|RL"}),
       "R"},
      {"6 two-star refusals of both", Join(TwoStarRefusals(6), domainAdmin), {},
       Join(TwoStarRefusals(6), {"C:\\r\\users\\bob|RWLP"}), ""},
      {"a plain account beside 6 two-star refusals", Join(TwoStarRefusals(6), domainAdmin), {},
       {"C:\\r\\users\\bob|RWLP"}, "R"},
      {"25 folder rules and 25 wildcard refusals", dataAdmin, {}, Join(folders25, refusals25), ""},
      {"50 folder rules and 50 wildcard refusals", dataAdmin, {}, Join(folders50, refusals50), ""},
      {"50 and 50, one folder outside", dataAdmin, {}, Join(Join(folders50, refusals50), {"C:\\other|RL"}),
       "550 The change gives bob R on C:\\other, which the administrator does not hold"},
  };
  for (const WorkRow& row : rows) {
    RDelegationJudge judge(row.admin);
    const auto verdict = judge.Judge("bob", row.before, row.after);
    const std::string reply = verdict ? WideningReply(*verdict) : "";
    std::printf("%s: %zu units, %zu states, %zu walks\n", row.what, judge.spent(), judge.explored(), judge.walks());
    ASSERT_FALSE(verdict && verdict->kind == RWidening::Kind::kTooLarge) << row.what;
    EXPECT_LT(judge.spent(), RDelegationJudge::kDefaultBudget / 4) << row.what;
    ExpectReply(verdict, row.reply, row.what);
  }
}

}  // namespace

namespace {

// 50 (or more) keyword grants in one folder: two name refusals, then
// C:\r\users\bud\*<word>*|R for distinct words.
Rules KeywordGrants(int n, const std::string& folder = "C:\\r\\users\\bud") {
  static const char* const words[] = {"invoice", "report", "draft", "receipt", "contract", "payroll", "budget",
                                      "salary",  "tax",    "audit", "offer",   "order",    "quote",   "memo",
                                      "minutes", "plan",   "brief", "notice",  "ledger",   "summary", "review"};
  Rules rules;
  for (int i = 0; i < n; ++i) {
    const std::size_t w = static_cast<std::size_t>(i) % std::size(words);
    const std::string word = std::string(words[w]) + (i < static_cast<int>(std::size(words)) ? "" : std::to_string(i));
    rules.push_back(folder + "\\*" + word + "*|R");
  }
  return rules;
}

// A step on an account among many keyword rules costs what the step
// changes, not what the rules around it hold: each is answered exactly,
// within a small part of the budget.
TEST(DelegationJudge, AStepAmongManyKeywordRulesIsAnsweredExactly) {
  const Rules admin = {"*.bak|",
                       "*.key|",
                       "C:\\r\\arch\\*.zip|R",
                       "C:\\r\\users\\*\\private|",
                       "C:\\r\\users|RWLP",
                       "C:\\r\\shared\\*.txt|R",
                       "C:\\r\\shared|RL",
                       "C:\\r\\tmp|RWAMLP",
                       "*.tmp|",
                       "C:\\r\\pub|RL",
                       "C:\\r\\logs|L",
                       "C:\\r\\users\\*.cfg|R"};
  const Rules w50 = Join({"*.bak|", "*.key|"}, KeywordGrants(50));
  const Rules w100 = Join({"*.bak|", "*.key|"}, KeywordGrants(100));
  const Rules systemMade = Join(KeywordGrants(50, "C:\\r\\sys\\bud"), {"C:\\r\\sys|RL"});
  const Rules mixed62 = Join(Rules(admin.begin(), admin.end()), KeywordGrants(50, "C:\\r\\users\\kim"));
  Rules swapped = w50;
  std::swap(swapped[10], swapped[30]);
  Rules narrowed = w50;
  narrowed[20] = "C:\\r\\users\\bud\\*narrow*|";
  const WorkRow rows[] = {
      {"a new account of 50 keyword grants", admin, {}, w50, ""},
      {"one more keyword grant among 50", admin, w50, Join(w50, {"C:\\r\\users\\bud\\*extra*|R"}), ""},
      {"the last keyword grant dropped", admin, w50, Rules(w50.begin(), w50.end() - 1), ""},
      {"a keyword grant dropped from an account the System administrator made", admin, systemMade,
       Join(Rules(systemMade.begin(), systemMade.begin() + 20), Rules(systemMade.begin() + 21, systemMade.end())), ""},
      {"a new account of 62 mixed rules, 50 of them keyword grants", admin, {}, mixed62, ""},
      {"two keyword grants of 50 swapped", admin, w50, swapped, ""},
      {"a keyword refusal among 50 grants", admin, w50, narrowed, ""},
      {"one more keyword grant among 100", admin, w100, Join(w100, {"C:\\r\\users\\bud\\*extra*|R"}), ""},
      // Files inside a folder the grant matches: pub itself holds only its own files.
      {"a keyword grant outside among 50", admin, w50, Join(w50, {"C:\\r\\pub\\*extra*|R"}), "R"},
      {"a keyword grant of writing outside among 50", admin, w50, Join(w50, {"C:\\r\\pub\\*extra*|W"}),
       "550 The change gives bob W on any file matching *extra* in C:\\r\\pub, which the administrator does not "
       "hold"},
      {"a keyword grant on a refused kind among 50", admin, Rules(w50.begin() + 2, w50.end()),
       Join({"*.key|R"}, Rules(w50.begin() + 2, w50.end())), "R"},
  };
  for (const WorkRow& row : rows) {
    RDelegationJudge judge(row.admin);
    const auto verdict = judge.Judge("bob", row.before, row.after);
    std::printf("%s: %zu units, %zu states, %zu walks\n", row.what, judge.spent(), judge.explored(), judge.walks());
    ASSERT_FALSE(verdict && verdict->kind == RWidening::Kind::kTooLarge) << row.what;
    ExpectReply(verdict, row.reply, row.what);
  }
  // A dozen '?'-between-stars patterns may outgrow the budget; a refusal
  // then names the one that did.
  RDelegationJudge dates({"C:\\data|RWLP"});
  Rules dated;
  for (int i = 0; i < 12; ++i) {
    dated.push_back("C:\\data\\*" + std::to_string(2000 + i) + "-?\?-*|" + (i % 2 == 0 ? "R" : "W"));
  }
  const auto dateVerdict = dates.Judge("bob", {}, dated);
  if (dateVerdict && dateVerdict->kind == RWidening::Kind::kTooLarge) {
    EXPECT_NE(WideningReply(*dateVerdict).find("the pattern *2000-?\?-* keeps"), std::string::npos)
        << WideningReply(*dateVerdict);
  } else {
    EXPECT_FALSE(dateVerdict) << "the administrator holds C:\\data";
  }
  // A step costs what it touches, whatever the rules around it: one rule
  // added among 50 or 100, one dropped (the last, one in the middle, one of
  // the System administrator's account), one replaced, two swapped.
  for (const Rules& around : {w50, w100}) {
    Rules middle = around;
    middle.erase(middle.begin() + 20);
    Rules replaced = around;
    replaced[20] = "C:\\r\\users\\bud\\*narrow*|";
    Rules exchanged = around;
    std::swap(exchanged[10], exchanged[30]);
    const Rules steps[] = {Join(around, {"C:\\r\\users\\bud\\*extra*|R"}), Rules(around.begin(), around.end() - 1),
                           middle, replaced, exchanged};
    for (const Rules& step : steps) {
      RDelegationJudge judge(admin);
      EXPECT_FALSE(judge.Judge("bob", around, step));
      EXPECT_LT(judge.spent(), RDelegationJudge::kDefaultBudget / 1000) << around.size() << " rules";
    }
  }
  Rules sysDropped = systemMade;
  sysDropped.erase(sysDropped.begin() + 20);
  RDelegationJudge sysDrop(admin);
  EXPECT_FALSE(sysDrop.Judge("bob", systemMade, sysDropped));
  EXPECT_LT(sysDrop.spent(), RDelegationJudge::kDefaultBudget / 1000);
}

}  // namespace

namespace {

// Single random steps (a rule added, dropped, replaced, two swapped, one
// moved) on smallest + fewer than spread rules of vocabulary, each by one
// of admins: the judge and the oracle agree, and both verdicts come up.
// With whole accounts, some rounds make a new account (or a copy) of
// those rules instead: none before.
void ExpectRandomStepsAgree(const std::vector<const char*>& vocabulary, const std::vector<Rules>& admins,
                            unsigned seed, int rounds, std::size_t smallest, std::size_t spread,
                            bool wholeAccounts = false) {
  std::mt19937 random(seed);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto pick = [&] { return std::string(vocabulary[below(vocabulary.size())]); };
  int refused = 0;
  for (int n = 0; n < rounds; ++n) {
    Rules before;
    for (std::size_t k = smallest + below(spread); k > 0; --k) before.push_back(pick());
    Rules after = before;
    const std::size_t i = below(before.size());
    const std::size_t j = below(before.size());
    switch (below(wholeAccounts ? 7 : 5)) {
      case 5:
      case 6: before.clear(); break;
      case 0: after.insert(after.begin() + static_cast<std::ptrdiff_t>(i), pick()); break;
      case 1: after.erase(after.begin() + static_cast<std::ptrdiff_t>(i)); break;
      case 2: after[i] = pick(); break;
      case 3: std::swap(after[i], after[j]); break;
      default: {
        const std::string moved = after[i];
        after.erase(after.begin() + static_cast<std::ptrdiff_t>(i));
        after.insert(after.begin() + static_cast<std::ptrdiff_t>(j), moved);
      }
    }
    const RJudgeCase c{admins[below(admins.size())], before, after};
    RDelegationJudge judge(c.admin);
    const auto verdict = judge.Judge("bob", c.before, c.after);
    ASSERT_FALSE(verdict && verdict->kind == RWidening::Kind::kTooLarge) << ShowCase(c);
    const std::string oracle = OracleWidening(c);
    EXPECT_EQ(verdict.has_value(), !oracle.empty()) << ShowCase(c) << "oracle: " << oracle;
    refused += verdict ? 1 : 0;
  }
  EXPECT_GT(refused, 0) << "both verdicts come up";
}

// Single random steps over rules whose first component is no drive
// letter, with patterns that also match drive letters: the judge and the
// oracle agree, making and removing folders included.
TEST(DelegationJudge, RandomStepsBelowFirstComponentsThatAreNoDriveAgreeWithTheWalk) {
  const std::vector<const char*> vocabulary = {
      "CON:\\|C",       "CO?:\\|CD",     "CON:\\a.b|C", "CON:\\a.b|DP", "*\\a.b|C",   "CO*\\a.b|CP",
      "CON:\\zz|",      "*:\\*|CD",      "?:\\|RWCDLP", "C?\\a.b|D",    "CO*\\*|CDP", "a.b|C"};
  ExpectRandomStepsAgree(vocabulary,
                         {{"CO*\\a.b|CP", "?:\\|RWCDLP"},
                          {"CON:\\zz|", "CO*\\a.b|CDP"},
                          {"*\\a.b|CDP"},
                          {"CON:\\a.b|CD", "CON:\\|RL"}},
                         101, PerBuild(300, 60), 1, 4, true);
}

// Single random steps over rules whose first component is any name, of
// one, two or more characters: below the longer ones C and D are asked
// at the component itself, which their patterns need not tell apart.
TEST(DelegationJudge, RandomStepsBelowFirstComponentsOfEveryLengthAgreeWithTheWalk) {
  const std::vector<const char*> vocabulary = {
      "*\\|D",   "*\\a.b|D",   "??*\\|D", "?\\a.b|CD",   "*\\|CD",      "\\|RWAMELP", "*:\\|D",    "q?\\a.b|D",
      "???*\\a.b|D", "*\\*|D", "?\\|D",   "CON:\\a.b|D", "*\\a.b\\*|CD", "a.b|D",      "CO?:\\|CD"};
  ExpectRandomStepsAgree(vocabulary,
                         {{"\\|RWAMELP", "???*\\|DP"},
                          {"\\|RWAMELP", "?\\|DP"},
                          {"\\|RWAMELP", "??\\|DP", "?\\|DP"},
                          {"\\|RWAMELP", "*\\a.b|CDP"},
                          {"\\|RWAMELP", "???*\\a.b|CDP"},
                          {"\\|RWAMELP"}},
                         103, PerBuild(600, 100), 1, 4, true);
}

// Single random steps among name refusals ahead of grants (as an
// administrator's own refusals are handed on ahead of an account's
// rules): a rule dropped or replaced is judged behind the refusals ahead
// of it, and the judge and the oracle agree.
TEST(DelegationJudge, RandomStepsBehindNameRefusalsAgreeWithTheWalk) {
  const std::vector<const char*> vocabulary = {
      "*.bak|",   "*.key|",        "C:\\r\\*a*|R", "C:\\r\\*b*|RL", "C:\\r|RWLP", "C:\\r\\a?|",
      "*a*|R",    "C:\\r\\x.key|RW", "C:\\|RL",        "C:\\r|P",        "b|",         "C:\\r\\*|W"};
  ExpectRandomStepsAgree(vocabulary,
                         {{"*.bak|", "*.key|", "C:\\r|RWAMCDLP"}, {"*.key|", "C:\\|RLP"}, {"C:\\r|RWLP"}},
                         57, PerBuild(120, 30), 3, 5, true);
}

// One step (a rule added, dropped, replaced, moved or two swapped) among
// rules that decide alike where they meet (wildcards of one folder with
// the same flags) is judged on the step's own rules first: every verdict
// agrees with the walk over the whole universe.
TEST(DelegationJudge, StepsAmongRulesThatDecideAlikeAgreeWithTheWalk) {
  const std::vector<const char*> vocabulary = {"C:\\*a*|R", "C:\\*b*|R",   "C:\\a?|R",   "C:\\*a*|RL",
                                               "C:\\*b*|RWL", "*.key|",    "*b*|R",      "C:\\x|RWLP",
                                               "C:\\*|L",    "C:\\*a*|",   "*a*|R",      "C:\\*ab*|R"};
  ExpectRandomStepsAgree(vocabulary,
                         {{"C:\\|RLP"}, {"C:\\*a*|RWLP", "C:\\|RL"}, {"*.key|", "C:\\|RWLP"}, {"C:\\*b*|R"}},
                         87, PerBuild(80, 20), 3, 4, true);
}

}  // namespace

namespace {

// rules without the one at at; with rule in its place.
Rules Without(Rules rules, std::size_t at) {
  rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(at));
  return rules;
}
Rules Replaced(Rules rules, std::size_t at, const std::string& rule) {
  rules[at] = rule;
  return rules;
}

// n keyword markers in an account's docs folder ahead of its home grant,
// as a Domain administrator's accounts hold them: all |R, or every other
// one |RL (then no two neighbours decide alike).
Rules MarkersAheadOfHome(int n, bool mixed = false) {
  Rules rules;
  for (int i = 0; i < n; ++i) {
    const char* flags = mixed && i % 2 == 1 ? "RL" : "R";
    rules.push_back("C:\\r\\users\\ann\\docs\\*word" + std::to_string(i) + "-*|" + flags);
  }
  rules.push_back("C:\\r\\users\\ann|RWLP");
  return rules;
}

// Each ordinary step among 50 or 100 markers ahead of a broader grant is
// answered exactly (here: nothing handed on) in a thousandth of the budget.
TEST(DelegationJudge, StepsAmongMarkersAheadOfAGrantAreAnsweredExactly) {
  const Rules admin = {"C:\\r\\users|RWAMCDLP"};
  for (const auto& [n, mixed] : {std::pair{50, false}, {100, false}, {50, true}, {100, true}}) {
    const Rules around = MarkersAheadOfHome(n, mixed);
    const auto without = [&](std::size_t at) { return Without(around, at); };
    const auto replaced = [&](std::size_t at, const std::string& rule) { return Replaced(around, at, rule); };
    const auto moved = [&](std::size_t from, std::size_t to) {
      Rules rules = without(from);
      rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(to), around[from]);
      return rules;
    };
    Rules swapped = around;
    std::swap(swapped[10], swapped[30]);
    const struct {
      const char* what;
      Rules after;
    } steps[] = {
        {"the first marker dropped", without(0)},
        {"a middle marker dropped", without(20)},
        {"the last marker dropped", without(static_cast<std::size_t>(n) - 1)},
        {"a marker replaced by another", replaced(20, "C:\\r\\users\\ann\\docs\\*other*|R")},
        {"a marker replaced by a refusal", replaced(20, "C:\\r\\users\\ann\\docs\\*other*|")},
        {"a marker moved later", moved(5, 40)},
        {"a marker moved earlier", moved(40, 5)},
        {"two markers swapped", swapped},
        {"the home grant moved ahead of the markers", moved(static_cast<std::size_t>(n), 0)},
    };
    for (const auto& step : steps) {
      RDelegationJudge judge(admin);
      const auto verdict = judge.Judge("ann", around, step.after);
      EXPECT_FALSE(verdict) << n << (mixed ? " mixed" : "") << " markers, " << step.what << ": "
                            << WideningReply(*verdict);
      EXPECT_LT(judge.spent(), RDelegationJudge::kDefaultBudget / 1000)
          << n << (mixed ? " mixed" : "") << " markers, " << step.what;
    }
  }
  // The same steps still refuse what the administrator does not hold.
  RDelegationJudge narrow({"C:\\r\\users|RLP"});
  const Rules around = MarkersAheadOfHome(50);
  Rules dropped = around;
  dropped.erase(dropped.begin() + 20);
  const auto verdict = narrow.Judge("ann", around, dropped);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(WideningReply(*verdict),
            "550 The change gives ann W on any file matching *word20-* in C:\\r\\users\\ann\\docs, which the "
            "administrator does not hold");
}

// An account as a Domain administrator makes them: the administrator's
// own name refusals handed on first, then n keyword markers in its docs
// folder, then its home grant.
Rules MarkersBehindNameRefusals(int n) {
  return Join(Join({"*.bak|", "*.key|"}, KeywordGrants(n, "C:\\r\\users\\ann\\docs")), {"C:\\r\\users\\ann|RWLP"});
}

// A rule dropped or replaced among 50, 75 or 100 markers behind the name
// refusals the account shares with its administrator is judged with those
// refusals still ahead of what stands behind it: the home grant alone
// would give R and W on *.bak files, which the account never gets. Each
// step is answered in a small, counted part of the budget; a real
// widening among them is still refused.
TEST(DelegationJudge, DropsAndReplacesBehindNameRefusalsAreAnsweredInFewWalks) {
  const Rules admin = {"*.bak|", "*.key|", "C:\\r\\users|RWAMCDLP"};
  for (const int n : {50, 75, 100}) {
    const Rules around = MarkersBehindNameRefusals(n);
    const std::size_t first = 2;  // the first marker
    const auto without = [&](std::size_t at) { return Without(around, at); };
    const auto replaced = [&](std::size_t at, const std::string& rule) { return Replaced(around, at, rule); };
    const struct {
      const char* what;
      Rules after;
    } steps[] = {
        {"the last marker dropped", without(first + static_cast<std::size_t>(n) - 1)},
        {"a middle marker dropped", without(first + static_cast<std::size_t>(n) / 2)},
        {"the first marker dropped", without(first)},
        {"a marker replaced by another", replaced(first + 20, "C:\\r\\users\\ann\\docs\\*other*|R")},
        {"a marker replaced by a refusal", replaced(first + 20, "C:\\r\\users\\ann\\docs\\*other*|")},
    };
    for (const auto& step : steps) {
      RDelegationJudge judge(admin);
      const auto verdict = judge.Judge("ann", around, step.after);
      std::printf("%d markers, %s: %zu units, %zu walks\n", n, step.what, judge.spent(), judge.walks());
      EXPECT_FALSE(verdict) << n << " markers, " << step.what << ": " << WideningReply(*verdict);
      EXPECT_LT(judge.spent(), RDelegationJudge::kDefaultBudget / 1000) << n << " markers, " << step.what;
      EXPECT_LE(judge.walks(), 160u) << n << " markers, " << step.what;
    }
    // Real widenings among the same rules.
    const WorkRow refused[] = {
        {"a marker dropped by an administrator without W", {"*.bak|", "*.key|", "C:\\r\\users|RLP"}, around,
         without(first + 20),
         "550 The change gives ann W on any file matching *review* in C:\\r\\users\\ann\\docs, which the "
         "administrator does not hold"},
        {"a marker replaced by one outside the administrator's folder", admin, around,
         replaced(first + 20, "C:\\r\\pub\\*other*|R"), "R"},
        {"the refusal of *.key dropped", admin, around, without(1), "R"},
    };
    for (const WorkRow& row : refused) {
      RDelegationJudge judge(row.admin);
      const auto verdict = judge.Judge("ann", row.before, row.after);
      ASSERT_TRUE(verdict) << n << " markers, " << row.what;
      EXPECT_EQ(verdict->kind, RWidening::Kind::kWidening) << n << " markers, " << row.what << ": "
                                                         << WideningReply(*verdict);
      ExpectReply(verdict, row.reply, row.what);
    }
  }
}

// An account as a Domain administrator makes them: the administrator's
// name refusals (and its refusal of every account's private folder, where
// kept), n keyword markers in its docs folder, then its home grant.
Rules MarkedAccount(const std::string& name, int n, bool keepsPrivate) {
  Rules refusals = {"*.bak|", "*.key|"};
  if (keepsPrivate) refusals.push_back("C:\\r\\users\\*\\private|");
  return Join(Join(refusals, KeywordGrants(n, "C:\\r\\users\\" + name + "\\docs")),
              {"C:\\r\\users\\" + name + "|RWL"});
}

// A new account and a copy of 75 to 150 markers are judged as the adds
// that build them: answered exactly, each within a small share of the
// budget, and a real gain among them is still refused with its place.
TEST(DelegationJudge, WholeAccountsOfManyMarkersAreJudgedAsTheAddsThatBuildThem) {
  const Rules dmix = {"*.bak|", "*.key|", "C:\\r\\users\\*\\private|", "C:\\r\\users|RWAMCDLP"};
  const Rules dmixOpen = {"*.bak|", "*.key|", "C:\\r\\users|RWAMCDLP"};
  Rules mixed = MarkedAccount("xm120", 60, true);
  for (int i = 0; i < 53; ++i) {
    mixed.insert(mixed.end() - 1, "C:\\r\\users\\xm120\\w" + std::to_string(i) + (i % 2 ? "|RL" : "|RWLP"));
  }
  const struct {
    const char* what;
    Rules admin;
    Rules account;
    const char* reply;
  } rows[] = {
      {"km75, keeping the private refusal", dmix, MarkedAccount("km75", 75, true), ""},
      {"km100, keeping the private refusal", dmix, MarkedAccount("km100", 100, true), ""},
      {"km150, keeping the private refusal", dmix, MarkedAccount("km150", 150, true), ""},
      {"xm120: markers among folder rules", dmix, mixed, ""},
      {"km75 by an administrator that holds private folders", dmixOpen, MarkedAccount("km75", 75, false), ""},
      {"km75 without the private refusal", dmix, MarkedAccount("km75", 75, false),
       "550 The change gives km75 R on C:\\r\\users\\km75\\private, which the administrator does not hold"},
      {"km150 without the private refusal", dmix, MarkedAccount("km150", 150, false), "R"},
  };
  for (const auto& row : rows) {
    const std::string name = row.account.back().substr(11, row.account.back().find('|') - 11);
    RDelegationJudge judge(row.admin);
    const auto verdict = judge.Judge(name, {}, row.account);
    std::printf("%s: %zu rules, %zu units, %zu walks\n", row.what, row.account.size(), judge.spent(), judge.walks());
    if (verdict) {
      EXPECT_EQ(verdict->kind, RWidening::Kind::kWidening) << row.what << ": " << WideningReply(*verdict);
    }
    ExpectReply(verdict, row.reply, row.what);
    // Each add costs what one rule added costs: a few thousand units.
    EXPECT_LT(judge.spent(), row.account.size() * (RDelegationJudge::kDefaultBudget / 2000)) << row.what;
  }
}

// A step may give what a rule further down the whole account takes back:
// a folder's own rule keeps D from its parent's grant. The adds alone
// would refuse the first; the whole hands on nothing, and is accepted.
TEST(DelegationJudge, AWholeAccountIsNotRefusedForWhatALaterRuleTakesBack) {
  const Rules admin = {"C:\\ftp\\keep|RWAMLC", "C:\\ftp|RWAMCDLP"};
  const struct {
    const char* what;
    Rules account;
    const char* reply;
  } rows[] = {
      {"the parent's grant ahead of the folder's own rule", {"C:\\ftp|RWAMCDL", "C:\\ftp\\keep|RL"}, ""},
      {"the folder's own rule first", {"C:\\ftp\\keep|RL", "C:\\ftp|RWAMCDL"}, ""},
      {"the folder's own rule granting D", {"C:\\ftp|RWAMCDL", "C:\\ftp\\keep|RLD"}, "D"},
      {"no own rule", {"C:\\ftp|RWAMCDL", "C:\\ftp\\other|RL"}, "D"},
  };
  for (const auto& row : rows) {
    RDelegationJudge judge(admin);
    ExpectReply(judge.Judge("bob", {}, row.account), row.reply, row.what);
    EXPECT_EQ(OracleWidening({admin, {}, row.account}).empty(), *row.reply == '\0') << row.what;
  }
}

// Single random steps over rules on a folder, its parent and names: the
// folder's own rule keeps D and C from the parent's rule, and the judge
// hands on none of it (the oracle asks the session's one question).
TEST(DelegationJudge, RandomStepsKeepWhatAFoldersOwnRuleKeeps) {
  const std::vector<const char*> vocabulary = {
      "C:\\ftp|RWAMLCDP", "C:\\ftp|D",        "C:\\ftp|C",       "C:\\ftp|RWLP",     "C:\\ftp\\keep|RL",
      "C:\\ftp\\keep|RWAMLC", "C:\\ftp\\keep|RWAMLD", "keep|", "C:\\ftp\\k*|RL", "C:\\ftp\\keep|DP",
      "C:\\ftp|RWAMCDL",  "C:\\ftp\\*|CD",    "*.key|",           "C:\\ftp\\keep\\*|RWD"};
  ExpectRandomStepsAgree(vocabulary,
                         {{"C:\\ftp\\keep|RWAMLC", "C:\\ftp|RWAMLCDP"},
                          {"C:\\ftp\\keep|RWAMLD", "C:\\ftp|RWAMLCDP"},
                          {"C:\\ftp|RWAMCLP"},
                          {"keep|RL", "C:\\ftp|RWAMCDLP"},
                          {"C:\\ftp|RWAMCDLP"}},
                         93, PerBuild(400, 60), 2, 5, true);
}

}  // namespace
