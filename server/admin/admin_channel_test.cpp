#include "server/admin/admin_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_store.h"
#include "platform/window.h"
#include "server/admin/admin_test_support.h"
#include "server/settings/account_roster.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

class AdminChannelTest : public AdminTest {
 protected:
  RAdminChannel& Open(RAdminCaller caller) {
    channel_.reset();
    sent_.clear();
    logged_.clear();
    channel_ = std::make_unique<RAdminChannel>(
        *hub_, server_, std::move(caller), "230 Switching to SYSTEM MAINTENANCE mode.",
        [this](const std::string& line) { sent_.push_back(line); },
        [this](const std::string& line) { logged_.push_back(line); },
        [this] { sent_.push_back("<closed>"); });
    return *channel_;
  }
  void TearDown() override {
    channel_.reset();
    AdminTest::TearDown();
  }
  Lines Take() { return std::exchange(sent_, {}); }

  Lines sent_;
  Lines logged_;
  std::unique_ptr<RAdminChannel> channel_;
};

TEST_F(AdminChannelTest, RequestsAreAnsweredAfterTheirLastLine) {
  RAdminChannel& channel = Open(Caller(L::System));
  EXPECT_EQ(Take(), (Lines{"230-Switching to SYSTEM MAINTENANCE mode.", "230 Version=1", "900-Type=Status",
                          "900 Server=Online"}))
      << "the first Status follows the entry";

  channel.OnLine("-SERVERCOMMAND");
  channel.OnLine("-Time=5");
  EXPECT_TRUE(sent_.empty());
  channel.OnLine(" Command=Offline");
  EXPECT_EQ(Take(), Lines{"220 Server command OK"});
  EXPECT_TRUE(server_.state.serverOffline);

  // One-line requests, an empty command, a request led by "QUIT".
  channel.OnLine(" nosuchcommand");
  EXPECT_EQ(Take(), Lines{"500 Unknown command"});
  channel.OnLine(" ");
  EXPECT_EQ(Take(), Lines{"500 Unknown command"});
  channel.OnLine("QUIT");
  EXPECT_TRUE(sent_.empty()) << "QUIT opens a request in maintenance mode";
  channel.OnLine(" x");
  EXPECT_EQ(Take(), Lines{"500 Unknown command"});
}

TEST_F(AdminChannelTest, NotificationsNeverSplitAReply) {
  RAdminChannel& channel = Open(Caller(L::System));
  Take();
  // A push between requests goes at once.
  hub_->fanout().BroadcastDomainStatus(1);
  EXPECT_EQ(Take(), (Lines{"900-Type=DomainStat", "900-ID=1", "900 Online=1"}));

  // While a request is open, pushes wait for its reply.
  channel.OnLine("-GETSERVERSETUP");
  hub_->fanout().BroadcastDomainStatus(2);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(channel.heldLines(), 3u);
  channel.OnLine(" Ignored=1");
  Lines out = Take();
  ASSERT_GE(out.size(), 32u);
  EXPECT_EQ(out[out.size() - 4].substr(0, 4), "200 ") << "the reply ends before the notification";
  EXPECT_EQ(Lines(out.end() - 3, out.end()), (Lines{"900-Type=DomainStat", "900-ID=2", "900 Online=1"}));

  // Pushes that the request itself causes follow its reply too.
  server_.onDomainChange = [this](std::int32_t id) { hub_->fanout().BroadcastDomainStatus(id); };
  channel.OnLine("-SERVERCOMMAND");
  channel.OnLine("-Command=DomainOffline");
  channel.OnLine(" ID=4");
  EXPECT_EQ(Take(), (Lines{"220 Server command OK", "900-Type=DomainStat", "900-ID=4", "900 Online=0"}));
}

TEST_F(AdminChannelTest, OversizedRequestGetsOneLineAndTheNextIsServed) {
  RAdminChannel& channel = Open(Caller(L::System));
  Take();
  channel.OnLine("-SETUSERSETUP");
  const std::string big(1300, 'a');
  for (std::size_t i = 0; i < RAdminRequestCollector::kMaxBytes / big.size() + 1; ++i) channel.OnLine("-Note=" + big);
  hub_->fanout().BroadcastDomainStatus(1);
  EXPECT_TRUE(sent_.empty());
  channel.OnLine(" Note=end");
  EXPECT_EQ(Take(), (Lines{"501 Request too large", "900-Type=DomainStat", "900-ID=1", "900 Online=1"}));
  channel.OnLine("-SERVERCOMMAND");
  channel.OnLine(" Command=Online");
  EXPECT_EQ(Take(), Lines{"220 Server command OK"});
}

TEST_F(AdminChannelTest, HeldNotificationsAreBounded) {
  RAdminChannel& channel = Open(Caller(L::System));
  Take();
  channel.OnLine("-GETSERVERSETUP");
  const std::size_t pushes = RAdminChannel::kMaxHeldLines / 3 + 10;
  for (std::size_t i = 0; i < pushes; ++i) hub_->fanout().BroadcastDomainStatus(static_cast<int>(i + 1));
  EXPECT_LE(channel.heldLines(), RAdminChannel::kMaxHeldLines);
  channel.OnLine(" End=1");
  const Lines out = Take();
  // Whole notifications, the newest kept.
  std::size_t first = 0;
  while (first < out.size() && out[first] != "900-Type=DomainStat") ++first;
  ASSERT_LT(first, out.size());
  EXPECT_EQ((out.size() - first) % 3, 0u);
  EXPECT_EQ(out.back(), "900 Online=1");
  EXPECT_EQ(out[out.size() - 2], "900-ID=" + std::to_string(pushes));
}

TEST_F(AdminChannelTest, StopNowClosesTheConnectionAfterItsReply) {
  struct Case {
    RAdminCaller caller;
    const char* command;
    Lines sent;
  };
  const Case cases[] = {
      {Caller(L::System), " Command=StopNow", {"220 Server command OK", "<closed>"}},
      {Caller(L::System), " Command=stopnow", {"220 Server command OK", "<closed>"}},
      {Caller(L::System), " Command=StopWaitUsers", {"220 Server command OK"}},
      {Caller(L::System), " Command=Offline", {"220 Server command OK"}},
      {Caller(L::Domain, 3), " Command=StopNow", {"550 Access denied"}},
      {Caller(L::ReadOnly), " Command=StopNow", {"550 Access denied"}},
  };
  for (const Case& c : cases) {
    RAdminChannel& channel = Open(c.caller);
    Take();
    channel.OnLine("-SERVERCOMMAND");
    channel.OnLine(c.command);
    EXPECT_EQ(Take(), c.sent) << c.command << " at level " << static_cast<int>(c.caller.level);
  }
}

// A request that changes the settings file is answered once the change is
// on disk; what the administrator sends meanwhile is answered after it, in
// order; a failed write answers with an error instead.
TEST_F(AdminChannelTest, ASaveIsAnsweredOnceOnDiskAndWhatFollowsWaits) {
  background_ = true;
  Hub();
  plat::ProfileStore* store = hub_->settingsStoreForTest();
  ASSERT_NE(store, nullptr);
  RAdminChannel& channel = Open(Caller(L::System));
  Take();
  auto save = [&](const std::string& name) {
    channel.OnLine("-SETUSERSETUP");
    channel.OnLine("-IP=0.0.0.0");
    channel.OnLine("-PortNo=21");
    channel.OnLine("-Password=pw");
    channel.OnLine(" User=" + name);
  };
  store->HoldWritesForTest(true);
  save("carl");
  EXPECT_TRUE(sent_.empty()) << "the change is not on disk yet";
  EXPECT_FALSE(HasSection("USER=carl|1"));
  hub_->fanout().BroadcastDomainStatus(1);
  channel.OnLine("-SERVERCOMMAND");
  channel.OnLine(" Command=Online");
  plat::SettleForTesting();
  EXPECT_TRUE(sent_.empty()) << "nothing passes the waiting reply";
  store->HoldWritesForTest(false);
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return sent_.size() >= 6; }));
  EXPECT_EQ(Take(), (Lines{"200-User=carl", "200 User settings saved", "900-Type=DomainStat", "900-ID=1",
                           "900 Online=1", "220 Server command OK"}));
  EXPECT_TRUE(HasSection("USER=carl|1"));

  store->HoldWritesForTest(true);
  plat::file_internal::FailNextReplaceForTest();
  save("dora");
  store->HoldWritesForTest(false);
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !sent_.empty(); }));
  EXPECT_EQ(Take(), Lines{RAdminChannel::kNotSaved});
  EXPECT_FALSE(HasSection("USER=dora|1"));
  // Until the file can be written again, a save is refused at once.
  save("erin");
  EXPECT_EQ(Take(), Lines{"550 User settings not saved"});
  // A request that changes nothing is answered at once.
  channel.OnLine("-GETUSERSETUP");
  channel.OnLine("-IP=0.0.0.0");
  channel.OnLine("-PortNo=21");
  channel.OnLine(" User=dora");
  EXPECT_EQ(Take(), Lines{"505 User not found"});
}

// A client that keeps sending while its reply waits is not served on.
TEST_F(AdminChannelTest, RequestsQueuedBehindAWaitingReplyAreBounded) {
  background_ = true;
  Hub();
  RAdminChannel& channel = Open(Caller(L::System));
  Take();
  hub_->settingsStoreForTest()->HoldWritesForTest(true);
  channel.OnLine("-SETUSERSETUP");
  channel.OnLine("-IP=0.0.0.0");
  channel.OnLine("-PortNo=21");
  channel.OnLine(" User=carl");
  for (std::size_t i = 0; i <= RAdminChannel::kMaxQueuedRequests; ++i) channel.OnLine(" nosuchcommand");
  EXPECT_EQ(Take(), Lines{"<closed>"});
  channel.OnLine(" nosuchcommand");
  hub_->settingsStoreForTest()->HoldWritesForTest(false);
  EXPECT_TRUE(hub_->FlushSettings());
  plat::SettleForTesting();
  EXPECT_TRUE(sent_.empty()) << "nothing more after the close";
}

TEST_F(AdminChannelTest, LoggedLinesHideSecrets) {
  RAdminChannel& channel = Open(Caller(L::System));
  channel.OnLine("-SETUSERSETUP");
  channel.OnLine("-User=bob");
  channel.OnLine("-Password=hunter2");
  channel.OnLine(" ODBCSource=dsn|velto|pg-secret");
  ASSERT_FALSE(logged_.empty());
  for (const std::string& line : logged_) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("pg-secret"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(logged_.begin(), logged_.end(), "-User=bob"), logged_.end());
  EXPECT_NE(std::find(logged_.begin(), logged_.end(), "-Password=xxxxx"), logged_.end());
  EXPECT_EQ(logged_.back(), "501 Syntax error in command or parameters") << "replies are logged as they leave";
}

// dadmin reads C:\\ftp; a System administrator's group staff keeps
// C:\\etc\\shadow from its member mem and lets it read the rest of C:\\etc.
void AddStaffAndItsDomainAdministrator(RSetupManager& hub, FakeServerControl& server) {
  const auto user = [](const std::string& name) {
    RUserSettings u;
    RSetupManager::InitUserRecord(u);
    u.Name = name;
    u.Password = "secret";
    return u;
  };
  RUserSettings dadmin = user("dadmin");
  dadmin.Maintenance = L::Domain;
  dadmin.Access = {"C:\\ftp|RLP"};
  ASSERT_TRUE(hub.SaveUser(dadmin, "", 1));
  RGroupSettings staff;
  staff.Name = "staff";
  staff.Access = {"C:\\etc\\shadow|", "C:\\etc|RLP"};
  ASSERT_TRUE(hub.SaveGroup(staff, "staff", 1));
  RUserSettings member = user("mem");
  member.Group = {"staff"};
  ASSERT_TRUE(hub.SaveUser(member, "", 1));
  server.rights["C:\\ftp\\pub"] = "RL";
}

// After a start the server reads each domain's roster a slice at a time; a
// request that needs it (a group's save is judged over its members) waits,
// without holding anything else up, and is answered once the roster is
// known and the worker judged it, before the requests that came after it.
TEST_F(AdminChannelTest, ARequestThatNeedsTheRosterWaitsForIt) {
  client_.reset();  // it belongs to the hub replaced here
  slices_ = true;
  Hub();
  ASSERT_NO_FATAL_FAILURE(AddStaffAndItsDomainAdministrator(*hub_, server_));
  RAdminChannel& channel = Open(Caller(L::Domain, 1, "dadmin"));
  Take();

  for (const char* line : {"-SETGROUPSETUP", "-IP=0.0.0.0", "-PortNo=21", "-Group=staff", " Access=C:\\etc|RLP"}) channel.OnLine(line);
  for (const char* line : {"-SETGROUPSETUP", "-IP=0.0.0.0", "-PortNo=21", "-Group=staff", " Access=C:\\ftp\\pub|RLP"}) channel.OnLine(line);
  hub_->fanout().BroadcastDomainStatus(1);
  EXPECT_TRUE(sent_.empty()) << "the first request waits, the second behind it";
  EXPECT_EQ(hub_->roster().View(1), nullptr);

  while (hub_->roster().RunSlice(0)) {
  }
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return sent_.size() >= 6; }));
  EXPECT_EQ(Take(), (Lines{"550 The change gives mem R on C:\\etc\\shadow, which the administrator does not hold",
                           "900-Type=DomainStat", "900-ID=1", "900 Online=1", "200-Group=staff",
                           "220 Group settings saved"}));
  RGroupSettings staff;
  ASSERT_TRUE(hub_->LoadGroup(staff, "staff", 1));
  EXPECT_EQ(staff.Access, Lines{"C:\\ftp\\pub|RLP"});

  // Known now: answered once judged.
  for (const char* line : {"-SETGROUPSETUP", "-IP=0.0.0.0", "-PortNo=21", "-Group=staff", " Access=C:\\ftp\\pub|RLP"}) channel.OnLine(line);
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !sent_.empty(); }));
  EXPECT_EQ(Take(), (Lines{"200-Group=staff", "220 Group settings saved"}));
}

// A request that waited for the roster waits for the disk only for its own
// change: a refusal goes at once, although another session's change waits
// for the disk meanwhile and is lost; a save goes once it is on disk.
TEST_F(AdminChannelTest, AfterTheReachOnlyTheRequestsOwnChangeWaitsForTheDisk) {
  client_.reset();  // it belongs to the hub replaced here
  slices_ = true;
  background_ = true;
  Hub();
  plat::ProfileStore* store = hub_->settingsStoreForTest();
  ASSERT_NE(store, nullptr);
  ASSERT_NO_FATAL_FAILURE(AddStaffAndItsDomainAdministrator(*hub_, server_));
  ASSERT_TRUE(hub_->FlushSettings());
  RAdminChannel& channel = Open(Caller(L::Domain, 1, "dadmin"));
  Take();
  auto setGroup = [&](const std::string& pair) {
    for (const std::string& line : {std::string("-SETGROUPSETUP"), std::string("-IP=0.0.0.0"), std::string("-PortNo=21"), std::string("-Group=staff"),
                                    " " + pair}) {
      channel.OnLine(line);
    }
  };

  setGroup("Access=C:\\etc|RLP");
  store->HoldWritesForTest(true);
  plat::file_internal::FailNextReplaceForTest();
  ASSERT_TRUE(hub_->SaveUser(User("carl"), "", 1));
  while (hub_->roster().RunSlice(0)) {
  }
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !sent_.empty(); }));
  EXPECT_EQ(Take(), Lines{"550 The change gives mem R on C:\\etc\\shadow, which the administrator does not hold"});
  store->HoldWritesForTest(false);
  EXPECT_FALSE(hub_->FlushSettings());
  plat::SettleForTesting();
  EXPECT_EQ(Take(), Lines{}) << "the refusal is the whole reply";
  // The store takes changes again once its file can be written.
  store->RetryNowForTest();
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return store->writable(); }));

  // Read again (as after a reload): the save waits for the roster and its
  // verdict, then for the disk.
  hub_->roster().Forget(1);
  store->HoldWritesForTest(true);
  setGroup("Access=C:\\ftp\\pub|RLP");
  while (hub_->roster().RunSlice(0)) {
  }
  plat::SettleForTesting();
  EXPECT_EQ(Take(), Lines{}) << "the change is not on disk yet";
  store->HoldWritesForTest(false);
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !sent_.empty(); }));
  EXPECT_EQ(Take(), (Lines{"200-Group=staff", "220 Group settings saved"}));
  hub_->ClearAccountCache();
  RGroupSettings saved;
  ASSERT_TRUE(hub_->LoadGroup(saved, "staff", 1));
  EXPECT_EQ(saved.Access, Lines{"C:\\ftp\\pub|RLP"}) << "on disk";
}

}  // namespace
