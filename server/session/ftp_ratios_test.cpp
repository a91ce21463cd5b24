#include "server/session/ftp_ratios.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/test_folder.h"
#include "server/session/account_test_store.h"

namespace {

using Download = RFTPRatios::Download;

class RatioTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  // A file of size bytes; its host path.
  std::string File(std::int64_t size) {
    const std::string path = folder_.File("f" + std::to_string(size));
    std::ofstream(path) << std::string(static_cast<std::size_t>(size), 'x');
    return path;
  }

  void Bind(RFTPRatios& ratios) { ratios.Init("joe", 1, 7, "127.0.0.1"); }

  plat::TestFolder folder_;
  AccountTestStore store_;
};

TEST_F(RatioTest, DownloadChecksOfEachKind) {
  struct Row {
    const char* word;
    double stored;       // credit in the store before Init
    std::int64_t size;   // of the file asked for
    bool allowed;
    double creditAfter;  // GetCredit afterwards
    double storedAfter;  // the store's credit afterwards
  };
  const Row rows[] = {
      // Per session: the store is read once and never written.
      {"FilesPerSession", 0, 10, false, 0, 0},
      {"FilesPerSession", 0.99, 10, true, -0.01, 0.99},
      {"FilesPerSession", 0.98, 10, false, 0.98, 0.98},
      {"something else", 2, 10, true, 1, 2},  // unknown words count files per session
      {"BytesPerSession", 1000, 1001, true, -1, 1000},
      {"BytesPerSession", 1000, 1002, false, 1000, 1000},
      {"bytespersession", 0, 0, true, 0, 0},
      // Over all sessions: the store is charged at once.
      {"FilesOverall", 1, 10, true, 0, 0},
      {"FilesOverall", 0.99, 10, true, -0.01, -0.01},
      {"FilesOverall", 0.98, 10, false, 0.98, 0.98},
      {"BytesOverall", 500, 500, true, 0, 0},
      {"BytesOverall", 499.995, 500, true, -0.005, -0.005},
      {"BytesOverall", 499, 500, false, 499, 499},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.word) + " " + std::to_string(row.stored) + " " + std::to_string(row.size));
    store_ = AccountTestStore();
    store_.ratioWord = row.word;
    store_.credit = row.stored;
    RFTPRatios ratios(store_.Asker());
    Bind(ratios);
    ASSERT_TRUE(ratios.enabled());
    EXPECT_EQ(ratios.CheckDownload(File(row.size)), row.allowed ? Download::kAllowed : Download::kNoCredit);
    EXPECT_NEAR(ratios.GetCredit(), row.creditAfter, 1e-6);
    EXPECT_NEAR(store_.credit, row.storedAfter, 1e-6);
  }
}

TEST_F(RatioTest, UploadsEarnCreditAndFailedDownloadsGiveItBack) {
  struct Row {
    const char* word;
    const char* up;
    const char* down;
    std::int64_t uploaded;
    double earned;
    bool perSession;
  };
  const Row rows[] = {
      {"FilesPerSession", "1", "1", 5, 1, true},
      {"FilesPerSession", "2", "6", 1'000'000, 3, true},
      {"BytesPerSession", "1", "2", 700, 1400, true},
      {"FilesOverall", "1", "3", 9, 3, false},
      {"BytesOverall", "4", "1", 1000, 250, false},
      // Ratio numbers that are 0 or unreadable act as 1.
      {"BytesOverall", "0", "abc", 10, 10, false},
      {"BytesOverall", "-3", "0", 10, 10, false},
  };
  const std::string file = File(100);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.word) + " " + row.up + ":" + row.down);
    store_ = AccountTestStore();
    store_.ratioWord = row.word;
    store_.ratioUp = row.up;
    store_.ratioDown = row.down;
    RFTPRatios ratios(store_.Asker());
    Bind(ratios);
    ratios.CreditUpload(0);  // nothing uploaded, nothing earned
    ratios.CreditUpload(row.uploaded);
    EXPECT_NEAR(ratios.GetCredit(), row.earned, 1e-6);
    EXPECT_NEAR(store_.credit, row.perSession ? 0 : row.earned, 1e-6);

    const double before = ratios.GetCredit();
    if (ratios.CheckDownload(file) != Download::kAllowed) continue;
    EXPECT_LT(ratios.GetCredit(), before);
    ratios.UndoDownload();
    ratios.UndoDownload();  // a second call refunds nothing
    EXPECT_NEAR(ratios.GetCredit(), before, 1e-6);
  }
}

TEST_F(RatioTest, FilesPerSessionNeedsAnUploadFirst) {
  store_.ratioWord = "FilesPerSession";
  RFTPRatios ratios(store_.Asker());
  Bind(ratios);
  const std::string file = File(10);
  EXPECT_EQ(ratios.CheckDownload(file), Download::kNoCredit);
  ratios.CreditUpload(1);
  EXPECT_EQ(ratios.CheckDownload(file), Download::kAllowed);
  EXPECT_EQ(ratios.CheckDownload(file), Download::kNoCredit);
  EXPECT_EQ(store_.credit, 0);  // the session's credit stays its own
}

TEST_F(RatioTest, RatioFreeFilesAndUsersWithoutRatioPass) {
  store_.ratioWord = "BytesOverall";
  const std::string free = File(5000);
  store_.ratioFree.insert(free);
  RFTPRatios ratios(store_.Asker());
  Bind(ratios);
  EXPECT_EQ(ratios.CheckDownload(free), Download::kAllowed);
  ratios.UndoDownload();
  EXPECT_EQ(store_.credit, 0);
  EXPECT_EQ(ratios.CheckDownload(File(1)), Download::kNoCredit);
  EXPECT_EQ(ratios.CheckDownload(folder_.File("missing")), Download::kNoCredit);  // no size, no charge
  EXPECT_EQ(store_.credit, 0);

  // A new login without a ratio keeps nothing of the old one.
  store_.ratioWord.clear();
  Bind(ratios);
  EXPECT_FALSE(ratios.enabled());
  EXPECT_EQ(ratios.CheckDownload(File(1)), Download::kAllowed);
  EXPECT_EQ(ratios.GetCredit(), 0);
  EXPECT_EQ(ratios.GetUp(), 1u);
  EXPECT_EQ(ratios.GetDown(), 1u);
}

// While the store refuses bookings, a download over all sessions is not
// allowed on credit it cannot charge, and what the session earns or gives
// back is told as not booked; a session's own credit needs no store.
TEST_F(RatioTest, BookingsTheStoreRefusesAreToldAndChargeNothing) {
  const std::string file = File(100);
  for (const char* word : {"FilesOverall", "BytesOverall", "FilesPerSession", "BytesPerSession"}) {
    SCOPED_TRACE(word);
    store_ = AccountTestStore();
    store_.ratioWord = word;
    store_.credit = 1000;
    RFTPRatios ratios(store_.Asker());
    Bind(ratios);
    const bool overall = ratios.kind() == RFTPRatios::kFilesOverall || ratios.kind() == RFTPRatios::kBytesOverall;
    store_.refuseBookings = true;
    EXPECT_EQ(ratios.CheckDownload(file), overall ? Download::kNotBooked : Download::kAllowed);
    EXPECT_EQ(ratios.UndoDownload(), true) << "nothing charged, nothing to give back";
    EXPECT_EQ(ratios.CreditUpload(50), !overall);
    EXPECT_EQ(store_.credit, 1000);

    // Charged while the store took it, given back while it does not.
    store_.refuseBookings = false;
    ASSERT_EQ(ratios.CheckDownload(file), Download::kAllowed);
    store_.refuseBookings = true;
    EXPECT_EQ(ratios.UndoDownload(), !overall);
    EXPECT_TRUE(ratios.UndoDownload()) << "a second call has nothing to give back";
  }
}

}  // namespace
