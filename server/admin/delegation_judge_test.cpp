#include "server/admin/delegation_judge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/admin/judge_cases.h"
#include "server/admin/rule_parts.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/runtime/wildcard_match.h"
#include "server/runtime/system_files.h"
#include "server/settings/ini_values.h"

// Timings and case counts are for the plain build; the sanitizers run it
// several times slower.
#if defined(__SANITIZE_ADDRESS__)
#define JUDGE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JUDGE_TEST_SANITIZED 1
#endif
#endif
#ifndef JUDGE_TEST_SANITIZED
#define JUDGE_TEST_SANITIZED 0
#endif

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
#if JUDGE_TEST_SANITIZED
  return 300;
#else
  return 3000;
#endif
}

// The oracle's names stand for every name: whatever short name is made of
// the vocabulary's characters and others, a universe name matches the
// vocabulary's names and patterns as it does.
TEST(DelegationJudge, UniverseCoversTheVocabulary) {
  const std::vector<std::string> words = CaseVocabulary();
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
      ADD_FAILURE() << "no universe name stands for \"" << name << "\"";
    }
    if (name.size() == 6) return;
    for (char ch : chars) {
      name += ch;
      grow();
      name.pop_back();
    }
  };
  grow();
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

// The judge refuses exactly the requests after which the account may do, at
// some path of the case's universe, what it could not before and the
// administrator may not; it never gives up on cases this small.
TEST(DelegationJudge, RefusesExactlyWhatTheWalkShowsWidening) {
  unsigned widening = 0;
  unsigned failures = 0;
  const unsigned count = CaseCount();
  for (unsigned seed = 1; seed <= count && failures < 5; ++seed) {
    SeedDice dice(seed);
    const RJudgeCase c = MakeJudgeCase(dice);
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
  EXPECT_GT(widening, count / 10);
  EXPECT_LT(widening, count - count / 10);
}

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
  Check({"a class of folders on the way", {"C:\\r|RLP"}, {}, {"C:\\*\\x.txt|R"},
         "550 The change gives bob R on C:\\<any other name>\\x.txt, which the administrator does not hold"});
  Check({"names as the rules write them", {"C:\\r|RLP"}, {}, {"C:\\Data\\Keys|RL"},
         "550 The change gives bob R on C:\\Data\\Keys, which the administrator does not hold"});
  Check({"a held share", {"\\\\srv\\share|RLP"}, {}, {"\\\\srv\\share\\x|RL"}, ""});
  Check({"two backslashes lie above the root", {"D:\\r|RLP"}, {}, {"C:\\\\x|R"},
         "550 The change gives bob entry on C:\\, which the administrator does not hold"});
}

void Check(const ReviewRow& row) {
  {
    RDelegationJudge judge(row.admin);
    const auto verdict = judge.Judge("bob", row.before, row.after);
    const std::string reply = verdict ? WideningReply(*verdict) : "";
    const std::string expected = row.reply;
    if (expected.size() <= 1) {
      EXPECT_EQ(verdict.has_value(), !expected.empty()) << row.what << ": " << reply;
      if (verdict) {
        EXPECT_EQ(verdict->right, expected) << row.what << ": " << reply;
      }
    } else {
      EXPECT_EQ(reply, expected) << row.what;
    }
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

double SecondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An account of 300 rules on folders the administrator holds and 300
// refusing name rules is judged (and passes) within seconds; one more
// grant outside is still found.
TEST(DelegationJudge, ThreeHundredFolderAndNameRulesAreJudgedInSeconds) {
  Rules rules;
  for (int i = 1; i <= 300; ++i) rules.push_back("C:\\data\\" + Numbered("f", i, 3) + "|RL");
  for (int i = 1; i <= 300; ++i) rules.push_back(Numbered("u", i, 3) + "|");
  RDelegationJudge judge({"C:\\data|RWLP"});
  std::optional<RWidening> verdict;
  const double fresh = SecondsOf([&] { verdict = judge.Judge("bob", {}, rules); });
  EXPECT_FALSE(verdict) << WideningReply(*verdict);
  Rules more = rules;
  more.push_back("C:\\other\\f150|RL");
  const double again = SecondsOf([&] { verdict = judge.Judge("bob", rules, more); });
  ASSERT_TRUE(verdict);
  EXPECT_EQ(WideningReply(*verdict), "550 The change gives bob R on C:\\other\\f150, which the administrator does not hold");
  std::printf("300+300 rules: new account %.2f s, one rule more %.2f s\n", fresh, again);
  // Wildcard folders and name patterns that stay open while a name is read.
  Rules open;
  for (int i = 1; i <= 300; ++i) {
    open.push_back("C:\\data\\" + Numbered("u", i, 3) + "\\*.txt|R");
    open.push_back(Numbered("*.b", i, 3) + "|");
  }
  const double wild = SecondsOf([&] { verdict = judge.Judge("bob", {}, open); });
  EXPECT_FALSE(verdict) << WideningReply(*verdict);
  std::printf("300 wildcard folders and 300 wildcard name refusals: %.2f s\n", wild);
#if !JUDGE_TEST_SANITIZED
  EXPECT_LT(fresh, 5.0);
  EXPECT_LT(again, 5.0);
  EXPECT_LT(wild, 5.0);
#endif
}

}  // namespace

namespace {

// Where the places outgrow the budget the change is refused as too large,
// in bounded time, and a widening found first still stands.
TEST(DelegationJudge, ABudgetRunOutIsTooLarge) {
  Rules rules;
  for (int i = 1; i <= 300; ++i) rules.push_back("C:\\data\\" + Numbered("f", i, 3) + "|RL");
  for (int i = 1; i <= 300; ++i) rules.push_back(Numbered("u", i, 3) + "|");
  RDelegationJudge small({"C:\\data|RWLP"}, 1000);
  auto verdict = small.Judge("bob", {}, rules);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, RWidening::Kind::kTooLarge);
  EXPECT_EQ(WideningReply(*verdict), "550 The change is too large to check; make it in smaller steps");

  // Patterns whose classes multiply: every subset of them can match a name.
  Rules tangled;
  for (char c = 'a'; c <= 'p'; ++c) tangled.push_back(std::string("C:\\data\\*") + c + "*|RL");
  RDelegationJudge judge({"C:\\data|RWLP"});
  const double seconds = SecondsOf([&] { verdict = judge.Judge("bob", {}, tangled); });
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, RWidening::Kind::kTooLarge);
  std::printf("tangled patterns: too large after %.2f s\n", seconds);
#if !JUDGE_TEST_SANITIZED
  EXPECT_LT(seconds, 10.0);
#endif
  tangled.push_back("C:\\outside|RL");
  EXPECT_EQ(judge.Judge("bob", {}, Rules{"C:\\outside|RL"})->kind, RWidening::Kind::kWidening);
}

}  // namespace

namespace {

// A group save judges every member; members alike but for the names of
// their own folders share one judgement, with the folders inside the
// group's folder and outside it.
TEST(DelegationJudge, AHundredThousandMembersAreJudgedInSeconds) {
  const Rules staffBefore = {"C:\\data|RL"};
  const Rules staffAfter = {"C:\\data|RL", "C:\\data\\shared|RL"};
  const Rules team = {"C:\\data|RL"};
  for (const char* layout : {"C:\\data\\", "C:\\home\\"}) {
    RDelegationJudge judge({"C:\\data|RLP", "C:\\home|RLP"});
    std::size_t firstWalks = 0;
    int refused = 0;
    const double seconds = SecondsOf([&] {
      for (int i = 0; i < 100000; ++i) {
        const std::string own = layout + Numbered("h", i, 5) + "|RL";
        const Rules before = Join(Join({own}, staffBefore), team);
        const Rules after = Join(Join({own}, staffAfter), team);
        refused += judge.Judge(Numbered("m", i, 5), before, after) ? 1 : 0;
        if (i == 0) firstWalks = judge.walks();
      }
    });
    EXPECT_EQ(refused, 0) << layout;
    EXPECT_GT(firstWalks, 0u);
    EXPECT_EQ(judge.walks(), firstWalks) << layout << ": the others share the first member's judgement";
    std::printf("100,000 members, own folders in %s: %.2f s\n", layout, seconds);
#if !JUDGE_TEST_SANITIZED
    EXPECT_LT(seconds, 5.0) << layout;
#endif
  }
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
