#include "server/session/ftp_quota.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/test_folder.h"
#include "platform/window.h"
#include "server/session/account_test_store.h"
#include "server/session/session_timers_test_support.h"

namespace {

class QuotaTest : public ::testing::Test {
 protected:
  // One quota account bound to a user of the store.
  void Bind(RFTPQuota& quota) { quota.Init("joe", 1, 7, "127.0.0.1"); }

  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(RTimer::kTickMs);
      plat::PumpMessagesForTesting();
    }
  }

  SessionTimersReset timers_;    // no leftover keeps the thread timer on another clock
  plat::ScopedFakeClock clock_;  // before any timer: the thread timer runs on it
  AccountTestStore store_;
};

TEST_F(QuotaTest, WithoutQuotaEverythingPassesAndNothingIsAsked) {
  for (bool quotaOn : {false, true}) {
    store_ = AccountTestStore();
    store_.quotaOn = quotaOn;
    RFTPQuota quota(store_.Asker());
    // Unbound, or bound to a user without quota (the store refuses 31,
    // as it does while security is off).
    if (quotaOn) {
      quota.Init("joe", 1, 7, "127.0.0.1");
      store_.quotaOn = false;
      quota.Init("joe", 1, 7, "127.0.0.1");
    }
    EXPECT_FALSE(quota.enabled());
    store_.asked.clear();
    EXPECT_TRUE(quota.Book(-1'000'000'000));
    quota.Undo();
    EXPECT_EQ(store_.Count(kSecQuotaChange), 0) << quotaOn;
  }
}

TEST_F(QuotaTest, ReserveIsBookedAheadAndWrittenBackAfterAMinute) {
  store_.quotaOn = true;
  store_.maximum = 10'000'000;
  RFTPQuota quota(store_.Asker());
  Bind(quota);
  ASSERT_TRUE(quota.enabled());

  // 100,000 bytes in blocks: the first books one step, the rest is absorbed.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(quota.Book(-10'000)) << i;
  EXPECT_EQ(store_.Count(kSecQuotaChange), 1);
  EXPECT_EQ(store_.used, 250'000);
  EXPECT_EQ(quota.reserve(), 150'000);
  EXPECT_EQ(quota.GetUsed(), 100'000);  // the session does not count its reserve

  Ticks(179);  // 60,000 ms are 180 ticks
  EXPECT_EQ(store_.used, 250'000);
  Ticks(1);
  EXPECT_EQ(store_.used, 100'000);
  EXPECT_EQ(quota.reserve(), 0);
  Ticks(400);  // one shot
  EXPECT_EQ(store_.used, 100'000);
}

TEST_F(QuotaTest, StepHalvesWhileTheStoreRefusesUntilEvenTheBlockIsRefused) {
  store_.quotaOn = true;
  store_.maximum = 100'000;
  RFTPQuota quota(store_.Asker());
  Bind(quota);
  struct Row {
    bool accepted;
    std::int64_t used;  // in the store afterwards
    std::int64_t step;
  };
  const Row rows[] = {
      {true, 32'768, 125'000},   // 250,000 refused, only the block
      {true, 65'536, 62'500},    // 125,000 refused
      {true, 98'304, 31'250},    // 62,500 refused
      {false, 98'304, 15'625},   // the block itself no longer fits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.used);
    EXPECT_EQ(quota.Book(-32'768), row.accepted);
    EXPECT_EQ(store_.used, row.used);
    EXPECT_EQ(quota.step(), row.step);
    EXPECT_EQ(quota.reserve(), 0);
  }
  quota.Undo();  // the refused booking left nothing to undo
  EXPECT_EQ(store_.used, 98'304);
}

// A refusal tells whether the quota was short or the store could not save
// a booking the quota had room for.
TEST_F(QuotaTest, ARefusalTellsAStoreThatCannotSave) {
  struct Row {
    const char* name;
    std::int64_t used;  // in the store before the booking
    bool storeSaves;
    bool accepted;
    bool unsaved;
  };
  const Row rows[] = {
      {"room, saved", 0, true, true, false},
      {"room, not saved", 0, false, false, true},
      {"no room, saved", 90'000, true, false, false},
      {"no room, not saved", 90'000, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    store_ = AccountTestStore();
    store_.quotaOn = true;
    store_.maximum = 100'000;
    store_.used = row.used;
    store_.refuseBookings = !row.storeSaves;
    RFTPQuota quota(store_.Asker());
    Bind(quota);
    EXPECT_EQ(quota.Book(-32'768), row.accepted);
    EXPECT_EQ(quota.unsaved(), row.unsaved);
    EXPECT_EQ(store_.used, row.used + (row.accepted ? 32'768 : 0));
    store_.refuseBookings = false;
    EXPECT_TRUE(quota.Book(0));
    EXPECT_FALSE(quota.unsaved()) << "told once, for the booking it refused";
  }
}

TEST_F(QuotaTest, FreedBytesGrowTheReserveAndTheStepBack) {
  plat::TestFolder folder;
  ASSERT_FALSE(folder.path().empty());
  std::ofstream(folder.File("old.bin")) << std::string(40'000, 'x');

  store_.quotaOn = true;
  store_.maximum = 100'000;
  store_.used = 90'000;
  RFTPQuota quota(store_.Asker());
  Bind(quota);
  ASSERT_FALSE(quota.Book(-20'000));  // one refusal halves the step
  EXPECT_EQ(quota.step(), 125'000);

  quota.BookFile(folder.File("old.bin"));  // replacing it frees 40,000 bytes
  EXPECT_EQ(quota.reserve(), 40'000);
  EXPECT_EQ(quota.step(), 165'000);
  quota.BookFile(folder.File("missing.bin"));  // no size, nothing booked
  EXPECT_EQ(quota.reserve(), 40'000);

  quota.Undo();  // the replace failed: the 40,000 bytes are used again
  EXPECT_EQ(quota.reserve(), 0);
  ASSERT_TRUE(quota.Book(400'000));
  EXPECT_EQ(quota.step(), RFTPQuota::kMaxStep);

  // The reserve goes back at the next login and when the account ends.
  quota.Init("joe", 1, 7, "127.0.0.1");
  EXPECT_EQ(store_.used, 0);
  store_.maximum = 10'000'000;
  ASSERT_TRUE(quota.Book(-1'000));
  {
    RFTPQuota second(store_.Asker());
    second.Init("joe", 1, 8, "127.0.0.1");
    ASSERT_TRUE(second.Book(-1'000));
    EXPECT_EQ(store_.used, 2 * RFTPQuota::kMaxStep);
  }
  EXPECT_EQ(store_.used, RFTPQuota::kMaxStep + 1'000);
}

// An upload books its blocks, then gives its unused reserve back before
// its 226 (the store counts the reserve as used, the reply does not): each
// booking is a write of the store, a whole settings file. The give-back is
// a write only where a reserve is left, the one place where a crash after
// the reply would leave the store's figure above the reply's.
TEST_F(QuotaTest, AnUploadWritesTheStoreForEachStepAndOnceMoreForAReserveLeft) {
  struct Row {
    std::int64_t bytes;
    int writes;
  };
  const Row rows[] = {
      {100, 2},                          // a step booked, all but 100 bytes given back
      {RFTPQuota::kMaxStep, 1},          // the step used up: nothing to give back
      {RFTPQuota::kMaxStep * 2 + 1, 4},  // three steps, the rest of the third given back
      {0, 0},
  };
  constexpr std::int64_t kBlock = 0x8000;
  for (const Row& row : rows) {
    store_ = AccountTestStore();
    store_.quotaOn = true;
    store_.maximum = 10'000'000;
    RFTPQuota quota(store_.Asker());
    Bind(quota);
    store_.asked.clear();
    for (std::int64_t left = row.bytes; left > 0; left -= kBlock) ASSERT_TRUE(quota.Book(-std::min(left, kBlock)));
    quota.WriteBack();  // as the upload's end does, before its reply
    int writes = 0;
    for (const auto& question : store_.asked) writes += question.type == kSecQuotaChange && question.text != "0";
    EXPECT_EQ(writes, row.writes) << row.bytes;
    EXPECT_EQ(store_.used, row.bytes) << "what a crash right after the reply leaves";
    EXPECT_EQ(quota.GetUsed(), row.bytes);
  }
}

TEST_F(QuotaTest, UnreadableAnswersCountAsZero) {
  struct Row {
    const char* answer;
    std::int64_t value;
  };
  const Row rows[] = {{"12345", 12345}, {"  77 bytes", 77}, {"", 0}, {"lots", 0}, {"99999999999999999999", 0}};
  for (const Row& row : rows) {
    RFTPQuota quota([&](RSecRequestStr& request) {
      SetRequestText(request, row.answer);
      request.Result = 1;
    });
    EXPECT_EQ(quota.GetMax(), row.value) << row.answer;
  }
  RFTPQuota refused([](RSecRequestStr&) {});
  EXPECT_EQ(refused.GetMax(), 0);
  EXPECT_EQ(refused.GetUsed(), 0);
}

}  // namespace
