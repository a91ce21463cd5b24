#include "platform/service_handover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

namespace plat {
namespace {

const std::vector<SettingKey> kBookkeeping = {{"GLOBAL", "ProcessID"}, {"GLOBAL", "ReloadSettings"}};

std::vector<std::string> Names(const std::vector<ItemChange>& changes) {
  std::vector<std::string> names;
  for (const ItemChange& change : changes) names.push_back(change.name);
  return names;
}

bool Mentions(const ItemChange& change, std::string_view word) {
  for (const std::optional<AdministeredItem>& side : {change.roots, change.service})
    if (side && (side->name + side->value).find(word) != std::string::npos) return true;
  return false;
}

std::vector<AdministeredItem> Settings(std::string_view text) {
  return AdministeredItems(StateFileKind::kSettings, text, kBookkeeping);
}

// Two texts of one kind, and what an administrator would see differ.
TEST(ServiceHandoverTest, FilesDifferOnlyInWhatAnAdministratorSet) {
  struct Case {
    const char* name;
    StateFileKind kind;
    const char* a;
    const char* b;
    std::vector<std::string> differences;
  } cases[] = {
      {"bookkeeping only", StateFileKind::kSettings, "[GLOBAL]\nPort=21\n",
       "[global]\nprocessid=77\nPort = 21\r\nReloadSettings=TRUE\n", {}},
      {"order, case and blank lines", StateFileKind::kSettings, "[A]\nx=1\n[B]\ny=2\n", "\n[b]\nY=2\n\n[a]\nX=1\n",
       {}},
      {"a changed value", StateFileKind::kSettings, "[USER=alice|1]\nHomeDir=C:\\a\n",
       "[USER=alice|1]\nHomeDir=C:\\b\n", {"[USER=alice|1] HomeDir"}},
      {"a key on one side", StateFileKind::kSettings, "[GLOBAL]\nPort=21\n", "[GLOBAL]\nPort=21\nMaxUsers=5\n",
       {"[GLOBAL] MaxUsers"}},
      {"the first of a repeated key counts", StateFileKind::kSettings, "[A]\nx=1\nx=2\n", "[A]\nx=1\n", {}},
      {"a key of the same name in another section", StateFileKind::kSettings, "[A]\nProcessID=1\n",
       "[A]\nProcessID=2\n", {"[A] ProcessID"}},
      {"drive entries in another order", StateFileKind::kDriveTable, "# made\nC=/srv\nD=/data\n",
       "D=/data\n  C=/srv  \n", {}},
      {"a drive moved", StateFileKind::kDriveTable, "C=/srv\n", "C=/\nE=/e\n\\\\host\\pub=/p\n",
       {"drive C:", "drive E:", "share \\\\host\\pub"}},
      {"logs", StateFileKind::kLog, "started", "started again", {}},
      {"whole files", StateFileKind::kWhole, "key one", "key two", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = AdministeredItems(c.kind, c.a, kBookkeeping), b = AdministeredItems(c.kind, c.b, kBookkeeping);
    EXPECT_EQ(Names(JudgeItems(a, b, nullptr)), c.differences);
    EXPECT_EQ(ItemsDigest(a) == ItemsDigest(b), c.differences.empty());
  }
  // A value never leaks into a name: it may be a password.
  const auto secret = Names(JudgeItems(AdministeredItems(StateFileKind::kSettings, "[U]\nPassword=s1\n", {}),
                                       AdministeredItems(StateFileKind::kSettings, "[U]\nPassword=s2\n", {}), nullptr));
  EXPECT_EQ(secret, std::vector<std::string>{"[U] Password"});
  // A name the account wrote reaches root's terminal without its controls.
  const auto planted =
      Names(JudgeItems(AdministeredItems(StateFileKind::kSettings, "[U]\nA\x1b]0;x\a=1\n", {}), {}, nullptr));
  EXPECT_EQ(planted, std::vector<std::string>{"[U] A\\x1b]0;x\\x07"});
  // A field boundary moved is another digest.
  EXPECT_NE(ItemsDigest({{"[A] ab", "c"}}), ItemsDigest({{"[A] a", "bc"}}));
}

// Which side changed each item that differs, against what each side was
// handed at the last install: the service's value of then and root's.
TEST(ServiceHandoverTest, EachItemIsJudgedByTheSideThatChangedIt) {
  const std::string handedService = "[GLOBAL]\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alicenew\n";
  const std::string handedRoots = "[GLOBAL]\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alice\n";
  const HandedOver handed = HandedItems(Settings(handedService), Settings(handedRoots));
  using S = ChangedSide;
  struct Case {
    const char* name;
    std::string roots, service;
    std::vector<std::pair<std::string, ChangedSide>> changes;
  } cases[] = {
      {"nothing changed: what the service kept stays the service's",
       handedRoots,
       handedService,
       {{"[USER=alice|1] HomeDir", S::kNeither}}},
      {"root's alone changed another key",
       handedRoots + "[USER=bob|1]\nHomeDir=C:\\bob\n",
       handedService,
       {{"[USER=alice|1] HomeDir", S::kNeither}, {"[USER=bob|1] HomeDir", S::kRoots}}},
      {"the service's alone changed a key",
       handedRoots,
       "[GLOBAL]\nPort=2121\n[USER=alice|1]\nHomeDir=C:\\alicenew\n",
       {{"[GLOBAL] Port", S::kService}, {"[USER=alice|1] HomeDir", S::kNeither}}},
      {"root's changed the key the service kept",
       "[GLOBAL]\nPort=21\n[USER=alice|1]\nHomeDir=C:\\x\n",
       handedService,
       {{"[USER=alice|1] HomeDir", S::kRoots}}},
      {"both changed one key",
       "[GLOBAL]\nPort=22\n[USER=alice|1]\nHomeDir=C:\\alice\n",
       "[GLOBAL]\nPort=23\n[USER=alice|1]\nHomeDir=C:\\alicenew\n",
       {{"[GLOBAL] Port", S::kBoth}, {"[USER=alice|1] HomeDir", S::kNeither}}},
      {"both changed one key alike",
       "[GLOBAL]\nPort=22\n[USER=alice|1]\nHomeDir=C:\\alicenew\n",
       "[GLOBAL]\nPort=22\n[USER=alice|1]\nHomeDir=C:\\alicenew\n",
       {}},
      {"a key removed on root's side",
       "[USER=alice|1]\nHomeDir=C:\\alice\n",
       handedService,
       {{"[GLOBAL] Port", S::kRoots}, {"[USER=alice|1] HomeDir", S::kNeither}}},
      {"a key added on the service's side",
       handedRoots,
       handedService + "MaxUsers=4\n",
       {{"[USER=alice|1] MaxUsers", S::kService}, {"[USER=alice|1] HomeDir", S::kNeither}}},
      {"a key added on both sides",
       handedRoots + "[B]\nx=1\n",
       handedService + "[B]\nx=2\n",
       {{"[B] x", S::kBoth}, {"[USER=alice|1] HomeDir", S::kNeither}}},
      {"bookkeeping is never an item",
       "[GLOBAL]\nProcessID=7\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alice\n",
       "[GLOBAL]\nProcessID=8\nReloadSettings=1\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alicenew\n",
       {{"[USER=alice|1] HomeDir", S::kNeither}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, ChangedSide>> judged;
    for (const ItemChange& change : JudgeItems(Settings(c.roots), Settings(c.service), &handed))
      judged.emplace_back(change.name, change.changed);
    std::sort(judged.begin(), judged.end());
    std::vector<std::pair<std::string, ChangedSide>> expected = c.changes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(judged, expected);
  }

  // Drive entries are items of their own.
  const auto drives = [](std::string_view text) { return AdministeredItems(StateFileKind::kDriveTable, text, {}); };
  const HandedOver handedDrives = HandedItems(drives("C=/srv\nD=/data\n"), drives("C=/srv\nD=/data\n"));
  std::vector<std::pair<std::string, ChangedSide>> judged;
  for (const ItemChange& change : JudgeItems(drives("C=/srv2\nD=/data\n"), drives("C=/srv\nD=/data2\n"), &handedDrives))
    judged.emplace_back(change.name, change.changed);
  EXPECT_EQ(judged,
            (std::vector<std::pair<std::string, ChangedSide>>{{"drive C:", S::kRoots}, {"drive D:", S::kService}}));

  // No record, or one of an older build (a digest per file): every item
  // that differs asks, unless neither file changed at all.
  const std::string rootsNow = handedRoots + "[USER=bob|1]\nHomeDir=C:\\bob\n";
  const HandedOver older{.service = ItemsDigest(Settings(handedService)), .roots = ItemsDigest(Settings(handedRoots))};
  for (const HandedOver* record : {static_cast<const HandedOver*>(nullptr), &older}) {
    for (const ItemChange& change : JudgeItems(Settings(rootsNow), Settings(handedService), record))
      EXPECT_EQ(change.changed, S::kBoth) << change.name;
  }
  for (const ItemChange& change : JudgeItems(Settings(handedRoots), Settings(handedService), &older))
    EXPECT_EQ(change.changed, S::kNeither) << change.name;
}

// The file written keeps the lines, comments and order of the service's
// and changes only the items taken from root's.
TEST(ServiceHandoverTest, AMergeChangesOnlyTheItemsTakenFromRoots) {
  const auto fromRoots = [](StateFileKind kind, std::string_view roots, std::string_view service) {
    std::vector<ItemChange> taken;
    for (ItemChange& change :
         JudgeItems(AdministeredItems(kind, roots, {}), AdministeredItems(kind, service, {}), nullptr))
      if (!Mentions(change, "keep")) taken.push_back(std::move(change));
    return taken;
  };
  struct Case {
    const char* name;
    StateFileKind kind;
    std::string roots, service, merged;
  } cases[] = {
      {"a value, a new key, a removed key", StateFileKind::kSettings,
       "[USER=alice|1]\nHomeDir=C:\\a\nkeep=root\n[USER=bob|1]\nHomeDir=C:\\bob2\nNew=1\n",
       "; the service's own comment\r\n[USER=bob|1]\r\nHomeDir=C:\\bob\r\nOld=1\r\n[USER=alice|1]\r\nkeep=svc\r\n"
       "HomeDir=C:\\a\r\n",
       "; the service's own comment\r\n[USER=bob|1]\r\nHomeDir=C:\\bob2\r\nNew=1\r\n[USER=alice|1]\r\nkeep=svc\r\n"
       "HomeDir=C:\\a\r\n"},
      {"a section root's added", StateFileKind::kSettings, "[A]\nkeep=1\n[B]\nx=1\n", "[A]\nkeep=2\n",
       "[A]\nkeep=2\n[B]\nx=1\n"},
      {"drive entries", StateFileKind::kDriveTable, "C=/srv2\nE=/e\nK=/keep1\n",
       "# The drive table\nC=/srv\nD=/d\nK=/keep2", "# The drive table\nC=/srv2\nK=/keep2\nE=/e\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MergedText(c.kind, c.service, fromRoots(c.kind, c.roots, c.service)), c.merged);
  }
}

// Values reach root's terminal and VeltoAdmin's box, secrets never.
TEST(ServiceHandoverTest, ValuesAreShownSecretsAndWholeFilesNever) {
  const std::vector<std::string> secrets = {"Password", "ODBCSource"};
  const auto item = [](std::string name, std::string value, std::string key) {
    return std::optional<AdministeredItem>(AdministeredItem{std::move(name), std::move(value), "U", std::move(key)});
  };
  EXPECT_EQ(ShownValue(item("[U] HomeDir", "C:\\a", "HomeDir"), secrets), "\"C:\\a\"");
  EXPECT_EQ(ShownValue(item("[U] password", "s3cret", "password"), secrets), "(not shown)");
  EXPECT_EQ(ShownValue(item("[U] ODBCSource", "dsn|sa|pw", "ODBCSource"), secrets), "(not shown)");
  EXPECT_EQ(ShownValue(AdministeredItem{"", "-----BEGIN PRIVATE KEY-----"}, secrets), "(not shown)");
  EXPECT_EQ(ShownValue(std::nullopt, secrets), "(not set)");
  EXPECT_EQ(ShownValue(item("[U] Banner", "a\x1b]0;x\a", "Banner"), secrets), "\"a\\x1b]0;x\\x07\"");
  EXPECT_EQ(ShownValue(item("[U] Banner", std::string(500, 'b'), "Banner"), secrets), "\"" + std::string(80, 'b') + "...\"");
  EXPECT_EQ(ShownValue(item("[U] Banner", "", "Banner"), secrets), "\"\"");

  EXPECT_EQ(BothValuesText("drive D:", "/srv", "(not set)"), "drive D: is /srv in root's, (not set) in the service's");
  EXPECT_EQ(BothValuesText("[U] Password", "(not shown)", "(not shown)"), "[U] Password (values not shown)");
  EXPECT_EQ(BothValuesText("", "(not shown)", "(not shown)"), "the file as a whole (values not shown)");

  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("k" + std::to_string(i));
  EXPECT_EQ(NameList(many, 3), "k0, k1, k2 and 997 more");
  EXPECT_EQ(NameList({"a", "b"}, 3), "a, b");
  EXPECT_EQ(NameList({"a", "b", "c"}, 2, "; "), "a; b and 1 more");
}

TEST(ServiceHandoverTest, TheRecordReadsBackAndSkipsWhatItCannotRead) {
  HandoverRecord record;
  record["VeltoDaemon.ini"] =
      HandedItems(Settings("[USER=a\tb|1]\nHomeDir=C:\\x\n[U]\nk\\x=1\n"), Settings("[GLOBAL]\nPort=21\n"));
  record["VeltoDrives.txt"] = HandedItems({}, {});  // neither had an item: still recorded by item
  record["VirezIrez.key"] = HandedItems(AdministeredItems(StateFileKind::kWhole, "key", {}), {});
  EXPECT_EQ(ParseHandoverRecord(HandoverRecordText(record)), record) << HandoverRecordText(record);
  EXPECT_EQ(record["VeltoDaemon.ini"].items.size(), 3u);

  // An older build's record: one digest per file; lines of neither kind skipped.
  const HandoverRecord odd = ParseHandoverRecord("no tabs here\na\tb\nVeltoDrives.txt\t-\t99\nx\t\\q\t1\t2\n");
  HandoverRecord kept;
  kept["VeltoDrives.txt"] = HandedOver{.service = "", .roots = "99"};
  kept["x"] = HandedOver{.byItem = true};
  EXPECT_EQ(odd, kept);
}

TEST(ServiceHandoverTest, ADatedNameSaysWhenAndIsNeverOneInUse) {
  const std::time_t when = 1797475680;  // 2026-12-17 02:48:00 UTC
  std::set<std::string> used;
  const auto taken = [&used](const std::string& name) { return used.count(name) != 0; };
  const std::string first = DatedName("/var/lib/velto/VeltoDaemon.ini", "service-earlier", when, taken);
  EXPECT_EQ(first, "/var/lib/velto/VeltoDaemon.ini.service-earlier-20261217T024800Z");
  used.insert(first);
  const std::string second = DatedName("/var/lib/velto/VeltoDaemon.ini", "service-earlier", when, taken);
  EXPECT_EQ(second, first + "-2");
  used.insert(second);
  EXPECT_EQ(DatedName("/var/lib/velto/VeltoDaemon.ini", "service-earlier", when, taken), first + "-3");
}

}  // namespace
}  // namespace plat
