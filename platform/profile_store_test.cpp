#include "platform/profile_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_image.h"
#include "platform/test_folder.h"
#include "platform/window.h"

namespace plat {
namespace {

using C = ProfileChange;

class ProfileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  void Put(const std::string& text) { plat::WriteTestFile(path_, text); }
  std::string Contents() const { return plat::ReadTestFile(path_); }
  // Dates the file a minute back, as a file looks that nobody changed in
  // the clock tick that runs now: its stamp then tells its version.
  void Age() const {
    const timespec past[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), past, 0), 0);
  }
  static std::string Read(const ProfileText& text, const char* section, const char* key) {
    char out[256];
    text.GetString(section, key, "(none)", out, sizeof out);
    return out;
  }
  std::string FileRead(const char* section, const char* key) const {
    char out[256];
    GetPrivateProfileString(section, key, "(none)", out, sizeof out, path_.c_str());
    return out;
  }

  TestFolder folder_;
  const std::string path_ = folder_.File("VeltoDaemon.ini");
};

// The owner reads its changes at once; the file gets exactly what the same
// changes written one at a time would leave, however the writer batches
// them.
TEST_F(ProfileStoreTest, ChangesReadAtOnceAndLandAsOneWriteAtATimeWould) {
  const std::string before = "; c\r\n[S]\r\nA=1\r\nB=2\r\n\r\n[T]\r\nX=1\r\n[s]\r\nA=9\r\n";
  const std::vector<std::vector<C>> sets = {
      {C{"S", "A", "3"}, C{"s", "C", "\" quoted \""}},
      {C{"S", "B", std::nullopt}, C{"T", std::nullopt, std::nullopt}},
      {C{"T", "Y", "5"}, C{"N", "K", "V"}},
      {C{"S", "A", "3"}, C{"N", std::nullopt, std::nullopt}, C{"N", "L", "W"}},
  };
  Put(before);
  for (const auto& set : sets) ASSERT_TRUE(WritePrivateProfileChanges(set, path_.c_str()));
  const std::string oneByOne = Contents();

  Put(before);
  ProfileStore store(path_);
  store.HoldWritesForTest(true);
  for (const auto& set : sets) ASSERT_TRUE(store.Submit(set).has_value());
  const ProfileText view = store.Current();
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"S", "A", "3"},     {"S", "C", " quoted "}, {"S", "B", "(none)"}, {"T", "X", "(none)"},
      {"T", "Y", "5"},     {"N", "K", "(none)"},   {"N", "L", "W"},      {"s", "a", "3"},
      {"GLOBAL", "K", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(Read(view, c.section, c.key), c.want);
    EXPECT_EQ(Read(ProfileText(oneByOne), c.section, c.key), c.want);
  }
  // The listings and the whole text are those of the written file.
  EXPECT_EQ(view.text(), oneByOne);
  EXPECT_EQ(Contents(), before);

  store.HoldWritesForTest(false);
  EXPECT_TRUE(store.WaitWritten());
  EXPECT_EQ(Contents(), oneByOne);
  EXPECT_EQ(Read(store.Current(), "S", "A"), "3");
}

// What another program writes while changes wait stays, and the owner's
// changes land on it; the owner sees the other program's change at once.
TEST_F(ProfileStoreTest, AnotherWritersChangesStayAndAreSeen) {
  Put("[GLOBAL]\nVersion=5.2.0.0\n");
  ProfileStore store(path_);
  store.HoldWritesForTest(true);
  ASSERT_TRUE(store.Submit({C{"USER=bob|1", "Password", "new"}}).has_value());
  ASSERT_TRUE(WritePrivateProfileChanges({C{"GLOBAL", "ReloadSettings", "1"}}, path_.c_str()));
  EXPECT_EQ(Read(store.Current(), "GLOBAL", "ReloadSettings"), "1");
  EXPECT_EQ(Read(store.Current(), "USER=bob|1", "Password"), "new");
  store.HoldWritesForTest(false);
  ASSERT_TRUE(store.WaitWritten());
  EXPECT_EQ(FileRead("GLOBAL", "ReloadSettings"), "1");
  EXPECT_EQ(FileRead("USER=bob|1", "Password"), "new");
  EXPECT_EQ(FileRead("GLOBAL", "Version"), "5.2.0.0");
}

// Callbacks run from the owner's loop once their change set is on disk,
// in order; one asked for after that runs at once.
TEST_F(ProfileStoreTest, CallbacksRunOnTheOwnersLoopOnceWritten) {
  Put("[S]\n");
  ProfileStore store(path_);
  store.HoldWritesForTest(true);
  std::vector<std::string> told;
  const std::uint64_t first = *store.Submit({C{"S", "A", "1"}});
  store.WhenWritten(first, [&](bool ok) { told.push_back("first " + std::to_string(ok) + " " + FileRead("S", "A")); });
  const std::uint64_t second = *store.Submit({C{"S", "B", "2"}});
  store.WhenWritten(second, [&](bool ok) { told.push_back("second " + std::to_string(ok) + " " + FileRead("S", "B")); });
  EXPECT_EQ(store.Submit({}), second);  // nothing to queue
  SettleForTesting();
  EXPECT_TRUE(told.empty());
  store.HoldWritesForTest(false);
  EXPECT_TRUE(PumpUntilForTesting([&] { return told.size() == 2; }));
  EXPECT_EQ(told, (std::vector<std::string>{"first 1 1", "second 1 2"}));
  store.WhenWritten(first, [&](bool ok) { told.push_back("late " + std::to_string(ok)); });
  EXPECT_EQ(told.back(), "late 1");
}

// A failed rewrite drops its change sets and those made on a view that
// held them; the owner reads the file again, hears why, and goes on.
TEST_F(ProfileStoreTest, FailedWriteDropsItsChangesAndTheOnesMadeOnThem) {
  Put("[S]\nA=old\n");
  ProfileStore store(path_);
  std::vector<std::string> told;
  std::vector<ProfileChange> dropped;
  store.OnFailure([&](const std::string& reason, const std::vector<ProfileChange>& changes) {
    told.push_back("failure: " + reason);
    dropped = changes;
  });
  const ProfileOrigin before = store.Current().Origin();
  store.HoldWritesForTest(true);
  file_internal::FailNextReplaceForTest();
  const std::uint64_t failing = *store.Submit({C{"S", "A", "new"}});
  store.WhenWritten(failing, [&](bool ok) { told.push_back("A " + std::to_string(ok)); });
  store.HoldWritesForTest(false);
  // Made before the owner heard of the failure, on a view holding A=new.
  const std::uint64_t onTop = *store.Submit({C{"S", "B", "made-on-new"}});
  store.WhenWritten(onTop, [&](bool ok) { told.push_back("B " + std::to_string(ok)); });
  EXPECT_FALSE(store.WaitWritten());
  EXPECT_TRUE(PumpUntilForTesting([&] { return told.size() == 3; }));
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0].rfind("failure: ", 0), 0u) << told[0];
  EXPECT_EQ(told[1], "A 0");
  EXPECT_EQ(told[2], "B 0");
  // The owner hears what was taken back, to rebuild only that.
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].section + "/" + *dropped[0].key + "=" + *dropped[0].value, "S/A=new");
  EXPECT_EQ(dropped[1].section + "/" + *dropped[1].key + "=" + *dropped[1].value, "S/B=made-on-new");
  EXPECT_EQ(Read(store.Current(), "S", "A"), "old");
  EXPECT_EQ(Read(store.Current(), "S", "B"), "(none)");
  EXPECT_EQ(Contents(), "[S]\nA=old\n");
  // What the owner built on the dropped view must be built again.
  EXPECT_NE(store.Current().Origin(), before);

  store.RetryNowForTest();
  EXPECT_TRUE(PumpUntilForTesting([&] { return store.writable(); }));
  const std::uint64_t after = *store.Submit({C{"S", "C", "3"}});
  EXPECT_TRUE(store.WaitWritten());
  store.WhenWritten(after, [&](bool ok) { told.push_back("C " + std::to_string(ok)); });
  EXPECT_EQ(told.back(), "C 1");
  EXPECT_EQ(Contents(), "[S]\nA=old\nC=3\n");
}

// A wait for the disk runs nothing of what falls due meanwhile: other
// callers' callbacks and the failure callback come from the owner's loop
// afterwards, in their order, so that the waiting caller's stack holds
// still.
TEST_F(ProfileStoreTest, WaitWrittenRunsNoCallback) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed" : "written");
    Put("[S]\n");
    ProfileStore store(path_);
    std::vector<std::string> told;
    store.OnFailure([&](const std::string&, const std::vector<ProfileChange>&) { told.push_back("failure"); });
    store.HoldWritesForTest(true);
    if (fail) file_internal::FailNextReplaceForTest();
    const std::uint64_t first = *store.Submit({C{"S", "A", "1"}});
    store.WhenWritten(first, [&](bool ok) { told.push_back("first " + std::to_string(ok)); });
    const std::uint64_t second = *store.Submit({C{"S", "B", "2"}});
    store.WhenWritten(second, [&](bool ok) { told.push_back("second " + std::to_string(ok)); });
    store.HoldWritesForTest(false);
    EXPECT_EQ(store.WaitWritten(), !fail);
    EXPECT_TRUE(told.empty()) << told.front();
    // Asked for now, a settled change set's callback queues behind them.
    store.WhenWritten(first, [&](bool ok) { told.push_back("late " + std::to_string(ok)); });
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(PumpUntilForTesting([&] { return told.size() >= 3; }));
    SettleForTesting();
    const std::vector<std::string> want =
        fail ? std::vector<std::string>{"failure", "first 0", "second 0", "late 0"}
             : std::vector<std::string>{"first 1", "second 1", "late 1"};
    EXPECT_EQ(told, want);
    store.RetryNowForTest();
    EXPECT_TRUE(PumpUntilForTesting([&] { return store.writable(); }));
  }
}

// While its file cannot be written the store refuses every change at once
// and calls nobody for it; the writer tries the file again (rewriting it
// as it stands), and once that works the store takes changes again.
TEST_F(ProfileStoreTest, AFailingFileRefusesChangesUntilARewriteWorks) {
  Put("[S]\nA=old\n");
  ProfileStore store(path_);
  int failures = 0, recoveries = 0;
  store.OnFailure([&](const std::string&, const std::vector<ProfileChange>&) { ++failures; });
  store.OnRecovered([&] { ++recoveries; });
  file_internal::FailNextReplaceForTest();
  std::vector<bool> told;
  store.WhenWritten(*store.Submit({C{"S", "A", "new"}}), [&](bool ok) { told.push_back(ok); });
  EXPECT_TRUE(PumpUntilForTesting([&] { return !told.empty(); }));
  EXPECT_EQ(told, std::vector<bool>{false});
  EXPECT_FALSE(store.writable());
  const std::uint64_t last = store.LastSubmitted();
  for (int n = 0; n < 5; ++n) EXPECT_FALSE(store.Submit({C{"S", "B", std::to_string(n)}}).has_value());
  EXPECT_EQ(store.LastSubmitted(), last);
  EXPECT_EQ(Read(store.Current(), "S", "B"), "(none)");
  EXPECT_TRUE(store.Submit({}).has_value()) << "nothing to change is no change refused";

  // A try that fails again changes nothing and tells nobody.
  const std::uint64_t rewrites = file_internal::ReplacesForTest();
  file_internal::FailNextReplaceForTest();
  store.RetryNowForTest();
  EXPECT_TRUE(PumpUntilForTesting([&] { return file_internal::ReplacesForTest() > rewrites; }));
  SettleForTesting();
  EXPECT_FALSE(store.writable());
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(recoveries, 0);

  store.RetryNowForTest();
  EXPECT_TRUE(PumpUntilForTesting([&] { return store.writable(); }));
  SettleForTesting();
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(Contents(), "[S]\nA=old\n") << "rewritten as it stood";
  ASSERT_TRUE(store.Submit({C{"S", "B", "taken"}}).has_value());
  EXPECT_TRUE(store.WaitWritten());
  EXPECT_EQ(Contents(), "[S]\nA=old\nB=taken\n");
}

// A group's change sets stay with the owner until the group ends and then
// land in one rewrite; a wait within the group hands them over rather than
// waiting for ever.
TEST_F(ProfileStoreTest, AGroupLandsInOneRewrite) {
  Put("[S]\n");
  ProfileStore store(path_);
  const std::uint64_t rewrites = file_internal::ReplacesForTest();
  store.BeginGroup();
  store.BeginGroup();
  ASSERT_TRUE(store.Submit({C{"S", "A", "1"}}).has_value());
  store.EndGroup();
  ASSERT_TRUE(store.Submit({C{"S", "B", "2"}}).has_value());
  EXPECT_EQ(Read(store.Current(), "S", "B"), "2");
  SettleForTesting();
  EXPECT_EQ(Contents(), "[S]\n") << "held back until the outer group ends";
  store.EndGroup();
  EXPECT_TRUE(store.WaitWritten());
  EXPECT_EQ(Contents(), "[S]\nA=1\nB=2\n");
  EXPECT_EQ(file_internal::ReplacesForTest() - rewrites, 1u);

  store.BeginGroup();
  ASSERT_TRUE(store.Submit({C{"S", "C", "3"}}).has_value());
  EXPECT_TRUE(store.WaitWritten());
  store.EndGroup();
  EXPECT_EQ(FileRead("S", "C"), "3");
}

// The owner's own writes keep the origin of its view (what it derived from
// the view stays true); another program's write changes it.
TEST_F(ProfileStoreTest, OriginStaysThroughOwnWritesAndMovesWithOthers) {
  Put("[S]\nA=1\n");
  Age();
  ProfileStore store(path_);
  const ProfileOrigin start = store.Current().Origin();
  ASSERT_TRUE(store.Submit({C{"S", "B", "2"}}).has_value());
  EXPECT_EQ(store.Current().Origin(), start);
  ASSERT_TRUE(store.WaitWritten());
  EXPECT_EQ(store.Current().Origin(), start);
  ASSERT_TRUE(store.Submit({C{"S", "C", "3"}}).has_value());
  ASSERT_TRUE(store.WaitWritten());
  EXPECT_EQ(store.Current().Origin(), start);
  EXPECT_EQ(Read(store.Current(), "S", "C"), "3");

  ASSERT_TRUE(WritePrivateProfileChanges({C{"S", "D", "4"}}, path_.c_str()));
  Age();
  const ProfileOrigin other = store.Current().Origin();
  EXPECT_NE(other, start);
  ASSERT_TRUE(store.Submit({C{"S", "E", "5"}}).has_value());
  ASSERT_TRUE(store.WaitWritten());
  EXPECT_EQ(store.Current().Origin(), other);
  EXPECT_EQ(Contents(), "[S]\nA=1\nB=2\nC=3\nD=4\nE=5\n");
}

// Readers of this process take the store's own writes from the version
// the writer hands them (its last parse with its change sets on top), also
// across other programs' writes and the writer's fresh parses; what they
// read is what the file holds.
TEST_F(ProfileStoreTest, ReadersTakeOwnWritesAsTheFileHoldsThem) {
  Put("[S]\nA=0\n");
  Age();
  ProfileStore store(path_);
  EXPECT_EQ(Read(store.Current(), "S", "A"), "0");
  for (int n = 1; n <= static_cast<int>(ProfileStore::kFoldAfter) * 2 + 5; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(store.Submit({C{"S", "A", std::to_string(n)}, C{"S", "K" + std::to_string(n), "v"}}).has_value());
    ASSERT_TRUE(store.WaitWritten());
    EXPECT_EQ(FileRead("S", "A"), std::to_string(n));
    EXPECT_EQ(FileRead("S", ("K" + std::to_string(n)).c_str()), "v");
    if (n % 10 == 0) {
      // Another program's write, which the owner reads (and so parses).
      ASSERT_TRUE(WritePrivateProfileChanges({C{"T", "N", std::to_string(n)}}, path_.c_str()));
      Age();
      EXPECT_EQ(Read(store.Current(), "T", "N"), std::to_string(n));
    }
    const ProfileText seen = ProfileText::OfFile(path_.c_str());
    ASSERT_EQ(seen.text(), Contents());
    char keys[4096];
    const std::uint32_t listed = seen.GetString("S", nullptr, "", keys, sizeof keys);
    char fresh[4096];
    ASSERT_EQ(ProfileText(Contents()).GetString("S", nullptr, "", fresh, sizeof fresh), listed);
    EXPECT_EQ(std::string(keys, listed), std::string(fresh, listed));
  }
  EXPECT_EQ(Read(store.Current(), "T", "N"), "60");
}

// Readers of this process look at the file while the writer replaces it:
// just before the rename they find the version still at the name, after it
// the new one, through the writer's fresh parses too; none of them parses
// the file (at 100,000 accounts a parse holds the reader for a second),
// and the version the rename replaced is let go.
TEST_F(ProfileStoreTest, ReadsAroundTheWritersRenameParseNothing) {
  Put("[S]\nA=0\n");
  Age();
  ProfileStore store(path_);
  const ProfileOrigin start = store.Current().Origin();
  const std::uint64_t parses = profile_internal::FileParsesForTest();
  for (int n = 1; n <= static_cast<int>(ProfileStore::kFoldAfter) + 3; ++n) {
    SCOPED_TRACE(n);
    file_internal::FileStamp atName;
    std::string before;
    ProfileOrigin beforeOrigin;
    file_internal::BeforeNextRenameForTest([&] {
      atName = file_internal::StampOf(path_);
      const ProfileText text = ProfileText::OfFile(path_.c_str());
      before = Read(text, "S", "A");
      beforeOrigin = text.Origin();
    });
    ASSERT_TRUE(store.Submit({C{"S", "A", std::to_string(n)}}).has_value());
    ASSERT_TRUE(store.WaitWritten());
    EXPECT_EQ(before, std::to_string(n - 1));
    EXPECT_EQ(beforeOrigin, start);
    const ProfileText after = ProfileText::OfFile(path_.c_str());
    EXPECT_EQ(Read(after, "S", "A"), std::to_string(n));
    EXPECT_EQ(after.Origin(), start);
    EXPECT_EQ(Read(store.Current(), "S", "A"), std::to_string(n));
    EXPECT_EQ(profile_internal::KeptVersion(path_, atName).image, nullptr);
  }
  EXPECT_EQ(profile_internal::FileParsesForTest(), parses);
}

// The writer's fresh parse takes the place of a version that readers on
// the owner's thread may hold at that moment: the writer frees the old one
// itself (freeing the parse of a large file takes tens of milliseconds),
// after a while or when the store goes.
TEST_F(ProfileStoreTest, TheWriterFreesTheVersionsItReplaced) {
  Put("[S]\nA=0\n");
  Age();
  std::weak_ptr<const profile_internal::ProfileImage> replaced;
  {
    ProfileStore store(path_);
    ASSERT_TRUE(store.Submit({C{"S", "A", "1"}}).has_value());
    ASSERT_TRUE(store.WaitWritten());
    replaced = profile_internal::CurrentVersion(path_).image;
    const void* const first = replaced.lock().get();
    ASSERT_NE(first, nullptr);
    // Each rewrite comes after the fold of the one before.
    int n = 2;
    for (; n <= 2 + static_cast<int>(ProfileStore::kFoldAfter) &&
           profile_internal::CurrentVersion(path_).image.get() == first;
         ++n) {
      ASSERT_TRUE(store.Submit({C{"S", "A", std::to_string(n)}}).has_value());
      ASSERT_TRUE(store.WaitWritten());
    }
    ASSERT_NE(profile_internal::CurrentVersion(path_).image.get(), first) << "no fold";
    EXPECT_EQ(Read(store.Current(), "S", "A"), std::to_string(n - 1));
    EXPECT_FALSE(replaced.expired());
  }
  EXPECT_TRUE(replaced.expired());
}

TEST_F(ProfileStoreTest, RefusedChangesQueueNothing) {
  Put("[S]\nA=1\n");
  ProfileStore store(path_);
  EXPECT_FALSE(store.Submit({C{"S", "A", "2"}, C{"S", "B", "x\ny"}}).has_value());
  EXPECT_FALSE(store.Submit({C{"a]b", "K", "V"}}).has_value());
  EXPECT_EQ(store.LastSubmitted(), 0u);
  EXPECT_EQ(Read(store.Current(), "S", "A"), "1");
  EXPECT_TRUE(store.WaitWritten());
  EXPECT_EQ(Contents(), "[S]\nA=1\n");
}

// A store that goes writes what was queued first; the file it rewrites
// ends owner-only, whatever mode it had.
TEST_F(ProfileStoreTest, StopWritesWhatWasQueuedAndLeavesTheFileOwnerOnly) {
  Put("[S]\nPassword=secret\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  {
    ProfileStore store(path_);
    for (int n = 0; n < 20; ++n) {
      ASSERT_TRUE(store.Submit({C{"S", "K" + std::to_string(n), std::to_string(n)}}).has_value());
    }
  }
  for (int n = 0; n < 20; ++n) EXPECT_EQ(FileRead("S", ("K" + std::to_string(n)).c_str()), std::to_string(n));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A store over a file that is not there yet makes it.
TEST_F(ProfileStoreTest, MakesAMissingFile) {
  ProfileStore store(path_);
  EXPECT_EQ(Read(store.Current(), "S", "A"), "(none)");
  ASSERT_TRUE(store.Submit({C{"S", "A", "1"}}).has_value());
  EXPECT_EQ(Read(store.Current(), "S", "A"), "1");
  EXPECT_TRUE(store.WaitWritten());
  EXPECT_EQ(Contents(), "[S]\nA=1\n");
}

}  // namespace
}  // namespace plat
