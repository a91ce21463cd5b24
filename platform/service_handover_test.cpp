#include "platform/service_handover.h"

#include <gtest/gtest.h>

#include <set>

namespace plat {
namespace {

const std::vector<SettingKey> kBookkeeping = {{"GLOBAL", "ProcessID"}, {"GLOBAL", "ReloadSettings"}};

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
    EXPECT_EQ(AdministeredDifferences(a, b), c.differences);
    EXPECT_EQ(ItemsDigest(a) == ItemsDigest(b), c.differences.empty());
  }
  // A value never leaks into a name: it may be a password.
  const auto secret = AdministeredDifferences(AdministeredItems(StateFileKind::kSettings, "[U]\nPassword=s1\n", {}),
                                              AdministeredItems(StateFileKind::kSettings, "[U]\nPassword=s2\n", {}));
  EXPECT_EQ(secret, std::vector<std::string>{"[U] Password"});
  // A name the account wrote reaches root's terminal without its controls.
  const auto planted = AdministeredDifferences(AdministeredItems(StateFileKind::kSettings, "[U]\nA\x1b]0;x\a=1\n", {}), {});
  EXPECT_EQ(planted, std::vector<std::string>{"[U] A\\x1b]0;x\\x07"});
  // A field boundary moved is another digest.
  EXPECT_NE(ItemsDigest({{"[A] ab", "c"}}), ItemsDigest({{"[A] a", "bc"}}));
}

TEST(ServiceHandoverTest, TheRecordReadsBackAndSkipsWhatItCannotRead) {
  const HandoverRecord record = {{"VeltoDaemon.ini", {"0011", "2233"}}, {"VirezIrez.key", {"44", ""}}};
  EXPECT_EQ(ParseHandoverRecord(HandoverRecordText(record)), record);
  const HandoverRecord odd = ParseHandoverRecord("no tabs here\na\tb\nx\ty\tz\tw\nVeltoDrives.txt\t-\t99\n");
  const HandoverRecord kept = {{"VeltoDrives.txt", {"", "99"}}};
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
