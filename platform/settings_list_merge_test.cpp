#include "platform/settings_list_merge.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

using List = std::vector<std::string>;

ListSide Side(const List& was, const List& now) {
  ListSide side{true, {}, now};
  for (const std::string& entry : was) side.was.push_back(EntryDigests("Access", entry));
  return side;
}

TEST(SettingsListMergeTest, KeysOfNumberedListsAndWhatMakesAnEntryTheSame) {
  const auto key = [](std::string_view name) {
    const std::optional<ListKey> k = NumberedListKey(name);
    return k ? k->stem + "#" + std::to_string(k->number) : std::string("-");
  };
  const std::pair<const char*, const char*> keys[] = {
      {"Access1", "Access#1"}, {"access12", "Access#12"}, {"IPAccess3", "IPAccess#3"}, {"User2", "User#2"},
      {"Group1", "Group#1"},   {"Access", "-"},           {"Access01", "-"},          {"Access1x", "-"},
      {"Note1", "-"},          {"HomeDir", "-"},
  };
  for (const auto& [name, expected] : keys) EXPECT_EQ(key(name), expected) << name;  // Access01: no reader reaches it
  EXPECT_EQ(EntryIdentity("Access", "C:\\Alice\\b|RWLP"), EntryIdentity("Access", "c:\\alice\\B|RL"));
  EXPECT_NE(EntryIdentity("Access", "C:\\alice\\b|RL"), EntryIdentity("Access", "C:\\alice\\b\\s|RL"));
  EXPECT_EQ(EntryIdentity("IPAccess", "A|10.*"), EntryIdentity("IPAccess", "D|10.*"));
  EXPECT_NE(EntryIdentity("IPAccess", "A|10.*"), EntryIdentity("IPAccess", "A|11.*"));
  EXPECT_EQ(EntryIdentity("User", "alice|1|0"), EntryIdentity("User", "ALICE|0|0"));
}

// Each side's change against its own record; what meets is asked; the
// merged list has every entry either side alone added, none either side
// alone removed.
TEST(SettingsListMergeTest, EachSidesChangeIsTakenByItsEntries) {
  const std::string a = "C:\\alice\\a|RWLP", b = "C:\\alice\\b|RWLP", c = "C:\\alice|RL";
  const std::string refusal = "C:\\alice\\b\\s|", grant = "C:\\alice\\b|RWLP";
  struct Case {
    const char* name;
    List rootsWas, rootsNow, serviceWas, serviceNow;
    List keepService, keepRoots;
    std::size_t meetings;
    bool orderMeets;
  } cases[] = {
      {"each side revoked another grant", {a, b, c}, {a, c}, {a, b, c}, {b, c}, {c}, {c}, 0, false},
      {"one dropped the grant, the other the refusal ahead of it",
       {refusal, grant, c}, {refusal, c}, {refusal, grant, c}, {grant, c}, {c}, {c}, 0, false},
      {"one shortened, the other appended", {a, b, c}, {a, b}, {a, b, c}, {a, b, c, refusal},
       {a, b, refusal}, {a, b, refusal}, 0, false},
      {"one side alone", {a, b}, {a, b, c}, {a, b}, {a, b}, {a, b, c}, {a, b, c}, 0, false},
      {"both added the same", {a}, {a, c}, {a}, {a, c}, {a, c}, {a, c}, 0, false},
      {"both changed one entry differently", {a, b}, {a, "C:\\alice\\b|RL"}, {a, b}, {a, "C:\\alice\\b|R"},
       {a, "C:\\alice\\b|R"}, {a, "C:\\alice\\b|RL"}, 1, false},
      {"one changed an entry the other removed", {a, b}, {a, "C:\\alice\\b|RL"}, {a, b}, {a}, {a},
       {a, "C:\\alice\\b|RL"}, 1, false},
      {"one changed an entry, the other added one", {a, b}, {a, "C:\\alice\\b|RL"}, {a, b}, {a, b, c},
       {a, "C:\\alice\\b|RL", c}, {a, "C:\\alice\\b|RL", c}, 0, false},
      {"one moved entries", {a, b, c}, {c, a, b}, {a, b, c}, {a, c}, {c, a}, {c, a}, 0, false},
      {"both moved them differently", {a, b, c}, {c, a, b}, {a, b, c}, {b, a, c}, {b, a, c}, {c, a, b}, 0, true},
      {"both moved them alike", {a, b, c}, {c, b, a}, {a, b, c}, {c, b, a}, {c, b, a}, {c, b, a}, 0, false},
      // Root's record is behind the service's (an earlier trip kept the
      // service's): root's addition is an entry of its own, never put in
      // place of the service's entry of that number.
      {"root's record behind, each added one", {a}, {a, c}, {a, b}, {a, b}, {a, c, b}, {a, c, b}, 0, false},
      {"root's record behind, root removed one it had", {a, c}, {a}, {a, b, c}, {a, b, c}, {a, b}, {a, b}, 0, false},
      {"root's record behind, root took up an entry the service removed", {a}, {a, b}, {a, b}, {a}, {a}, {a, b}, 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListMerge merge = MergeList("Access", Side(c.rootsWas, c.rootsNow), Side(c.serviceWas, c.serviceNow));
    EXPECT_EQ(merge.keepService, c.keepService);
    EXPECT_EQ(merge.keepRoots, c.keepRoots);
    EXPECT_EQ(merge.meetings.size(), c.meetings);
    EXPECT_EQ(merge.orderMeets, c.orderMeets);
  }
}

TEST(SettingsListMergeTest, WithoutARecordEveryDifferenceIsAsked) {
  const ListSide roots{false, {}, {"C:\\a|R", "C:\\b|R"}}, service{false, {}, {"C:\\a|R", "C:\\c|R"}};
  const ListMerge merge = MergeList("Access", roots, service);
  EXPECT_EQ(merge.meetings.size(), 2u);
  EXPECT_EQ(merge.keepService, service.now);
  EXPECT_EQ(merge.keepRoots, roots.now);
  // An entry the record cannot name is one no list holds now.
  ListSide unknown = Side({"C:\\a|R"}, {"C:\\a|R"});
  unknown.was.front().clear();
  const ListMerge guessed = MergeList("Access", unknown, Side({"C:\\a|R"}, {"C:\\a|R", "C:\\d|R"}));
  EXPECT_EQ(guessed.keepService, (List{"C:\\a|R", "C:\\d|R"}));
  EXPECT_EQ(guessed.meetings.size(), 0u);
}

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
  const HandedOver handed = HandedItems(Settings(handedText), Settings(handedText));
  struct Case {
    const char* name;
    std::string roots, service;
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
       {"USER=BOB|1"},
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
    const SettingsLists lists = JudgeLists(Settings(c.roots), Settings(c.service), &handed);
    EXPECT_EQ(lists.answerSections, c.answer);
    EXPECT_EQ(lists.goneSections, c.gone);
    std::size_t meetings = 0;
    for (const auto& [name, list] : lists.lists) meetings += list.meetings.size();
    EXPECT_EQ(meetings, c.meetings);
  }
}

// A record of an older build keeps each numbered key's digest only: the
// entry it meant is found among the values either side holds.
TEST(SettingsListMergeTest, AnOlderRecordStillTellsEntriesApart) {
  const std::string handedText = "[USER=alice|1]\nAccess1=C:\\a|RW\nAccess2=C:\\b|RW\nAccess3=C:\\h|L\n";
  HandedOver handed = HandedItems(Settings(handedText), Settings(handedText));
  for (auto& [name, item] : handed.items) item.serviceEntry = item.rootsEntry = "";
  const SettingsLists lists =
      JudgeLists(Settings("[USER=alice|1]\nAccess1=C:\\a|RW\nAccess2=C:\\h|L\n"),
                 Settings("[USER=alice|1]\nAccess1=C:\\b|RW\nAccess2=C:\\h|L\n"), &handed);
  ASSERT_EQ(lists.lists.size(), 1u);
  const ListMerge& merge = lists.lists.begin()->second;
  EXPECT_EQ(merge.keepService, (List{"C:\\h|L"}));
  EXPECT_FALSE(merge.Meets());
}

TEST(SettingsListMergeTest, AQuestionQuotesEachEntryAndAnOrder) {
  const std::string a = "C:\\a|RW", b = "C:\\b|RW";
  ListMerge entry = MergeList("Access", Side({a}, {"C:\\a|R"}), Side({a}, {"C:\\a|L"}));
  EXPECT_EQ(ListMeetingTexts(entry, "[U] Access list"),
            List{"[U] Access list is \"C:\\a|R\" in root's, \"C:\\a|L\" in the service's"});
  ListMerge removed = MergeList("Access", Side({a, b}, {b}), Side({a, b}, {"C:\\a|L", b}));
  EXPECT_EQ(ListMeetingTexts(removed, "[U] Access list"),
            List{"[U] Access list is (removed) in root's, \"C:\\a|L\" in the service's"});
  ListMerge order = MergeList("Access", Side({a, b}, {b, a}), Side({a, b, "C:\\c|R"}, {"C:\\c|R", a, b}));
  EXPECT_EQ(ListMeetingTexts(order, "[U] Access list"),
            List{"[U] Access list is the order \"C:\\b|RW\", \"C:\\a|RW\" in root's, "
                 "the order \"C:\\c|R\", \"C:\\a|RW\", \"C:\\b|RW\" in the service's"});
}

// A merged list is written from 1: keys past it go, also one past a gap
// that a later entry would bring back; the file's other lines stay.
TEST(SettingsListMergeTest, AMergedListIsWrittenWithoutAGap) {
  const std::string handedText = "[U]\nHomeDir=C:\\u\nAccess1=C:\\a|R\nAccess2=C:\\b|R\nAccess3=C:\\c|R\n";
  const HandedOver handed = HandedItems(Settings(handedText), Settings(handedText));
  const std::string roots = "[U]\nHomeDir=C:\\u\nAccess1=C:\\a|R\nAccess2=C:\\b|R\n";
  const std::string service = "; kept\n[U]\nHomeDir=C:\\u\nAccess1=C:\\a|R\nAccess2=C:\\b|R\nAccess3=C:\\c|R\n"
                              "Access4=C:\\d|\nAccess6=C:\\old|RW\n";
  const std::vector<ItemChange> changes = JudgeItems(Settings(roots), Settings(service), &handed);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "[U] Access list");
  EXPECT_EQ(changes[0].changed, ChangedSide::kMerged);
  EXPECT_TRUE(TakesFromRoots(changes[0], false));
  EXPECT_FALSE(WholeFromRoots(changes[0], false));
  EXPECT_EQ(MergedText(StateFileKind::kSettings, service, changes),
            "; kept\n[U]\nHomeDir=C:\\u\nAccess1=C:\\a|R\nAccess2=C:\\b|R\nAccess3=C:\\d|\n");
  // An older build's record tells no entry apart: where neither file
  // changed since, the service's list stays whatever the answer.
  const HandedOver older{.service = ItemsDigest(Settings(service)), .roots = ItemsDigest(Settings(roots))};
  const std::vector<ItemChange> kept = JudgeItems(Settings(roots), Settings(service), &older);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].changed, ChangedSide::kNeither);
  EXPECT_FALSE(TakesFromRoots(kept[0], true));
}

}  // namespace
}  // namespace plat
