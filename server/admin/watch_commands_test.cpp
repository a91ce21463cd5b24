/*
 * Sends GETDOMAINLOG and GETUSERSPYLOG through an administrator session's ProcessCommand and
 * checks the reply, the session's lists of screens and spies, and the notifications caught in
 * output_.pushes. The screen tests write lines to the hub's fan-out, poll, and then run Update,
 * which pushes the lines a poll has released. Two clocks have to be moved by hand: now_ for the
 * requests and the argument of Update for pushes and expiry. The spy tests need no Update, because
 * the pushes come while the command or the broadcast runs.
 */
#include "server/admin/watch_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/admin_test_support.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

const Lines kScreenOk = {"200 Virtual log screen OK"};

// Domain 4 is 10.0.0.1:21, domain 1 0.0.0.0:21.
class WatchCommandsTest : public AdminTest {
 protected:
  // The same request opens the screen at the first call and polls it at the later ones, so a test
  // tells the two apart only by the calls before it.
  Lines Poll(RManagerClient& client, Lines keys) {
    Lines request = {"GETDOMAINLOG", "IP=10.0.0.1", "PortNo=21"};
    request.insert(request.end(), keys.begin(), keys.end());
    return client.ProcessCommand(request);
  }
  // What the next update pushes, the Status pushes aside.
  std::vector<Lines> Pushed(RManagerClient& client, std::int64_t now) {
    // Whatever was pushed before this call is dropped, so the result belongs to this one update.
    output_.pushes.clear();
    client.Update(now);
    std::vector<Lines> out;
    for (const Lines& p : output_.pushes) {
      if (p.at(0) != "900-Type=Status") out.push_back(p);
    }
    return out;
  }
  static std::size_t CountOf(const Lines& notification, const std::string& prefix) {
    std::size_t n = 0;
    // Comparing from position 4 skips both "900-" and "900 ", so the last line of a notification,
    // which has the space, is counted too.
    for (const std::string& l : notification) n += l.compare(4, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }
};

TEST_F(WatchCommandsTest, ScreenRequestsAreCheckedInOrder) {
  const std::string local = LocalPortKey();
  struct Case {
    RAdminCaller caller;
    Lines keys;
    const char* reply;
  };
  // Several rows break two rules at once to show which check comes first. The Group caller of
  // domain 1 asks for an unknown address and gets 505, not 550; the Domain caller of domain 1 asks
  // for the local domain and gets 500, not 550. The ReadOnly row at the end has domain 1 as its
  // own and still opens the screen of domain 4.
  const Case cases[] = {
      {Caller(L::System), {"PortNo=21"}, "501 Syntax error in command or parameters"},
      {Caller(L::System), {"IP=10.0.0.1"}, "501 Syntax error in command or parameters"},
      {Caller(L::System), {"IP=10.0.0.1", "PortNo=x"}, "501 Syntax error in command or parameters"},
      {Caller(L::System), {"IP=10.0.0.2", "PortNo=21"}, "505 Domain not found"},
      {Caller(L::Group, 1), {"IP=10.0.0.2", "PortNo=21"}, "505 Domain not found"},
      {Caller(L::System), {"IP=127.0.0.1", local}, "500 Cannot change local loopback domain"},
      {Caller(L::ReadOnly), {"IP=127.0.0.1", local}, "500 Cannot change local loopback domain"},
      {Caller(L::Domain, 1), {"IP=127.0.0.1", local}, "500 Cannot change local loopback domain"},
      {Caller(L::Domain, 1), {"IP=10.0.0.1", "PortNo=21"}, "550 Access denied"},
      {Caller(L::Group, 4), {"IP=10.0.0.1", "PortNo=21"}, "550 Access denied"},
      {Caller(L::Domain, 4), {"IP=10.0.0.1", "PortNo=21"}, "200 Virtual log screen OK"},
      {Caller(L::ReadOnly, 1), {"IP=10.0.0.1", "PortNo=21"}, "200 Virtual log screen OK"},
  };
  for (const Case& c : cases) {
    Lines request = {"GETDOMAINLOG"};
    request.insert(request.end(), c.keys.begin(), c.keys.end());
    SCOPED_TRACE(request.back() + " at level " + std::to_string(static_cast<int>(c.caller.level)));
    RManagerClient& client = Client(c.caller);
    EXPECT_EQ(client.ProcessCommand(request), Lines{c.reply});
    // c.reply is compared with a std::string, so the text counts and not the pointer. Only the
    // rows that expect the 200 reply expect a screen.
    EXPECT_EQ(client.screens().size(), c.reply == kScreenOk[0] ? 1u : 0u) << "a refused request makes no screen";
  }
}

TEST_F(WatchCommandsTest, BlockSizeIsFixedWhenTheScreenIsMade) {
  struct Case {
    std::int32_t ownDomain;
    Lines keys;
    std::int32_t blockSize;
  };
  // Without the key a caller of domain 1 gets 50 and one of domain 0 gets 256, but 501 from domain
  // 0 gives 50. The rows with 1 and 500 are the two ends of the accepted range.
  const Case cases[] = {
      {1, {}, 50},  {0, {}, 256}, {1, {"BlockSize=0"}, 50}, {1, {"BlockSize=-5"}, 50},
      {0, {"BlockSize=501"}, 50}, {1, {"BlockSize=500"}, 500}, {1, {"BlockSize=1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.empty() ? "none" : c.keys[0]);
    RManagerClient& client = Client(Caller(L::System, c.ownDomain));
    ASSERT_EQ(Poll(client, c.keys), kScreenOk);
    ASSERT_EQ(client.screens().size(), 1u);
    EXPECT_EQ(client.screens().Find(4)->blockSize, c.blockSize);
    // 7 would be a valid size for a new screen; here the screen exists already, so its size has to
    // stay as it was.
    ASSERT_EQ(Poll(client, {"BlockSize=7", "ID=0"}), kScreenOk);
    EXPECT_EQ(client.screens().size(), 1u) << "one screen per domain";
    EXPECT_EQ(client.screens().Find(4)->blockSize, c.blockSize);
  }
}

TEST_F(WatchCommandsTest, ScreenIsSeededFromTheHubAndPushesBlocks) {
  for (int i = 1; i <= 600; ++i) hub_->fanout().AddLogLine(("four " + std::to_string(i)).c_str(), 4);
  // This is the newest line in the hub but belongs to domain 1. It must not appear on the screen
  // of domain 4, whose last block therefore ends with "four 600".
  hub_->fanout().AddLogLine("one", 1);
  RManagerClient& client = Client(Caller(L::System, 1));
  ASSERT_EQ(Poll(client, {"BlockSize=500", "ID=3"}), kScreenOk);

  std::vector<Lines> pushed = Pushed(client, kNow);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0][1], "900-ID=3");
  EXPECT_EQ(CountOf(pushed[0], "Line="), 500u);
  EXPECT_EQ(pushed[0][2], "900-Line=four 90") << "of 600 lines the newest 511 wait";
  // Reset and Restart follow the lines, so this notification has 2 + 500 + 2 = 504 lines and its
  // last two are checked from the end.
  EXPECT_EQ(pushed[0].end()[-2], "900-Reset=1");
  EXPECT_EQ(pushed[0].back(), "900 Restart=1");
  EXPECT_TRUE(Pushed(client, kNow + 2).empty()) << "the block is used up until the next poll";

  // A poll releases the rest; an ID of 0 keeps the screen's number.
  ASSERT_EQ(Poll(client, {"ID=0"}), kScreenOk);
  pushed = Pushed(client, kNow + 4);
  ASSERT_EQ(pushed.size(), 1u);
  // These are the 11 lines left over, 511 - 500. No Reset or Restart follows them, so the last
  // Line itself carries the space that ends the notification.
  EXPECT_EQ(pushed[0], (Lines{"900-Type=DomainLog", "900-ID=3", "900-Line=four 590", "900-Line=four 591",
                              "900-Line=four 592", "900-Line=four 593", "900-Line=four 594", "900-Line=four 595",
                              "900-Line=four 596", "900-Line=four 597", "900-Line=four 598", "900-Line=four 599",
                              "900 Line=four 600"}));

  // A new line goes out at once; a new ID is carried from then on.
  ASSERT_EQ(Poll(client, {"ID=7"}), kScreenOk);
  hub_->fanout().AddLogLine("four new", 4);
  EXPECT_EQ(Pushed(client, kNow + 6), (std::vector<Lines>{{"900-Type=DomainLog", "900-ID=7", "900 Line=four new"}}));

  // Restart drops what waits and seeds again, so lines may come twice.
  hub_->fanout().AddLogLine("four waiting", 4);
  ASSERT_EQ(Poll(client, {"Restart=1"}), kScreenOk);
  pushed = Pushed(client, kNow + 8);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].back(), "900 Restart=1");
  // Domain 4 has logged 600 + 2 lines by now, so the newest 511 begin at 602 - 511 + 1 = 92. "four
  // new" is among them although it was pushed before.
  EXPECT_EQ(pushed[0][2], "900-Line=four 92") << "the newest 511 again";
}

TEST_F(WatchCommandsTest, AScreenWhoseLeaseRanOutIsNoticedThenFreed) {
  RManagerClient& client = Client(Caller(L::ReadOnly, 1));
  hub_->fanout().AddLogLine("four", 4);
  ASSERT_EQ(Poll(client, {"ID=9"}), kScreenOk);
  const std::int64_t deadline = kNow + RLogScreens::kLeaseSeconds;
  // This push uses up the seeded line, so that the steps below see nothing but the expiry notice.
  ASSERT_EQ(Pushed(client, kNow).size(), 1u);

  // Polls without a renewal keep the deadline; Reset with any value but
  // "1" is no renewal.
  now_ = kNow + 300;
  for (const char* reset : {"Reset=true", "Reset=0", "Reset=01", "Restart=yes"}) {
    ASSERT_EQ(Poll(client, {reset}), kScreenOk);
  }
  // Had one of these polls renewed the lease, the expiry would be kNow + 300 + 600 instead of kNow
  // + 600.
  EXPECT_EQ(client.screens().Find(4)->expiry, deadline);

  struct Step {
    std::int64_t after;  // seconds past the deadline
    bool notice;
    std::size_t screens;
  };
  // The steps run in rising time on one screen and build on each other. At the deadline itself
  // nothing happens, 16 s later the notice goes out, and at 32 s it is not repeated. The screen is
  // still there at 120 s and gone at 137 s, which brackets the moment of removal without fixing
  // the exact second.
  const Step steps[] = {
      {0, false, 1}, {16, true, 1}, {32, false, 1}, {120, false, 1}, {137, false, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.after);
    const std::vector<Lines> pushed = Pushed(client, deadline + s.after);
    EXPECT_EQ(pushed.size(), s.notice ? 1u : 0u);
    // EXPECT_EQ does not stop the test, so the empty check keeps pushed[0] from being read when
    // the notice did not come.
    if (s.notice && !pushed.empty()) {
      EXPECT_EQ(pushed[0], (Lines{"900-Type=DomainLog", "900-ID=9", "900 Reset=1"}));
    }
    EXPECT_EQ(client.screens().size(), s.screens);
  }

  // The next request makes and seeds a new screen.
  now_ = deadline + 200;
  ASSERT_EQ(Poll(client, {}), kScreenOk);
  EXPECT_EQ(client.screens().Find(4)->expiry, now_ + RLogScreens::kLeaseSeconds);
  // The freed screen had number 9. The new one starts at 0, so nothing was carried over.
  EXPECT_EQ(client.screens().Find(4)->screenId, 0);
}

TEST_F(WatchCommandsTest, ResetRenewsTheLease) {
  RManagerClient& client = Client(Caller(L::System));
  ASSERT_EQ(Poll(client, {}), kScreenOk);
  const std::int64_t deadline = kNow + RLogScreens::kLeaseSeconds;
  ASSERT_TRUE(Pushed(client, deadline + 16).size() == 1u) << "the expiry notice";
  // 100 s past the deadline lies after the notice but before the removal, so Reset still finds the
  // old screen and can revive it.
  now_ = deadline + 100;
  ASSERT_EQ(Poll(client, {"Reset=1"}), kScreenOk);
  EXPECT_EQ(client.screens().Find(4)->expiry, now_ + RLogScreens::kLeaseSeconds);
  EXPECT_FALSE(client.screens().Find(4)->expiryNoticeSent);
  // Without the renewal the screen would be gone by now. The new lease runs until deadline + 700.
  EXPECT_TRUE(Pushed(client, deadline + 200).empty());
  EXPECT_EQ(client.screens().size(), 1u);
}

// ---- GETUSERSPYLOG

class SpyTest : public WatchCommandsTest {
 protected:
  // The base SetUp has to run first, since hub_ and server_ are used right after it. The group
  // names differ only in case, "Staff" and "STAFF", so the Group administrator reaches bob's
  // session 7 only if case is ignored. Session 8 is in domain 4, and session 9 is in domain 1 but
  // has no user name.
  void SetUp() override {
    WatchCommandsTest::SetUp();
    RUserSettings admin = User("admin");
    admin.Group = {"Staff"};
    ASSERT_TRUE(hub_->SaveUser(admin, "", 1));
    RUserSettings bob = User("bob");
    bob.Group = {"STAFF"};
    ASSERT_TRUE(hub_->SaveUser(bob, "bob", 1));
    FakeSession& s = server_.AddSession(7, 1, "bob");
    s.spyLines = {"C|LIST", "R|226 ok"};
    XferStruc t;
    // The '|' in the path would look like a field separator in the File line; the pushed text is
    // expected to have '!' in its place.
    t.path = "C:\\a|b";
    t.bytes = 10;
    t.duration = 6;
    s.transfers = {t};
    server_.AddSession(8, 4, "carl");
    server_.AddSession(9, 1, "");
  }
};

TEST_F(SpyTest, RefusalsChangeNothing) {
  struct Case {
    RAdminCaller caller;
    Lines keys;
    const char* reply;
  };
  // A missing number, one that cannot be read, and 0 are syntax errors, while -7 is read as a
  // number that no session has. The Group rows fail for different reasons: the wrong domain, a
  // session without a user name, and an administrator name for which SetUp stores no account.
  const Case cases[] = {
      {Caller(L::System), {}, "501 Syntax error in command or parameters"},
      {Caller(L::System), {"User=abc"}, "501 Syntax error in command or parameters"},
      {Caller(L::System), {"User=0", "ID=3"}, "501 Syntax error in command or parameters"},
      {Caller(L::System), {"User=5"}, "505 User not found"},
      {Caller(L::System), {"User=-7"}, "505 User not found"},
      {Caller(L::Domain, 4), {"User=7"}, "550 Access denied"},
      {Caller(L::Group, 4, "admin"), {"User=7"}, "550 Access denied"},
      {Caller(L::Group, 1, "admin"), {"User=9"}, "550 Access denied"},
      {Caller(L::Group, 1, "nobody"), {"User=7"}, "550 Access denied"},
  };
  for (const Case& c : cases) {
    Lines request = {"GETUSERSPYLOG"};
    request.insert(request.end(), c.keys.begin(), c.keys.end());
    SCOPED_TRACE((c.keys.empty() ? "" : c.keys[0]) + " at level " + std::to_string(static_cast<int>(c.caller.level)));
    RManagerClient& client = Client(c.caller);
    output_.pushes.clear();
    EXPECT_EQ(client.ProcessCommand(request), Lines{c.reply});
    EXPECT_TRUE(client.spies().entries().empty());
    EXPECT_TRUE(output_.pushes.empty());
    // The calls are not cleared between the cases, so this also shows that no earlier refusal
    // switched spying on.
    EXPECT_TRUE(server_.calls.empty());
  }
}

TEST_F(SpyTest, WatchingPushesWhatTheSessionKeptAndEachLineOnce) {
  // ReadOnly with own domain 4 may watch a session of domain 1, and "ADMIN" has to match the
  // account "admin" regardless of case.
  for (const RAdminCaller& c : {Caller(L::System), Caller(L::ReadOnly, 4), Caller(L::Domain, 1),
                                Caller(L::Group, 1, "ADMIN")}) {
    SCOPED_TRACE(static_cast<int>(c.level));
    RManagerClient& client = Client(c);
    server_.calls.clear();
    output_.pushes.clear();
    EXPECT_EQ(client.ProcessCommand({"GETUSERSPYLOG", "User=7", "ID=3"}), Lines{"200 Spy user OK"});
    EXPECT_EQ(server_.calls, Lines{"SetSessionSpy 7 on"});
    // The kept lines come first and the transfers second, in separate notifications. File is
    // direction, bytes, duration and path, so 0|10|6 is a download of 10 bytes in 6 ms.
    EXPECT_EQ(output_.pushes,
              (std::vector<Lines>{{"900-Type=SpyLog", "900-ID=3", "900-User=7", "900-Line=C|LIST", "900 Line=R|226 ok"},
                                  {"900-Type=SpyLog", "900-ID=3", "900-User=7", "900 File=0|10|6|C:\\a!b"}}));
  }

  RManagerClient& client = Client(Caller(L::System));
  ASSERT_EQ(client.ProcessCommand({"GETUSERSPYLOG", "User=7", "ID=3"}), Lines{"200 Spy user OK"});
  ASSERT_EQ(client.ProcessCommand({"GETUSERSPYLOG", "User=7", "ID=4"}), Lines{"200 Spy user OK"});
  output_.pushes.clear();
  ASSERT_EQ(client.ProcessCommand({"GETUSERSPYLOG", "User=7"}), Lines{"200 Spy user OK"});
  EXPECT_EQ(output_.pushes.size(), 2u) << "the kept lines and transfers again";
  // Three requests for session 7 leave one entry. The second changed its number from 3 to 4, and
  // the third, which has no ID, kept the 4.
  EXPECT_EQ(client.spies().entries(), (std::vector<UserSpyStr>{{7, 4}}));

  output_.pushes.clear();
  // Because there is one entry and not three, the line comes out once, under the latest number.
  hub_->fanout().BroadcastSpyLog(7, {"C|PWD"});
  EXPECT_EQ(output_.pushes, (std::vector<Lines>{{"900-Type=SpyLog", "900-ID=4", "900-User=7", "900 Line=C|PWD"}}));

  // A session with nothing kept: no line notification, one bare transfer
  // notification.
  output_.pushes.clear();
  ASSERT_EQ(client.ProcessCommand({"GETUSERSPYLOG", "User=8", "ID=5"}), Lines{"200 Spy user OK"});
  EXPECT_EQ(output_.pushes, (std::vector<Lines>{{"900-Type=SpyLog", "900-ID=5", "900 User=8"}}));
}

}  // namespace
