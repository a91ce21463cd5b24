/*
 * Checks what the administrator is shown of a session, using a fake one. A FakeSession gets its
 * view fields set, FillClientInfo turns them into an RClientInfoStr, and the record is compared
 * field by field. The masking of passwords is tested on its own.
 */
#include "server/manager/session_queries.h"

#include <gtest/gtest.h>

#include "server/manager/fake_session.h"

namespace {

// The command word is matched by its first four letters, so "PASSWORDS" counts as PASS and shows
// as "PASS xxxxx", while "PAS" is too short and stays. SITE PSWD is masked for Anonymous too.
TEST(SessionQueries, PasswordsInTheLastCommandAreMasked) {
  struct Case {
    const char* command;
    const char* user;
    const char* shown;
  } cases[] = {
      {"pass secret", "bob", "pass xxxxx"},
      {"PASS secret", "anonymous", "PASS secret"},  // an anonymous address stays
      {"PASSWORDS", "bob", "PASS xxxxx"},
      {"site pswd old new", "bob", "site pswd xxxxx xxxxx"},
      {"SITE PSWD old new", "Anonymous", "SITE PSWD xxxxx xxxxx"},
      {"PAS", "bob", "PAS"},
      {"RETR pass.txt", "bob", "RETR pass.txt"},
      {"", "bob", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskLastCommand(c.command, c.user), c.shown) << c.command;
}

TEST(SessionQueries, DetailsOfAFreshSessionAreEmpty) {
  FakeSession s;
  s.view.SessionNumber = 12;
  s.view.UserName = "bob";  // typed, not logged in yet
  s.view.CurrentRealPath = "/srv";
  s.view.LastCommand = "PASS secret";
  s.view.ConnectTime = 1000;
  RClientInfoStr info;
  FillClientInfo(s, 1060, info);
  EXPECT_EQ(info.SessionNumber, 12u);
  EXPECT_EQ(info.UserName, "");
  EXPECT_EQ(info.CurrentDir, "");
  EXPECT_EQ(info.LastCommand, "PASS xxxxx");
  EXPECT_EQ(info.ConnectedSeconds, 60);
  // Nothing above sets an idle time; the 7 comes from the fake session itself.
  EXPECT_EQ(info.Idle, 7);
  EXPECT_EQ(info.State, 0);
  EXPECT_EQ(info.PercentDone, 0);
  EXPECT_FALSE(info.TLS);
}

TEST(SessionQueries, TransferFiguresFollowTheState) {
  struct Case {
    std::uint8_t state;
    std::int64_t size, moved;
    bool maintenance;
    int percent, shownState;
    std::int64_t down;
    bool fileShown;
  } cases[] = {
      {kXferDownload, 1000, 500, false, 45, 5, 200 + 64, true},  // 500 / (1000/100 + 1)
      {kXferDownload, 0, 0, false, 0, 5, 200 + 64, true},        // a 0-byte file
      {kXferUpload, 1000, 500, false, 0, 6, 200, true},
      {kXferListing, 1000, 500, false, 0, 7, 200, false},
      {kXferDownload, 1000, 500, true, 45, 4, 200 + 64, true},   // administration session
  };
  for (const Case& c : cases) {
    FakeSession s;
    s.view.TransferState = c.state;
    s.view.FileSize = c.size;
    s.view.TransferBytes = c.moved;
    s.view.BytesDownloaded = 200;
    // Added to the 200 bytes already counted while downloading, and left out for the upload and
    // the listing.
    s.view.BlockBytes = 64;
    s.view.Maintenance = c.maintenance;
    s.view.ClientSoftware = "lftp";
    s.view.TransferFile = "/srv/a";
    // Dividing plainly by 995 ms would give 264 * 1000 / 995 = 265; the expected 264 needs the
    // time counted as a full second.
    s.view.DownloadMs = 995;
    RClientInfoStr info;
    FillClientInfo(s, 0, info);
    const int row = c.state * 10 + c.maintenance;
    EXPECT_EQ(info.PercentDone, c.percent) << row;
    EXPECT_EQ(info.State, c.shownState) << row;
    EXPECT_EQ(info.BytesDownloaded, c.down) << row;
    EXPECT_EQ(info.TransferBytes, c.moved) << row;
    EXPECT_EQ(info.DownloadSpeed, static_cast<int>(c.down)) << row;  // bytes over one second
    EXPECT_EQ(info.TransferFile.empty(), !c.fileShown) << row;
    EXPECT_EQ(info.ClientSoftware, c.maintenance ? "Velto Administrator" : "lftp") << row;
  }
}

}  // namespace
