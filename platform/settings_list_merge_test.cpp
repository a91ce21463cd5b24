/*
 * Checks how numbered settings lists are recognised, aligned, merged, asked about and written
 * back. The lower-level tests hand entries straight to MergeList or CommonEntries, with Side
 * turning the older entries into the digests a record keeps. The others parse settings text with
 * Settings, build a record from the text both sides last agreed on, and pass both sides and the
 * record to JudgeLists or JudgeItems. Merged follows the longest path, from the record through the
 * judged changes to the text that results from applying them to the service's file. The tests
 * share helpers but no state.
 */
#include "platform/settings_list_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace plat {
namespace {

using List = std::vector<std::string>;

// Builds a side whose record tells the list whole. The older entries go in as digests and the
// present ones as plain text, the two forms MergeList compares. The stem must be the one later
// given to MergeList, because the identity half of a digest depends on it: "alice|1|0" is named by
// its account under User, but would be read as a folder rule under Access.
ListSide Side(const List& was, const List& now, std::string_view stem = "Access") {
  // sectionChanged keeps its empty default, so in tests built on Side no entry counts as having a
  // changed section of its own.
  ListSide side{true, {}, now};
  for (const std::string& entry : was) side.was.push_back(EntryDigests(stem, entry));
  return side;
}

TEST(SettingsListMergeTest, KeysOfNumberedListsAndWhatMakesAnEntryTheSame) {
  // Flattens the result to one comparable string, "-" standing for no key. The stem comes back in
  // its standard spelling whatever the file wrote: "access12" under "user=alice|1" gives
  // "Access#12".
  const auto key = [](std::string_view section, std::string_view name) {
    const std::optional<ListKey> k = NumberedListKey(section, name);
    return k ? k->stem + "#" + std::to_string(k->number) : std::string("-");
  };
  // A stem counts only in the kinds of section that hold its list, so Access1 is an entry for a
  // user but not under GLOBAL or Domain1, and User1 is one under Domain1 but not under a user. The
  // section name must be well formed too: Domain01, DomainX and a USER without its "|1" hold no
  // lists.
  const std::tuple<const char*, const char*, const char*> keys[] = {
      {"USER=alice|1", "Access1", "Access#1"},
      {"user=alice|1", "access12", "Access#12"},
      {"GROUP=ops|2", "IPAccess3", "IPAccess#3"},
      {"Domain1", "User2", "User#2"},
      {"Domain12", "Group1", "Group#1"},
      {"DOMAINS", "Domain3", "Domain#3"},
      {"Domain2", "VirPath1", "VirPath#1"},
      {"Domain2", "Link2", "Link#2"},
      {"Domain2", "RatioFree1", "RatioFree#1"},
      {"Domain2", "IPAccess1", "IPAccess#1"},
      {"USER=alice|1", "Note2", "Note#2"},
      {"EXTERNAL", "ClientCheckDLL1", "ClientCheckDLL#1"},
      {"USER=alice|1", "Access", "-"},
      {"USER=alice|1", "Access01", "-"},  // no reader reaches it
      {"USER=alice|1", "Access1x", "-"},
      {"USER=alice|1", "HomeDir", "-"},
      {"USER=alice|1", "User1", "-"},
      {"GLOBAL", "Access1", "-"},
      {"Domain1", "Access1", "-"},
      {"Domain01", "User1", "-"},
      {"DomainX", "User1", "-"},
      {"USER=alice", "Access1", "-"},
  };
  for (const auto& [section, name, expected] : keys) EXPECT_EQ(key(section, name), expected) << section << " " << name;
  // Neither the rights after the bar nor the letter case of the folder is part of what names a
  // rule, so changed rights read as the same rule edited.
  EXPECT_EQ(EntryIdentity("Access", "C:\\Alice\\b|RWLP"), EntryIdentity("Access", "c:\\alice\\B|RL"));
  // The whole path names the rule; a folder below another is a separate entry.
  EXPECT_NE(EntryIdentity("Access", "C:\\alice\\b|RL"), EntryIdentity("Access", "C:\\alice\\b\\s|RL"));
  // An IP rule is named by the part after the bar, so turning an allow into a refusal for 10.*
  // leaves the identity as it was.
  EXPECT_EQ(EntryIdentity("IPAccess", "A|10.*"), EntryIdentity("IPAccess", "D|10.*"));
  EXPECT_NE(EntryIdentity("IPAccess", "A|10.*"), EntryIdentity("IPAccess", "A|11.*"));
  EXPECT_EQ(EntryIdentity("User", "alice|1|0"), EntryIdentity("User", "ALICE|0|0"));
  EXPECT_EQ(EntryIdentity("Domain", "0.0.0.0||21|Beta|2|0|0"), "2");
  // A bar inside a note separates nothing; the text is compared to its end.
  EXPECT_NE(EntryIdentity("Note", "one|two"), EntryIdentity("Note", "one|three"));
}

// Each side's change against its own record, as runs of its list; runs
// of the two sides that overlap or touch are asked about, others taken.
TEST(SettingsListMergeTest, EachSidesChangedRunsAreTakenOrAsked) {
  const std::string a = "C:\\alice\\a|RWLP", b = "C:\\alice\\b|RWLP", c = "C:\\alice|RL", d = "C:\\alice\\d|RL";
  // grant has the same text as b. The second name marks the rows where it stands beside a refusal
  // and the order of the two rules matters.
  const std::string refusal = "C:\\alice\\b\\s|", grant = "C:\\alice\\b|RWLP";
  // Two rules naming one folder.
  const std::string bRefused = "C:\\alice\\b|", bRead = "C:\\alice\\b|RL", bReadCase = "c:\\ALICE\\B|RL";
  const std::string ipRefused = "D|127.0.0.1", ipAllowed = "A|127.0.0.1";
  // Runs are judged by their place in the recorded list. With a, b, c, d recorded, root dropping b
  // is run 1 to 2 and the service dropping d is run 3 to 4; c lies between, so both apply and a, c
  // remains. With a, b, c recorded, dropping b (1 to 2) and dropping a (0 to 1) touch at 1, so
  // that pair is one meeting.
  struct Case {
    const char* name;
    // Each side has its own recorded list because the two records can differ; the rows with root's
    // record behind depend on it.
    List rootsWas, rootsNow, serviceWas, serviceNow;
    List keepService, keepRoots;
    std::size_t meetings;
    // Most rows change both sides, hence the defaults; rows where the service's list equals its
    // record pass false for it.
    bool rootsChanged = true, serviceChanged = true;
    const char* stem = "Access";
  } cases[] = {
      {"each side revoked another grant, apart", {a, b, c, d}, {a, c, d}, {a, b, c, d}, {a, b, c}, {a, c}, {a, c}, 0},
      {"each side revoked another grant, next to each other", {a, b, c}, {a, c}, {a, b, c}, {b, c}, {b, c}, {a, c},
       1},
      {"one dropped the grant, the other the refusal ahead of it", {refusal, grant, c}, {refusal, c},
       {refusal, grant, c}, {grant, c}, {grant, c}, {refusal, c}, 1},
      {"one shortened, the other appended after it", {a, b, c}, {a, b}, {a, b, c}, {a, b, c, refusal},
       {a, b, c, refusal}, {a, b}, 1},
      {"one shortened, the other put a rule first", {a, b, c}, {a, b}, {a, b, c}, {refusal, a, b, c},
       {refusal, a, b}, {refusal, a, b}, 0},
      {"one side alone", {a, b}, {a, b, c}, {a, b}, {a, b}, {a, b, c}, {a, b, c}, 0, true, false},
      {"both added the same", {a}, {a, c}, {a}, {a, c}, {a, c}, {a, c}, 0},
      {"both removed the same", {a, b, c}, {a, c}, {a, b, c}, {a, c}, {a, c}, {a, c}, 0},
      {"both changed one entry differently", {a, b}, {a, "C:\\alice\\b|RL"}, {a, b}, {a, "C:\\alice\\b|R"},
       {a, "C:\\alice\\b|R"}, {a, "C:\\alice\\b|RL"}, 1},
      {"one changed an entry the other removed", {a, b}, {a, "C:\\alice\\b|RL"}, {a, b}, {a}, {a},
       {a, "C:\\alice\\b|RL"}, 1},
      {"one changed an entry, the other added one apart", {a, b, c}, {a, "C:\\alice\\b|RL", c}, {a, b, c},
       {a, b, c, d}, {a, "C:\\alice\\b|RL", c, d}, {a, "C:\\alice\\b|RL", c, d}, 0},
      {"one moved an entry, the other removed another apart", {a, b, c, d}, {d, a, b, c}, {a, b, c, d}, {a, c, d},
       {d, a, c}, {d, a, c}, 0},
      {"both moved them alike", {a, b, c}, {c, b, a}, {a, b, c}, {c, b, a}, {c, b, a}, {c, b, a}, 0},
      // Two rules for one folder stay two entries, whichever goes first
      // and however the folder is spelt.
      {"two rules for a folder: one side drops the refusal, the other the grant", {bRefused, grant, c},
       {grant, c}, {bRefused, grant, c}, {bRefused, c}, {bRefused, c}, {grant, c}, 1},
      {"two rules for a folder: one drops the first, the other nothing", {bRefused, grant, c}, {grant, c},
       {bRefused, grant, c}, {bRefused, grant, c}, {grant, c}, {grant, c}, 0, true, false},
      {"two rules for a folder: the read rule ahead", {bRead, grant}, {grant}, {bRead, grant}, {bRead}, {bRead},
       {grant}, 1},
      {"two rules for a folder: the grant ahead", {grant, bRead}, {bRead}, {grant, bRead}, {grant}, {grant},
       {bRead}, 1},
      {"two rules for a folder spelt apart", {bReadCase, grant}, {grant}, {bReadCase, grant}, {bReadCase},
       {bReadCase}, {grant}, 1},
      {"two rules for a folder: the second dropped on one side", {bRefused, grant, c}, {bRefused, c},
       {bRefused, grant, c}, {bRefused, grant, c}, {bRefused, c}, {bRefused, c}, 0, true, false},
      {"two IP rules for one address", {ipRefused, ipAllowed}, {ipAllowed}, {ipRefused, ipAllowed}, {ipRefused},
       {ipRefused}, {ipAllowed}, 1, true, true, "IPAccess"},
      // Root's record is behind the service's (an earlier trip kept the
      // service's): root's addition is an entry of its own, never put in
      // place of the service's entry there.
      {"root's record behind, each added one", {a}, {a, c}, {a, b}, {a, b}, {a, c, b}, {a, c, b}, 0, true, false},
      {"root's record behind, root removed one it had", {a, c}, {a}, {a, b, c}, {a, b, c}, {a, b}, {a, b}, 0, true,
       false},
      {"root's record behind, root took up an entry the service removed", {a}, {a, b}, {a, b}, {a}, {a}, {a, b}, 1},
  };
  // An addition is an empty run at its place. Against a, b, c, dropping c is run 2 to 3: a rule
  // appended at 3 touches it and is asked about, while a rule put first at 0 is apart and is
  // taken. A moved entry is two runs, a removal and an addition, so d moved from the end to the
  // front leaves room for the other side to drop b in between.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListMerge merge = MergeList(c.stem, Side(c.rootsWas, c.rootsNow, c.stem), Side(c.serviceWas, c.serviceNow, c.stem));
    // Where nothing meets, both answers must give the same list. Where a run meets, the answers
    // differ in that run, and changes elsewhere would still be in both.
    EXPECT_EQ(merge.keepService, c.keepService);
    EXPECT_EQ(merge.keepRoots, c.keepRoots);
    EXPECT_EQ(merge.meetings.size(), c.meetings);
    // The flags compare a side with its own record, not with the other side. When both removed the
    // same entry, both are true although there is nothing to ask.
    EXPECT_EQ(merge.rootsChanged, c.rootsChanged);
    EXPECT_EQ(merge.serviceChanged, c.serviceChanged);
  }
}

// Domains and accounts are named entries: their order says nothing, so
// changes next to each other are both taken; two entries of one name
// added apart are asked about.
TEST(SettingsListMergeTest, NamedEntriesMeetOnlyWhereTheyOverlap) {
  // The name is the first field, so "carol|1|0" and "carol|0|0" are one account in two states.
  const std::string alice = "alice|1|0", bob = "bob|1|0", carol = "carol|1|0", dave = "dave|1|0";
  struct Case {
    const char* name;
    List was, rootsNow, serviceNow, keepService, keepRoots;
    std::size_t meetings;
  } cases[] = {
      {"each deleted another, next to each other", {alice, bob, carol}, {alice, carol}, {bob, carol}, {carol},
       {carol}, 0},
      {"one deleted the last, the other added one", {alice, bob}, {alice}, {alice, bob, carol}, {alice, carol},
       {alice, carol}, 0},
      {"both added one at the end", {alice}, {alice, dave}, {alice, carol}, {alice, carol, dave},
       {alice, carol, dave}, 0},
      {"both added one name differently", {alice}, {alice, "carol|0|0"}, {alice, carol}, {alice, carol},
       {alice, "carol|0|0"}, 1},
      {"both changed one account differently", {alice, bob}, {"alice|0|0", bob}, {"alice|1|1", bob},
       {"alice|1|1", bob}, {"alice|0|0", bob}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Under User, touching runs do not meet. From alice, bob, carol, root drops bob and the
    // service drops alice; the runs touch, yet both are taken and carol is left, where an Access
    // list would have asked.
    const ListMerge merge = MergeList("User", Side(c.was, c.rootsNow, "User"), Side(c.was, c.serviceNow, "User"));
    // When both sides add at the same place, the service's entry goes first under either answer:
    // alice, carol, dave. Two entries that share a name cannot both go in, or the list would hold
    // one account twice, so that row is asked about.
    EXPECT_EQ(merge.keepService, c.keepService);
    EXPECT_EQ(merge.keepRoots, c.keepRoots);
    EXPECT_EQ(merge.meetings.size(), c.meetings);
  }
}

// The alignment is near linear where the lists mostly agree, and keeps
// equal entries apart by position.
TEST(SettingsListMergeTest, CommonEntriesAreALongestCommonSubsequence) {
  using Numbers = std::vector<std::uint64_t>;
  // Just the length is expected, since the longest common subsequence need not be unique: 1, 2, 1
  // and 2, 1, 1 share both 1, 1 and 2, 1.
  struct Case {
    Numbers a, b;
    std::size_t common;
  } cases[] = {
      {{}, {}, 0},         {{1, 2, 3}, {}, 0},           {{1, 2, 3}, {1, 2, 3}, 3},
      {{1, 1}, {1}, 1},    {{1, 2, 1}, {2, 1, 1}, 2},    {{1, 2, 3, 4, 5}, {1, 3, 5, 6}, 3},
      {{7, 1, 2}, {1, 2, 7}, 2},
  };
  for (const Case& c : cases) {
    const auto common = CommonEntries(c.a, c.b);
    EXPECT_EQ(common.size(), c.common) << ::testing::PrintToString(c.a) << " " << ::testing::PrintToString(c.b);
    // Equal values at every pair and indices that rise strictly on both sides show the pairs are a
    // common subsequence; with the expected length they show it is a longest one. The strict rise
    // also keeps an entry from being matched twice, as in 1, 1 against 1.
    for (std::size_t i = 0; i < common.size(); ++i) {
      EXPECT_EQ(c.a[common[i].first], c.b[common[i].second]);
      if (i > 0) {
        EXPECT_TRUE(common[i - 1].first < common[i].first && common[i - 1].second < common[i].second);
      }
    }
  }
  // 500,000 entries with one changed in the middle: one pass, all but one matched.
  Numbers big(500000), other;
  // Every value is distinct, so an entry can match just at its own index and the expected counts
  // are exact.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = i;
  other = big;
  // The new value lies outside 0 to 499,999 and so matches nothing: 250,000 entries before it and
  // 249,999 after it pair up, 499,999 in all.
  other[250000] = 7777777;
  EXPECT_EQ(CommonEntries(big, other).size(), big.size() - 1);
  // Lists that differ past the bound of edits: head and tail still matched.
  Numbers apart = big;
  // Entries 100 to 499,899 become 1,000,100 and up, values big does not hold. The first 100 and
  // last 100 stay equal, which gives the 200 pairs.
  for (std::size_t i = 100; i < 499900; ++i) apart[i] += 1000000;
  EXPECT_EQ(CommonEntries(big, apart).size(), 200u);
}

TEST(SettingsListMergeTest, WithoutARecordEveryDifferenceIsAsked) {
  // With no record the two present lists are compared with each other. The rule they share is
  // still matched and stays out of the question, so the meeting holds one differing entry from
  // each side.
  const ListSide roots{false, {}, {"C:\\a|R", "C:\\b|R"}}, service{false, {}, {"C:\\a|R", "C:\\c|R"}};
  const ListMerge merge = MergeList("Access", roots, service);
  ASSERT_EQ(merge.meetings.size(), 1u);
  EXPECT_EQ(merge.meetings[0].roots, List{"C:\\b|R"});
  EXPECT_EQ(merge.meetings[0].service, List{"C:\\c|R"});
  EXPECT_EQ(merge.keepService, service.now);
  EXPECT_EQ(merge.keepRoots, roots.now);
  // An entry the record cannot name: the record does not tell the list.
  ListSide unknown = Side({"C:\\a|R"}, {"C:\\a|R"});
  // recorded stays true here; one blank digest among the recorded entries is enough for the list
  // to count as not told.
  unknown.was.front().clear();
  // Root's list is just what was recorded, so with a readable record the service's added rule
  // would be taken unasked. Here it is asked about, and root's answer leaves the rule out.
  const ListMerge guessed = MergeList("Access", unknown, Side({"C:\\a|R"}, {"C:\\a|R", "C:\\d|R"}));
  EXPECT_EQ(guessed.keepService, (List{"C:\\a|R", "C:\\d|R"}));
  EXPECT_EQ(guessed.keepRoots, (List{"C:\\a|R"}));
  EXPECT_EQ(guessed.meetings.size(), 1u);
}

// Parses texts for both sides and for the record in the same way, so item names and values made
// from them can be compared.
std::vector<AdministeredItem> Settings(std::string_view text) {
  return AdministeredItems(StateFileKind::kSettings, text, {});
}

// An account follows its entry in the domain's list: deleted on one side
// and changed on the other, it is asked about; dropped by the merge, its
// section goes.
TEST(SettingsListMergeTest, AnAccountsSectionGoesWithItsEntry) {
  const std::string handedText =
      "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\nGroup1=ops\nGroup2=staff\n[USER=alice|1]\nHomeDir=C:\\a\n"
      "[USER=bob|1]\nHomeDir=C:\\b\n[GROUP=ops|1]\nAccess1=C:\\o|RL\n[GROUP=staff|1]\nAccess1=C:\\s|RL\n";
  // The same text is given for both sides, so every difference found later is a change since that
  // one state.
  const HandedOver handed = HandedItems(Settings(handedText), Settings(handedText));
  struct Case {
    const char* name;
    std::string roots, service;
    // Names are folded to upper case. The sets name sections that at least one side still has: in
    // the first row both sides lack the two groups and their sections, and neither group is
    // expected in gone.
    std::set<std::string> answer, gone;
    std::size_t meetings;
  } cases[] = {
      {"root deleted alice, the service bob",
       "[Domain1]\nUser1=bob|1|0\n[USER=bob|1]\nHomeDir=C:\\b\n",
       "[Domain1]\nUser1=alice|1|0\n[USER=alice|1]\nHomeDir=C:\\a\n",
       {},
       {"USER=ALICE|1", "USER=BOB|1"},
       0},
      {"root renamed bob while the service changed him",
       "[Domain1]\nUser1=alice|1|0\nUser2=robert|1|0\n[USER=alice|1]\nHomeDir=C:\\a\n[USER=robert|1]\nHomeDir=C:\\b\n",
       "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\n[USER=alice|1]\nHomeDir=C:\\a\n[USER=bob|1]\nHomeDir=C:\\b\n"
       "MaxUsers=3\n",
       {"USER=BOB|1", "USER=ROBERT|1"},
       {},
       1},
      {"a group each side deleted",
       "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\nGroup1=staff\n[USER=alice|1]\nHomeDir=C:\\a\n[USER=bob|1]\n"
       "HomeDir=C:\\b\n[GROUP=staff|1]\nAccess1=C:\\s|RL\n",
       "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\nGroup1=ops\n[USER=alice|1]\nHomeDir=C:\\a\n[USER=bob|1]\n"
       "HomeDir=C:\\b\n[GROUP=ops|1]\nAccess1=C:\\o|RL\n",
       {},
       {"GROUP=OPS|1", "GROUP=STAFF|1"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the rename row the service leaves bob's entry as it was but adds MaxUsers=3 to his
    // section. Root's replacing bob with robert then becomes a question, and both sections wait
    // for the answer: bob's goes with one, robert's with the other.
    const SettingsLists lists = JudgeLists(Settings(c.roots), Settings(c.service), &handed);
    EXPECT_EQ(lists.answerSections, c.answer);
    EXPECT_EQ(lists.goneSections, c.gone);
    std::size_t meetings = 0;
    // Meetings are summed over all lists, so a question raised in a list of a user's or group's
    // own section would show up as well.
    for (const auto& [name, list] : lists.lists) meetings += list.meetings.size();
    EXPECT_EQ(meetings, c.meetings);
  }
}

// A record that does not tell a list whole makes the list asked about,
// never a removal given back unasked: here root revoked a grant while the
// service kept the list.
TEST(SettingsListMergeTest, ARecordThatDoesNotTellAListWholeMakesItAsked) {
  const std::string handedText = "[USER=alice|1]\nAccess1=C:\\a|RW\nAccess2=C:\\b|RW\nAccess3=C:\\h|L\n";
  const std::string roots = "[USER=alice|1]\nAccess1=C:\\a|RW\nAccess2=C:\\h|L\n";
  const std::string service = handedText;
  const std::string recordText =
      HandoverRecordText({{"VeltoDaemon.ini", HandedItems(Settings(handedText), Settings(handedText))}});
  // Erases from the match through the end of its line, so anything before the match on that line
  // runs into the next one. A part that is not found gives a different text instead of the
  // untouched record, which would look like a passing whole record.
  const auto without = [&](const std::string& part) {
    std::string text = recordText;
    const std::size_t at = text.find(part);
    return at == std::string::npos ? std::string("no such part") : text.erase(at, text.find('\n', at) + 1 - at);
  };
  // Replaces just the matched key and leaves the line and its newline in place, so the damage is
  // an entry that cannot be recognised and not a shorter record.
  const auto garbled = [&](const std::string& part) {
    std::string text = recordText;
    const std::size_t at = text.find(part);
    return at == std::string::npos ? std::string("no such part") : text.replace(at, part.size(), "\\q");
  };
  HandedOver older = HandedItems(Settings(handedText), Settings(handedText));
  older.listsTold = false;
  // The other data of each item stays, so the record still knows the items but can no longer tell
  // the entries of a list apart.
  for (auto& [name, item] : older.items) item.serviceEntry = item.rootsEntry = "";
  // The row that cuts the last line searches from size() - 2 to step over the final newline: in
  // "x\ny\n", of size 4, the search from index 2 finds the newline at 1, and the first two
  // characters are kept.
  struct Case {
    const char* name;
    // Every row fills the record, which the dereference in the loop relies on.
    std::optional<HandedOver> record;
    bool asked;
  } cases[] = {
      {"whole", ParseHandoverRecord(recordText).at("VeltoDaemon.ini"), false},
      {"an entry's line cut", ParseHandoverRecord(without("ACCESS2")).at("VeltoDaemon.ini"), true},
      {"the last line cut", ParseHandoverRecord(recordText.substr(0, recordText.rfind('\n', recordText.size() - 2) + 1))
                                .at("VeltoDaemon.ini"),
       true},
      {"the list's line cut", ParseHandoverRecord(without("#list")).at("VeltoDaemon.ini"), true},
      {"an entry's line unreadable", ParseHandoverRecord(garbled("ACCESS2")).at("VeltoDaemon.ini"), true},
      {"another folder's record", HandedItems(Settings("[USER=alice|1]\nAccess1=C:\\b|RW\nAccess2=C:\\h|L\n"),
                                              Settings("[USER=alice|1]\nAccess1=C:\\b|RW\nAccess2=C:\\h|L\n")),
       true},
      {"another folder's record without the list", HandedItems(Settings("[GLOBAL]\nPort=21\n"), Settings("")), true},
      {"an older build's record", older, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsLists lists = JudgeLists(Settings(roots), Settings(service), &*c.record);
    // The texts hold nothing but one Access list. The check is fatal because the next line
    // dereferences begin().
    ASSERT_EQ(lists.lists.size(), 1u);
    const ListMerge& merge = lists.lists.begin()->second;
    EXPECT_EQ(merge.Meets(), c.asked);
    const List revoked = {"C:\\a|RW", "C:\\h|L"}, kept = {"C:\\a|RW", "C:\\b|RW", "C:\\h|L"};
    // With the whole record, root's removal of the C:\b rule is known to be a change and is taken
    // under either answer. Without it, a rule root removed looks the same as one the service
    // added, so the service's answer must keep it and root's must not.
    EXPECT_EQ(merge.keepService, c.asked ? kept : revoked);
    EXPECT_EQ(merge.keepRoots, (List{"C:\\a|RW", "C:\\h|L"}));
  }
}

TEST(SettingsListMergeTest, AQuestionQuotesEachRunBothChanged) {
  const std::string a = "C:\\a|RW", b = "C:\\b|RW";
  // Both sides replaced the one recorded rule, so each side of the question quotes a single entry.
  ListMerge entry = MergeList("Access", Side({a}, {"C:\\a|R"}), Side({a}, {"C:\\a|L"}));
  EXPECT_EQ(ListMeetingTexts(entry, "[U] Access list"),
            List{"[U] Access list is \"C:\\a|R\" in root's, \"C:\\a|L\" in the service's"});
  // A side that put nothing in the run is shown as (removed). The rule that follows is the same on
  // both sides and is not quoted.
  ListMerge removed = MergeList("Access", Side({a, b}, {b}), Side({a, b}, {"C:\\a|L", b}));
  EXPECT_EQ(ListMeetingTexts(removed, "[U] Access list"),
            List{"[U] Access list is (removed) in root's, \"C:\\a|L\" in the service's"});
  // Root's removal of b touches the service's addition after b, so the two join in one run. The
  // service's side of it therefore lists b, which it never changed, ahead of its two new rules.
  ListMerge run = MergeList("Access", Side({a, b}, {a}), Side({a, b}, {a, b, "C:\\c|R", "C:\\d|R"}));
  EXPECT_EQ(ListMeetingTexts(run, "[U] Access list"),
            List{"[U] Access list is (removed) in root's, \"C:\\b|RW\", \"C:\\c|R\", \"C:\\d|R\" in the service's"});
}

// A merged list is written from 1: keys past it go, also one past a gap
// that a later entry would bring back; the file's other lines stay.
TEST(SettingsListMergeTest, AMergedListIsWrittenWithoutAGap) {
  const std::string handedText =
      "[USER=u|1]\nHomeDir=C:\\u\nAccess1=C:\\a|R\nAccess2=C:\\b|R\nAccess3=C:\\c|R\n";
  const HandedOver handed = HandedItems(Settings(handedText), Settings(handedText));
  const std::string roots = "[USER=u|1]\nHomeDir=C:\\u\nAccess1=C:\\b|R\nAccess2=C:\\c|R\n";
  const std::string service = "; kept\n[USER=u|1]\nHomeDir=C:\\u\nAccess1=C:\\a|R\nAccess2=C:\\b|R\nAccess3=C:\\c|R\n"
                              "Access4=C:\\d|\nAccess6=C:\\old|RW\n";
  const std::vector<ItemChange> changes = JudgeItems(Settings(roots), Settings(service), &handed);
  // HomeDir is equal on both sides and gives no change. The list is judged as one change, not one
  // for each numbered key that shifted.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "[USER=u|1] Access list");
  EXPECT_EQ(changes[0].changed, ChangedSide::kMerged);
  // The answer passed is the service's, and root's removal still counts as taken because it meets
  // nothing. It is not wholly root's, since the rule the service added stays.
  EXPECT_TRUE(TakesFromRoots(changes[0], false));
  EXPECT_FALSE(WholeFromRoots(changes[0], false));
  // From a, b, c, d the merge drops a and writes b, c, d as Access1 to Access3, then deletes
  // Access4 and Access6. The service's text is the base, which is why its comment line stays.
  EXPECT_EQ(MergedText(StateFileKind::kSettings, service, changes),
            "; kept\n[USER=u|1]\nHomeDir=C:\\u\nAccess1=C:\\b|R\nAccess2=C:\\c|R\nAccess3=C:\\d|\n");
  // An older build's record tells no entry apart: where neither file
  // changed since, the service's list stays whatever the answer.
  const HandedOver older{.service = ItemsDigest(Settings(service)), .roots = ItemsDigest(Settings(roots))};
  const std::vector<ItemChange> kept = JudgeItems(Settings(roots), Settings(service), &older);
  ASSERT_EQ(kept.size(), 1u);
  // The record's digests match both files as they stand, so neither side changed; even root's
  // answer then takes nothing from root.
  EXPECT_EQ(kept[0].changed, ChangedSide::kNeither);
  EXPECT_FALSE(TakesFromRoots(kept[0], true));
}

// The service's file after an install that merged what each side changed
// since handedText, with answer for what both changed.
std::string Merged(const std::string& handedText, const std::string& roots, const std::string& service,
                   bool rootsAnswer = false, std::vector<ItemChange>* judged = nullptr) {
  const HandedOver handed = HandedItems(Settings(handedText), Settings(handedText));
  std::vector<ItemChange> changes = JudgeItems(Settings(roots), Settings(service), &handed);
  // The copy is made before the erase below, so callers also see the changes that take nothing
  // from root.
  if (judged != nullptr) *judged = changes;
  // MergedText starts from the service's text, so just the changes that take something from root
  // are handed on. What is erased here stays as the service has it.
  std::erase_if(changes, [&](const ItemChange& change) { return !TakesFromRoots(change, rootsAnswer); });
  return MergedText(StateFileKind::kSettings, service, changes, rootsAnswer);
}

// A domain is an entry of the domain list by its ID, and its sections and
// accounts follow it.
TEST(SettingsListMergeTest, ADomainIsAnEntryByItsIdAndItsSectionsFollowIt) {
  // The fifth field is the ID that the section names [Domain1] and [USER=olga|1] refer to.
  const std::string one = "0.0.0.0||2121|One|1|0|0", two = "0.0.0.0||2122|Two|2|0|0",
                    three = "0.0.0.0||2123|Three|3|0|0";
  // The id goes into both section names; the "|1|0" after the account belongs to the entry and has
  // nothing to do with the domain's ID.
  const auto domain = [](int id, const std::string& account) {
    const std::string n = std::to_string(id);
    return "[Domain" + n + "]\nUser1=" + account + "|1|0\n[USER=" + account + "|" + n + "]\nHomeDir=C:\\" + account +
           "\nAccess1=C:\\" + account + "|RWLP\n";
  };
  // The key number is the place in the list, not the ID. Once Two is deleted, Domain2 holds Three,
  // whose ID is still 3 and whose sections are still [Domain3] and [USER=tess|3].
  const auto list = [](const std::vector<std::string>& entries) {
    std::string text = "[DOMAINS]\n";
    for (std::size_t i = 0; i < entries.size(); ++i) text += "Domain" + std::to_string(i + 1) + "=" + entries[i] + "\n";
    return text;
  };
  const std::string handed = list({one, two, three}) + domain(1, "olga") + domain(2, "tom") + domain(3, "tess");
  // Two different domains under ID 4, the next free one, as when each side adds a domain by
  // itself.
  const std::string gamma = "0.0.0.0||2124|Gamma|4|0|0", delta = "0.0.0.0||2125|Delta|4|0|0";
  struct Case {
    const char* name;
    std::string roots, service;
    std::vector<std::string> present, absent;  // "[section] key=value", "[section] key"
  } cases[] = {
      {"root deleted Two, the service added Gamma", list({one, three}) + domain(1, "olga") + domain(3, "tess"),
       list({one, two, three, gamma}) + domain(1, "olga") + domain(2, "tom") + domain(3, "tess") + domain(4, "gina"),
       {"[DOMAINS] Domain1=" + one, "[DOMAINS] Domain2=" + three, "[DOMAINS] Domain3=" + gamma,
        "[Domain4] User1=gina|1|0", "[USER=gina|4] HomeDir=C:\\gina"},
       {"[DOMAINS] Domain4", "[Domain2] User1", "[USER=tom|2] HomeDir", "[USER=tom|2] Access1"}},
      {"root deleted Two, the service Three", list({one, three}) + domain(1, "olga") + domain(3, "tess"),
       list({one, two}) + domain(1, "olga") + domain(2, "tom"),
       {"[DOMAINS] Domain1=" + one},
       {"[DOMAINS] Domain2", "[DOMAINS] Domain3", "[Domain2] User1", "[Domain3] User1", "[USER=tom|2] HomeDir",
        "[USER=tess|3] HomeDir"}},
      {"both added a domain under one ID",
       list({one, two, three, delta}) + domain(1, "olga") + domain(2, "tom") + domain(3, "tess") + domain(4, "dan"),
       list({one, two, three, gamma}) + domain(1, "olga") + domain(2, "tom") + domain(3, "tess") + domain(4, "gina"),
       {"[DOMAINS] Domain4=" + gamma, "[DOMAINS] Domain5=0.0.0.0||2125|Delta|5|0|0", "[Domain4] User1=gina|1|0",
        "[Domain5] User1=dan|1|0", "[USER=gina|4] HomeDir=C:\\gina", "[USER=dan|5] HomeDir=C:\\dan",
        "[USER=dan|5] Access1=C:\\dan|RWLP"},
       {"[USER=dan|4] HomeDir", "[DOMAINS] Domain6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ItemChange> changes;
    const std::string merged = Merged(handed, c.roots, c.service, false, &changes);
    // No row may ask anything, not even the one where both added ID 4. There the service's Gamma
    // keeps 4, and root's Delta becomes 5 in its entry, in [Domain5] and in [USER=dan|5], so dan's
    // account does not end up in Gamma.
    for (const ItemChange& change : changes) EXPECT_NE(change.changed, ChangedSide::kBoth) << change.name;
    std::map<std::string, std::string> items;
    for (const AdministeredItem& item : Settings(merged)) items[item.name] = item.value;
    for (const std::string& want : c.present) {
      // Section names such as [USER=gina|4] contain an equals sign themselves, so the search for
      // the one that ends the key starts after "] ".
      const std::size_t equals = want.find('=', want.find("] "));
      const auto at = items.find(want.substr(0, equals));
      ASSERT_NE(at, items.end()) << want << "\n" << merged;
      EXPECT_EQ(at->second, want.substr(equals + 1)) << merged;
    }
    for (const std::string& unwanted : c.absent) EXPECT_EQ(items.count(unwanted), 0u) << unwanted << "\n" << merged;
  }
}

// IDs from the service's file past what a section's name holds move
// nothing and wrap nothing.
TEST(SettingsListMergeTest, ADomainIdPastTheLastMovesNothing) {
  const std::string handed = "[DOMAINS]\nDomain1=0.0.0.0||21|One|1|0|0\n";
  const HandedOver record = HandedItems(Settings(handed), Settings(handed));
  // With 999999999 both sides did add a domain under one ID, and still nothing is moved. The
  // 23-digit value is past the range of a 64-bit integer and must not be wrapped into some other
  // ID.
  for (const char* id : {"999999999", "99999999999999999999999", "-5"}) {
    const std::string service = handed + "Domain2=0.0.0.0||22|Far|" + std::string(id) + "|0|0\n";
    const std::string roots = handed + "Domain2=0.0.0.0||23|Near|999999999|0|0\n[Domain999999999]\nUser1=a|1|0\n";
    EXPECT_FALSE(DomainsApart(Settings(roots), Settings(service), &record).has_value()) << id;
  }
  const std::string service = handed + "Domain2=0.0.0.0||22|Far|99999999999999999999999|0|0\n";
  const std::string roots = handed + "Domain2=0.0.0.0||23|Near|99999999999999999999999|0|0\n";
  // Here both sides use the same oversized ID, which is not treated as a meeting that a new ID
  // could settle.
  EXPECT_FALSE(DomainsApart(Settings(roots), Settings(service), &record).has_value());
}

// Root disables alice while the service edits her IP rules: her entry is
// root's change alone, her section's keys each side's; list and section
// agree after, nothing asked.
TEST(SettingsListMergeTest, AChangeInAnEntrysSectionIsNoChangeOfTheEntry) {
  const std::string handed =
      "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\n[USER=alice|1]\nHomeDir=C:\\a\nIPAccess1=A|127.0.0.1\n";
  const std::string roots =
      "[Domain1]\nUser1=alice|0|0\nUser2=bob|1|0\n[USER=alice|1]\nHomeDir=C:\\a\nEnable=0\nIPAccess1=A|127.0.0.1\n";
  const std::string service =
      "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\n[USER=alice|1]\nHomeDir=C:\\a\nIPAccess1=D|10.*\n"
      "IPAccess2=A|127.0.0.1\n";
  std::vector<ItemChange> changes;
  const std::string merged = Merged(handed, roots, service, false, &changes);
  std::map<std::string, ChangedSide> sides;
  for (const ItemChange& change : changes) sides[change.name] = change.changed;
  // Three separate changes, each of one side: the entry's flag in the domain's list, the key added
  // to her section, and the IP rules. A section change that counted as a change of the entry would
  // turn the first into a question.
  EXPECT_EQ(sides, (std::map<std::string, ChangedSide>{{"[Domain1] User list", ChangedSide::kRoots},
                                                       {"[USER=alice|1] Enable", ChangedSide::kRoots},
                                                       {"[USER=alice|1] IPAccess list", ChangedSide::kService}}));
  // Enable has no line in the service's file, so it is added at the end of her section. The
  // refusal of 10.* keeps its place ahead of the allow rule.
  EXPECT_EQ(merged,
            "[Domain1]\nUser1=alice|0|0\nUser2=bob|1|0\n[USER=alice|1]\nHomeDir=C:\\a\nIPAccess1=D|10.*\n"
            "IPAccess2=A|127.0.0.1\nEnable=0\n");
  // Both changed her section, each another key: nothing of the list.
  const std::string rootsHome =
      "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\n[USER=alice|1]\nHomeDir=C:\\a2\nIPAccess1=A|127.0.0.1\n";
  std::vector<ItemChange> both;
  // HomeDir does have a line there, so its value is replaced where it stands.
  EXPECT_EQ(Merged(handed, rootsHome, service, false, &both),
            "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\n[USER=alice|1]\nHomeDir=C:\\a2\nIPAccess1=D|10.*\n"
            "IPAccess2=A|127.0.0.1\n");
  for (const ItemChange& change : both) EXPECT_NE(change.changed, ChangedSide::kBoth) << change.name;
  // Deleted on one side while the other changed her section: asked.
  const std::string deleted = "[Domain1]\nUser1=bob|1|0\n";
  std::vector<ItemChange> asked;
  // The merged text is not needed here, just the judged changes.
  Merged(handed, deleted, service, false, &asked);
  const auto users = std::find_if(asked.begin(), asked.end(),
                                  [](const ItemChange& c) { return c.name == "[Domain1] User list"; });
  ASSERT_NE(users, asked.end());
  // The service's User list is the same as recorded; its change to alice's IP rules alone makes
  // root's deletion of her entry a question. Taking the deletion unasked would drop those new
  // rules with her section.
  EXPECT_EQ(users->changed, ChangedSide::kBoth);
}

}  // namespace
}  // namespace plat
