#include "server/settings/ini_name_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/profile_store.h"
#include "platform/thread_seconds.h"
#include "server/settings/ini_accounts.h"
#include "server/settings/ini_test_fixture.h"

namespace {

constexpr std::int64_t kNow = 1700000000;

// The index answers what a scan of the list answers: the first entry whose
// name (the text before its first '|') equals the one asked for, ASCII
// letter case aside, in a list that ends at its first missing or empty
// entry, each entry cut as the list reader cuts it.
TEST(IniNameIndexTest, FindsTheEntryAScanOfTheListFinds) {
  const std::string longName(320, 'n');
  struct Case {
    std::string domain;  // the lines of [Domain1]
    std::string name;
    std::size_t position;
  };
  const Case cases[] = {
      {"User1=ann|1|0\nUser2=Bob|0|0\n", "bob", 2},
      {"User1=ann|1|0\nUser2=Bob|0|0\n", "BOB", 2},
      {"User1=ann|1|0\nUser2=Bob|0|0\n", "bo", 0},
      {"User1=ann|1|0\nUser2=ANN|0|0\n", "Ann", 1},  // two entries of one name: the first
      {"User1=ann|1|0\nUser2=\nUser3=cy|1|0\n", "cy", 0},  // the list ends at an empty entry
      {"User1=ann|1|0\nUser3=cy|1|0\n", "cy", 0},          // and at a missing one
      {"user1=ann|1|0\nUSER2=cy\n", "cy", 2},             // key names in any case
      {"User1=ann|1|0\n", "ann|1", 0},                   // a name never holds the bar
      {"User1=|1|0\n", "", 1},
      {"User1=J\xC3\xB6rg|1|0\n", "j\xC3\xB6RG", 1},  // only ASCII letters fold
      {"User1=J\xC3\xB6rg|1|0\n", "J\xC3\x96RG", 0},
      {"User1=" + longName + "|1|0\n", longName, 0},  // entries are read into 300 bytes
      {"User1=" + longName + "|1|0\n", longName.substr(0, kListEntrySize - 1), 1},
      {"", "ann", 0},
  };
  for (const Case& c : cases) {
    const plat::ProfileText text("[GLOBAL]\nUser1=ann\n[domain1]\n" + c.domain + "[Domain2]\nUser1=zed\n");
    const RIniNameIndex index(text, "Domain1", "User", kListEntrySize);
    EXPECT_EQ(index.Find(c.name), c.position) << c.domain << " / " << c.name;
  }
  const RIniNameIndex three(plat::ProfileText("[Domain1]\nGroup1=a\nGroup2=b\nGroup3=A\n"), "DOMAIN1", "group",
                            kListEntrySize);
  EXPECT_EQ(three.Entries(), (std::vector<std::string>{"a", "b", "A"}));
}

class NameIndexStoreTest : public IniFileTest {
 protected:
  static RUserSettings User(const char* name) {
    RUserSettings u;
    u.Name = name;
    return u;
  }
  RIniAccounts store_{file_, [] { return kNow; }, [](int, std::string_view, int) {}};
};

// The same, over a file whose writes go to disk in the background, as the
// daemon's hub keeps it: its index follows its own writes.
class NameIndexStoreParamTest : public NameIndexStoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    NameIndexStoreTest::SetUp();
    if (GetParam()) {
      background_ = std::make_unique<plat::ProfileStore>(path_);
      backgroundFile_ = std::make_unique<RIniFile>(*background_);
      backgroundAccounts_ = std::make_unique<RIniAccounts>(*backgroundFile_, [] { return kNow; },
                                                           [](int, std::string_view, int) {});
    }
  }
  void TearDown() override {
    backgroundAccounts_.reset();
    backgroundFile_.reset();
    background_.reset();
    NameIndexStoreTest::TearDown();
  }
  RIniAccounts& Accounts() { return backgroundAccounts_ ? *backgroundAccounts_ : store_; }
  // The file as the last write left it.
  std::vector<std::string> Written(const std::string& section) {
    if (backgroundFile_) {
      EXPECT_TRUE(backgroundFile_->Flush());
    }
    return Section(section);
  }

  std::unique_ptr<plat::ProfileStore> background_;
  std::unique_ptr<RIniFile> backgroundFile_;
  std::unique_ptr<RIniAccounts> backgroundAccounts_;
};

INSTANTIATE_TEST_SUITE_P(WrittenAtOnceOrInTheBackground, NameIndexStoreParamTest, ::testing::Bool());

// The index follows every change of a list the way reading the list again
// would see it.
TEST_P(NameIndexStoreParamTest, FollowsEveryChangeAsAFreshReadWould) {
  using C = plat::ProfileChange;
  const std::string base = "[Domain1]\nUser1=ann|1|0\nUser2=bob|1|0\nUser3=cy|1|0\nUser5=eve|1|0\n[Domain2]\nUser1=zed|1|0\n";
  struct Case {
    const char* what;
    std::vector<C> changes;
  } const cases[] = {
      {"flags of an entry", {C{"Domain1", "User2", "bob|0|0"}}},
      {"flags in other letters", {C{"domain1", "user2", "BOB|1|99"}}},
      {"a new last entry", {C{"Domain1", "User4", "dee|1|0"}}},
      {"two new last entries", {C{"Domain1", "User4", "dee|1|0"}, C{"Domain1", "User5", "fay|1|0"}}},
      {"a rename", {C{"Domain1", "User2", "rob|1|0"}}},
      {"the last entry deleted", {C{"Domain1", "User3", std::nullopt}}},
      {"an entry emptied", {C{"Domain1", "User1", ""}}},
      {"renumbered", {C{"Domain1", "User1", "bob|1|0"}, C{"Domain1", "User2", "cy|1|0"}, C{"Domain1", "User3", std::nullopt}}},
      {"the section gone", {C{"Domain1", std::nullopt, std::nullopt}}},
      {"the section gone and back", {C{"Domain1", std::nullopt, std::nullopt}, C{"Domain1", "User1", "new|1|0"}}},
      {"behind a gap", {C{"Domain1", "User7", "gus|1|0"}}},
      {"not a list key", {C{"Domain1", "User02", "x|1|0"}, C{"Domain1", "Users", "y"}, C{"Domain1", "Logging", "1"}}},
      {"another domain", {C{"Domain2", "User1", "ann|1|0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file renamed into place, as every writer of the file makes it.
    const std::string other = dir_ + "/other.ini";
    std::ofstream(other, std::ios::binary | std::ios::trunc) << base;
    ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
    const RIniFile& file = backgroundFile_ ? *backgroundFile_ : file_;
    EXPECT_EQ(file.Names("Domain1", "User", kListEntrySize).Entries().size(), 3u);  // read, and kept
    RIniChanges changes;
    for (const C& change : c.changes) {
      if (!change.key) changes.DeleteSection(change.section);
      else if (!change.value) changes.Delete(change.section, *change.key);
      else changes.Write(change.section, *change.key, *change.value);
    }
    ASSERT_TRUE(file.Apply(changes));
    for (const char* section : {"Domain1", "Domain2"}) {
      const RIniNameIndex fresh(file.Current(), section, "User", kListEntrySize);
      const RIniNameIndex& kept = file.Names(section, "User", kListEntrySize);
      EXPECT_EQ(kept.Entries(), fresh.Entries()) << section;
      for (const char* name : {"ann", "BOB", "rob", "cy", "dee", "eve", "fay", "gus", "new", "zed", "x"}) {
        EXPECT_EQ(kept.Find(name), fresh.Find(name)) << section << " / " << name;
      }
    }
    if (backgroundFile_) {
      ASSERT_TRUE(backgroundFile_->Flush());
    }
  }
}

// One store, as the hub keeps it, through every way the list changes: its
// own writes, list reads that drop expired accounts, and other programs'
// edits of the file. After each step every name is found exactly where the
// file has it.
TEST_P(NameIndexStoreParamTest, StaysRightThroughEveryChangeOfTheList) {
  RIniAccounts& store_ = Accounts();
  Put("[Domain1]\nUser1=ann|1|0\nUser2=bob|1|0\nUser3=ANN|0|0\n[USER=bob|1]\nPassword=b\n");
  struct Step {
    const char* what;
    std::function<bool()> change;
    std::vector<std::string> listed;    // the User<N> entries afterwards
    std::vector<std::string> present;   // names the store finds
    std::vector<std::string> absent;    // names it does not
  };
  auto rewriteByAnotherProgram = [this](const std::string& text) {
    // Through a new file renamed into place, as every writer of ours does.
    const std::string other = dir_ + "/other.ini";
    std::ofstream(other, std::ios::binary | std::ios::trunc) << text;
    return std::rename(other.c_str(), path_.c_str()) == 0;
  };
  const Step steps[] = {
      {"as read", [] { return true; }, {"User1=ann|1|0", "User2=bob|1|0", "User3=ANN|0|0"}, {"ann", "Bob"},
       {"cy"}},
      {"add", [&] { return store_.WriteUser(User("Cy"), "", true, 1); },
       {"User1=ann|1|0", "User2=bob|1|0", "User3=ANN|0|0", "User4=Cy|1|0"}, {"cy", "CY"}, {}},
      {"add a name listed in other letters", [&] { return !store_.WriteUser(User("BOB"), "", true, 1); },
       {"User1=ann|1|0", "User2=bob|1|0", "User3=ANN|0|0", "User4=Cy|1|0"}, {"bob"}, {}},
      {"rename", [&] { return store_.WriteUser(User("rob"), "bob", false, 1); },
       {"User1=ann|1|0", "User2=rob|1|0", "User3=ANN|0|0", "User4=Cy|1|0"}, {"rob"}, {"bob"}},
      {"rename in letter case", [&] { return store_.WriteUser(User("ROB"), "rob", false, 1); },
       {"User1=ann|1|0", "User2=ROB|1|0", "User3=ANN|0|0", "User4=Cy|1|0"}, {"rob", "Rob"}, {"bob"}},
      // The first of two equal names goes; the second is found in its place.
      {"delete a duplicate", [&] { return store_.DeleteUser("ann", 1); },
       {"User1=ROB|1|0", "User2=ANN|0|0", "User3=Cy|1|0"}, {"ann", "rob", "cy"}, {}},
      {"enable by name", [&] { return store_.SetUserEnable(true, "ann", 1); },
       {"User1=ROB|1|0", "User2=ANN|1|0", "User3=Cy|1|0"}, {"ann"}, {}},
      {"delete", [&] { return store_.DeleteUser("rob", 1); }, {"User1=ANN|1|0", "User2=Cy|1|0"}, {"ann", "cy"},
       {"rob"}},
      {"add after deletes", [&] { return store_.WriteUser(User("dee"), "", true, 1); },
       {"User1=ANN|1|0", "User2=Cy|1|0", "User3=dee|1|0"}, {"dee"}, {}},
      {"edited by another program",
       [&] { return rewriteByAnotherProgram("[Domain1]\nUser1=eve|1|0\nUser2=old|1|1000\nUser3=Cy|1|0\n"); },
       {"User1=eve|1|0", "User2=old|1|1000", "User3=Cy|1|0"}, {"eve", "old", "cy"}, {"ann", "dee"}},
      {"edited in place, same size, same tick", [&] {
         Put("[Domain1]\nUser1=eva|1|0\nUser2=old|1|1000\nUser3=Cy|1|0\n");
         return true;
       },
       {"User1=eva|1|0", "User2=old|1|1000", "User3=Cy|1|0"}, {"eva"}, {"eve"}},
      // Reading the list (as a reload does) drops the expired account.
      {"list read", [&] {
         std::vector<std::string> names;
         std::vector<bool> enabled;
         store_.ReadUserList(names, enabled, 1);
         return names == std::vector<std::string>{"eva", "Cy"};
       },
       {"User1=eva|1|0", "User2=Cy|1|0"}, {"eva", "cy"}, {"old"}},
      {"file removed", [&] { return std::remove(path_.c_str()) == 0; }, {}, {}, {"eva", "cy"}},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.change()) << step.what;
    EXPECT_EQ(Written("Domain1"), step.listed) << step.what;
    for (const std::string& name : step.present) EXPECT_TRUE(store_.UserExists(name, 1)) << step.what << ": " << name;
    for (const std::string& name : step.absent) EXPECT_FALSE(store_.UserExists(name, 1)) << step.what << ": " << name;
    EXPECT_FALSE(store_.UserExists("ann", 2)) << step.what << ": another domain's list";
  }
}

TEST_F(NameIndexStoreTest, GroupsAndUsersOfSeveralDomainsKeepTheirOwnLists) {
  Put("[Domain1]\nUser1=ann\nGroup1=staff\n[Domain2]\nUser1=staff\nGroup1=ann\n");
  EXPECT_TRUE(store_.UserExists("ann", 1));
  EXPECT_FALSE(store_.GroupExists("ann", 1));
  EXPECT_TRUE(store_.GroupExists("STAFF", 1));
  EXPECT_TRUE(store_.UserExists("staff", 2));
  EXPECT_TRUE(store_.GroupExists("ann", 2));
  EXPECT_FALSE(store_.UserExists("ann", 3));
}

// A name no account has is asked for on every refused login: its cost must
// not grow with the number of accounts. Measured in this thread's CPU time,
// the least of a few rounds; a scan of the list makes the ten times larger
// store about ten times dearer per look-up.
TEST_F(NameIndexStoreTest, UnknownNamesCostTheSameInAnyStoreSize) {
  auto lookups = [&](int accounts) {
    std::string text = "[Domain1]\n";
    for (int i = 1; i <= accounts; ++i) text += "User" + std::to_string(i) + "=user" + std::to_string(i) + "|1|0\n";
    Put(text);
    // A file read in the clock tick it changed in is read again at each
    // look; once older, one index serves every look-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(store_.UserExists("user" + std::to_string(accounts), 1));  // the index of this version
    return plat::LeastThreadSeconds(
        [&] {
          for (int i = 0; i < 200; ++i) EXPECT_FALSE(store_.UserExists("nobody" + std::to_string(i), 1));
        },
        5);
  };
  const double small = lookups(2000);
  const double large = lookups(20000);
  EXPECT_LT(large, 3 * small) << "2,000 accounts: " << small << " s, 20,000: " << large << " s";
}

}  // namespace
