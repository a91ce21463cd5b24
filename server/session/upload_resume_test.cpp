#include "server/session/upload_resume.h"

#include <gtest/gtest.h>

#include <string>

#include "common/net/timer.h"
#include "platform/fake_clock.h"
#include "platform/window.h"
#include "server/session/session_timers_test_support.h"

namespace {

const RUploadKey kJoe{1, "joe", "10.1.2.3", "c:\\ftp\\in\\big.iso", {}};

TEST(UploadResumeSetTest, OnlyTheUploaderMayResume) {
  RUploadResumeSet set;
  set.Insert(kJoe, 1000);
  struct Row {
    RUploadKey key;
    bool found;
  };
  const Row rows[] = {
      {kJoe, true},
      {{1, "JOE", "10.1.2.3", "c:\\ftp\\in\\big.iso", {}}, true},    // user names ignore letter case
      {{1, "ann", "10.1.2.3", "c:\\ftp\\in\\big.iso", {}}, false},   // another user, same address
      {{1, "joe", "10.200.0.9", "c:\\ftp\\in\\big.iso", {}}, false}, // same network, other address
      {{2, "joe", "10.1.2.3", "c:\\ftp\\in\\big.iso", {}}, false},   // another domain's joe
      {{1, "joe", "10.1.2.3", "c:\\ftp\\in\\BIG.iso", {}}, false},   // paths compare byte by byte
      {{1, "joe", "10.1.2.3", "c:\\ftp\\in\\big.is", {}}, false},
      // Another file at the path since, or the file changed since.
      {{1, "joe", "10.1.2.3", "c:\\ftp\\in\\big.iso", {{0, 1}, 0, 0}}, false},
      {{1, "joe", "10.1.2.3", "c:\\ftp\\in\\big.iso", {{1, 0}, 0, 0}}, false},
      {{1, "joe", "10.1.2.3", "c:\\ftp\\in\\big.iso", {{.handleSize = 8}, 0, 0}}, false},  // a later generation
      {{1, "joe", "10.1.2.3", "c:\\ftp\\in\\big.iso", {{}, 5, 0}}, false},
      {{1, "joe", "10.1.2.3", "c:\\ftp\\in\\big.iso", {{}, 0, 9}}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(set.Contains(row.key), row.found) << row.key.domainId << " " << row.key.user << " " << row.key.address
                                                << " " << row.key.path;
  }
}

TEST(UploadResumeSetTest, RecordsLiveTwelveHoursFromTheirFirstInsert) {
  RUploadResumeSet set;
  set.Insert(kJoe, 1000);
  set.Insert(kJoe, 5000);  // already present: the first time stays
  RUploadKey other = kJoe;
  other.path += "2";
  set.Insert(other, 2000);
  set.Purge(1000 + RUploadResumeSet::kKeepSeconds - 1);
  EXPECT_TRUE(set.Contains(kJoe));
  set.Purge(1000 + RUploadResumeSet::kKeepSeconds);
  EXPECT_FALSE(set.Contains(kJoe));
  EXPECT_TRUE(set.Contains(other));
  EXPECT_EQ(set.size(), 1u);
}

TEST(UploadResumeSetTest, FullSetDropsItsOldestRecord) {
  RUploadResumeSet set;
  RUploadKey key = kJoe;
  for (std::size_t i = 0; i <= RUploadResumeSet::kMaxRecords; ++i) {
    key.path = "c:\\f" + std::to_string(i);
    set.Insert(key, static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(set.size(), RUploadResumeSet::kMaxRecords);
  key.path = "c:\\f0";
  EXPECT_FALSE(set.Contains(key));
  key.path = "c:\\f1";
  EXPECT_TRUE(set.Contains(key));
  key.path = "c:\\f" + std::to_string(RUploadResumeSet::kMaxRecords);
  EXPECT_TRUE(set.Contains(key));
  // Eviction and purge keep each other's bookkeeping straight.
  set.Purge(RUploadResumeSet::kKeepSeconds + 5000);
  EXPECT_EQ(set.size(), RUploadResumeSet::kMaxRecords - 5000);
  set.Insert(kJoe, 0);
  EXPECT_TRUE(set.Contains(kJoe));
}

int stopChecks = 0;
void CountStopCheck() { ++stopChecks; }

TEST(UploadResumeSetTest, HousekeepingPurgesHourlyAndRunsTheStopCheck) {
  SessionTimersReset timers;    // no leftover keeps the thread timer on another clock
  plat::ScopedFakeClock clock;  // before any timer: the thread timer runs on it
  const auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(RTimer::kTickMs);
      plat::PumpMessagesForTesting();
    }
  };
  EXPECT_FALSE(CanResumeUpload(kJoe));
  RememberUpload(kJoe);  // nothing before the set exists
  StartUploadResumeSet();
  StartUploadResumeSet();  // once
  SetPendingStopCheck(CountStopCheck);
  stopChecks = 0;

  EXPECT_FALSE(CanResumeUpload(kJoe));
  RememberUpload(kJoe);
  EXPECT_TRUE(CanResumeUpload(kJoe));
  ticks(12);  // 4000 ms
  EXPECT_EQ(stopChecks, 1);
  EXPECT_TRUE(CanResumeUpload(kJoe));  // the first purge keeps it

  // Twelve hours later the record is due, but the next purge comes only
  // an hour after the first.
  clock.Advance(RUploadResumeSet::kKeepSeconds * 1000);
  ticks(12);
  EXPECT_TRUE(CanResumeUpload(kJoe));
  clock.Advance(3600 * 1000);
  for (int calls = 0; CanResumeUpload(kJoe) && calls < 901; ++calls) ticks(12);
  EXPECT_FALSE(CanResumeUpload(kJoe));
  EXPECT_GE(stopChecks, 900);

  SetPendingStopCheck(nullptr);
  ShutdownUploadResumeSet();
  EXPECT_EQ(UploadResumeSet(), nullptr);
  const int before = stopChecks;
  ticks(24);
  EXPECT_EQ(stopChecks, before);
}

}  // namespace
