/*
 * Exercises the setup cache that keeps the administration client's tree of servers, domains and
 * accounts. Many tests feed it finished replies with Route(Reply(...)) and read the result from
 * the tree, the node payloads and the window messages collected by TakePosted. Others let it talk
 * to a scripted server, where PumpUntil runs the loop until a condition holds, since a request
 * returns before its reply is in. The rest cover what is kept on disk: the server list, the saved
 * sysop messages and the local server's settings file. Node ids tie it together: a reply carries
 * the id of the node it was asked for, and posted messages name the node they concern.
 */
#include "admin/client/setup_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sys/stat.h>

#include "admin/client/activity_payload.h"
#include "admin/client/cache_fixture.h"
#include "admin/client/domain_payload.h"
#include "admin/client/server_list.h"
#include "admin/client/user_setup_payload.h"
#include "admin/client/admin_codecs.h"
#include "platform/private_file.h"
#include "platform/profile.h"

namespace {

using admin_test::Posted;
using admin_test::SeenRequest;
using Lines = std::vector<std::string>;

// Adds nothing to the shared fixture and just gives the tests their suite name. GoogleTest builds
// a new fixture object for each TEST_F, so ids, posted messages and routes from one test do not
// reach the next.
class SetupCacheTest : public admin_test::CacheFixture {};

// Each AddNode returns the id that the next call uses as its parent, so the chain root, server,
// domains, domain has to be built from the top down.
TEST_F(SetupCacheTest, TreeIdsAndDeletion) {
  const std::int32_t server = cache_->AddNode(root_, kNodeServer, "S", false);
  const std::int32_t domains = cache_->AddNode(server, kNodeDomains, "", false);
  const std::int32_t domain = cache_->AddNode(domains, kNodeDomain, "D", true);
  RNodeTree& t = cache_->tree();
  // The node was added with an empty name, so the name comes from its type. List nodes also start
  // with a children expiry one hour ahead.
  EXPECT_EQ(t.GetNodeName(domains), "Domains");
  EXPECT_TRUE(t.IsListNode(domains));
  EXPECT_EQ(t.Find(domains)->childrenExpiry, kNow + 3600);
  // GetServerNode finds the server at or above a node. It answers -1 both for the root, which has
  // none, and for an unknown id, while AddNode and Child signal failure with 0.
  EXPECT_EQ(t.GetServerNode(domain), server);
  EXPECT_EQ(t.GetServerNode(root_), -1);
  EXPECT_EQ(t.GetServerNode(9999), -1);
  EXPECT_TRUE(t.IsPayloadExpired(domain, kNow)) << "a new domain payload is stale at once";
  // Without a connection (level 0) no settings node, no server settings.
  EXPECT_EQ(Child(domain, kNodeDomainSettings), 0);
  EXPECT_EQ(Child(server, kNodeServerSettings), 0);
  // No call added this users list: it came into being together with the domain, as did the groups
  // list looked up further down.
  const std::int32_t users = Child(domain, kNodeUsers);
  const std::int32_t user = cache_->AddNode(users, kNodeUser, "u", true);
  EXPECT_EQ(t.GetNodeEnabled(user), 1);
  // An account's payload is good for 600 seconds here; under the local server the same payload
  // gets 10, as the next test shows.
  EXPECT_EQ(t.GetPayload(user)->expiry, kNow + 600);

  // The second argument decides whether the node itself goes along with what is below it. With
  // true the user is removed, and since it was the last one, the users list no longer counts as
  // loaded.
  t.DeleteChildren(user, true);
  EXPECT_FALSE(t.HasChildrenLoaded(users)) << "last child gone";
  // The id counter runs on after a deletion, so an id remembered from before, for example in a
  // reply still under way, cannot come to mean a different node.
  const std::int32_t next = cache_->AddNode(users, kNodeUser, "v", false);
  EXPECT_EQ(next, user + 1) << "IDs are never reused";
  // With false the domain node stays and everything below it goes, including the users list, which
  // is why the domain then reports its children as not loaded.
  t.DeleteChildren(domain, false);
  EXPECT_NE(t.Find(domain), nullptr);
  EXPECT_EQ(t.Find(users), nullptr);
  EXPECT_FALSE(t.HasChildrenLoaded(domain));
  // kNodeDomainSubNodes is no node of its own: it builds the domain's set of child nodes again and
  // returns the parent's id instead of a new one.
  EXPECT_EQ(cache_->AddNode(domain, kNodeDomainSubNodes, "", false), domain);
  EXPECT_EQ(t.Find(Child(domain, kNodeGroups))->childrenExpiry, kNow + 3600);
  // An unknown parent and an unknown node type are both refused with id 0, and nothing is added.
  // The sibling check below would show a stray node under the root.
  EXPECT_EQ(cache_->AddNode(12345, kNodeUser, "x", false), 0);
  EXPECT_EQ(cache_->AddNode(root_, 99, "x", false), 0);

  const std::int32_t local = cache_->AddNode(root_, kNodeLocalServer, "Local", false);
  // Siblings are all other children of the same parent whatever their type, so the local server is
  // listed for a remote one, and the node asked about is left out.
  NamedIds siblings;
  t.GetSiblingNames(server, &siblings);
  EXPECT_EQ(siblings, (NamedIds{{"Local", local}}));
}

TEST_F(SetupCacheTest, NewAccountsUnderTheLocalServerExpireSoon) {
  const std::int32_t local = cache_->AddNode(root_, kNodeLocalServer, "L", false);
  const std::int32_t d = DomainUnder(local);
  // The user is added exactly as under a remote server. That it is local, and so expires after 10
  // seconds instead of 600, is worked out from the server node above it.
  const std::int32_t user = cache_->AddNode(Child(d, kNodeUsers), kNodeUser, "u", true);
  auto* p = cache_->tree().PayloadAs<RUserSetupPayload>(user, kNodeUser);
  EXPECT_TRUE(p->local);
  EXPECT_EQ(p->expiry, kNow + 10);
}

TEST_F(SetupCacheTest, DomainListBuildsTheTree) {
  const std::int32_t server = cache_->AddNode(root_, kNodeServer, "S", false);
  // A domain line needs at least six fields. "Six" has exactly six and is taken, "Five" has five
  // and is dropped, and "Other=" is dropped for its key although it has enough fields. The last
  // argument of Reply comes back as the middle value of the kMsgChildrenReady message.
  Route(Reply(server, kReqGetDomainList, 200,
              {"Domain=Main|0.0.0.0|21|1|5|2|3|1|0", "Domain=Six|10.0.0.1|2121|2|0|0", "Domain=Five|1|2|3|4",
               "Other=x|y|z|a|b|c|d"},
              1));
  // The reply was addressed to the server, which had no domains list yet, so handling it creates
  // that node first and hangs the domains below it.
  const std::int32_t domains = Child(server, kNodeDomains);
  ASSERT_NE(domains, 0);
  NamedIds kids;
  cache_->tree().GetChildren(domains, &kids);
  ASSERT_EQ(kids.size(), 2u);
  auto* main = cache_->tree().PayloadAs<RDomainPayload>(kids[0].second, kNodeDomain);
  EXPECT_EQ(main->DomainID, 1);
  EXPECT_EQ(main->NoUsers, 5);
  EXPECT_EQ(main->storage, 2);
  EXPECT_EQ(main->sslOption, 1);
  // The ninth field is 0 for "Main", which makes it offline. "Six" ends before that field, and a
  // missing value must not read as offline.
  EXPECT_TRUE(main->offline);
  auto* six = cache_->tree().PayloadAs<RDomainPayload>(kids[1].second, kNodeDomain);
  EXPECT_EQ(six->PortNo, 2121);
  EXPECT_EQ(six->storage, 0);
  EXPECT_FALSE(six->offline);
  EXPECT_EQ(cache_->tree().Find(server)->childrenExpiry, kNow + 3600);
  // TakePosted also empties the record, so each later check sees just the messages posted since
  // the previous one.
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgChildrenReady, 1, server}, {kMsgShowPage, 0, 0}}));

  // "400 No domains specified" on an existing domains node adds nothing.
  Route(Reply(domains, kReqGetDomainList, 400, {"No domains specified"}));
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgShowPage, 0, 0}}));
  // The same refusal on a server without a domains node still creates an empty one, so a server
  // with no domains shows its list like any other.
  const std::int32_t bare = cache_->AddNode(root_, kNodeServer, "T", false);
  Route(Reply(bare, kReqGetDomainList, 400, {"No domains specified"}));
  EXPECT_NE(Child(bare, kNodeDomains), 0);
}

// An expand and a page each ask for a list the tree lacks; both replies
// come back, and the tree holds each name once, with the later state.
TEST_F(SetupCacheTest, ASecondReplyToTheSameListAddsNoNameTwice) {
  const std::int32_t server = cache_->AddNode(root_, kNodeServer, "S", false);
  // Round one creates the domains node and both domains; round two must find them by name. Without
  // that lookup there would be two domains nodes, or four domains below one.
  for (int round = 0; round < 2; ++round)
    Route(Reply(server, kReqGetDomainList, 200, {"Domain=Main|0.0.0.0|21|1|5|2|3|1|0", "Domain=Six|10.0.0.1|2121|2|0|0"}, 1));
  NamedIds domainLists;
  cache_->tree().GetChildren(server, &domainLists);
  EXPECT_EQ(domainLists.size(), 1u);
  const std::int32_t domains = Child(server, kNodeDomains);
  NamedIds domainNames;
  cache_->tree().GetChildren(domains, &domainNames);
  ASSERT_EQ(domainNames.size(), 2u);
  EXPECT_EQ(domainNames[0].first, "Main");
  EXPECT_EQ(domainNames[1].first, "Six");

  const std::int32_t users = Child(domainNames[0].second, kNodeUsers);
  Route(Reply(users, kReqGetUserList, 200, {"User=alice|1", "User=bob|1"}, 1));
  // The second reply is merged into the first: alice is unchanged, bob goes from 1 to 0, carol is
  // appended. Three nodes remain, where plain adding would give five.
  Route(Reply(users, kReqGetUserList, 200, {"User=alice|1", "User=bob|0", "User=carol|1"}, 1));
  NamedIds kids;
  cache_->tree().GetChildren(users, &kids);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].first, "alice");
  EXPECT_EQ(kids[1].first, "bob");
  EXPECT_EQ(kids[2].first, "carol");
  EXPECT_EQ(cache_->tree().GetNodeEnabled(kids[1].second), 0) << "the later reply's state";
  NamedIds siblings;
  // Sibling names are what a name clash would be judged by. Alice must see bob and carol and no
  // second alice, hence two.
  cache_->tree().GetSiblingNames(kids[0].second, &siblings);
  EXPECT_EQ(siblings.size(), 2u) << "a save of alice is not refused as a second alice";
}

TEST_F(SetupCacheTest, AccountListsCopiesSavesAndDomainIds) {
  const std::int32_t local = cache_->AddNode(root_, kNodeLocalServer, "L", false);
  const std::int32_t d = DomainUnder(local);
  const std::int32_t users = Child(d, kNodeUsers), groups = Child(d, kNodeGroups);
  // Keys match in any letter case, so "user=alice" counts. "User=carol" has no state field and is
  // listed all the same, while the "Group=" line does not belong in a user list and is skipped.
  Route(Reply(users, kReqGetUserList, 200, {"user=alice|1", "User=bob|0", "User=carol", "Group=x"}, 1));
  NamedIds kids;
  cache_->tree().GetChildren(users, &kids);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(cache_->tree().GetNodeEnabled(kids[0].second), 1);
  EXPECT_EQ(cache_->tree().GetNodeEnabled(kids[1].second), 0);
  EXPECT_EQ(cache_->tree().Find(users)->childrenExpiry, kNow + 1800);
  // A refusal that means "none there" still marks the list as loaded. Loaded and empty is thus a
  // state of its own, different from a list that has yet to be fetched.
  Route(Reply(groups, kReqGetGroupList, 400, {"No groups specified"}));
  EXPECT_TRUE(cache_->tree().HasChildrenLoaded(groups));
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgChildrenReady, 1, users}, {kMsgChildrenReady, 0, groups}}));

  const std::int32_t bob = kids[1].second;
  // The reply is addressed to the account that was copied, but the new node goes beside it under
  // the users list. The message carries the new node's id with 1 as its middle value, where a
  // changed node is announced with 0.
  Route(Reply(bob, kReqCopyUser, 200, {"User=bob2", "Created user"}));
  kids.clear();
  cache_->tree().GetChildren(users, &kids);
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(kids[3].first, "bob2");
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgNodeChanged, 1, kids[3].second}}));

  Route(Reply(bob, kReqGetUserSetup, 200, {"Group=old"}));
  // A successful save brings back the settings as the server holds them. Its name renames both
  // node and payload, and its Group lines replace the list: "old" goes, "a" and "b" come.
  Route(Reply(bob, kReqSetUserSetup, 200, {"User=Robert", "Group=a", "Group=b", "User settings saved"}));
  EXPECT_EQ(cache_->tree().GetNodeName(bob), "Robert");
  auto* p = cache_->tree().PayloadAs<RUserSetupPayload>(bob, kNodeUser);
  EXPECT_EQ(p->name, "Robert");
  EXPECT_EQ(p->Group, (Lines{"a", "b"}));
  // A save reply without any Group line means no groups, so the list is emptied and not left as it
  // was. The pointer p is used across both replies, which needs the payload to be updated in
  // place.
  Route(Reply(bob, kReqSetUserSetup, 200, {"User=Robert", "User settings saved"}));
  EXPECT_TRUE(p->Group.empty());
  TakePosted();
  Route(Reply(bob, kReqSetUserSetup, 500, {"New user name already in use"}));
  EXPECT_TRUE(TakePosted().empty()) << "a failed save changes nothing";

  // The server assigns the domain's id, so the id in the reply is copied into the payload. Text
  // that is no number, as in the reply further down, gives 0 and does not keep the earlier 17.
  Route(Reply(d, kReqSetDomain, 200, {"DomainID=17"}));
  EXPECT_EQ(cache_->tree().PayloadAs<RDomainPayload>(d, kNodeDomain)->DomainID, 17);
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgNodeChanged, 0, d}, {kMsgChildrenReady, 0, d}}));
  Route(Reply(d, kReqSetDomain, 200, {"DomainID=x"}));
  EXPECT_EQ(cache_->tree().PayloadAs<RDomainPayload>(d, kNodeDomain)->DomainID, 0);
}

TEST_F(SetupCacheTest, NotFoundRemovesTheRightNode) {
  const std::int32_t server = cache_->AddNode(root_, kNodeServer, "S", false);
  const std::int32_t d = DomainUnder(server);
  const std::int32_t activity = Child(d, kNodeDomainActivity);
  // The same 505 reply is handled by the type of the node it was addressed to: an activity node
  // ignores it, while an account list takes its whole domain out of the tree.
  Route(Reply(activity, kReqGetUserInfo, 505, {"Domain not found"}));
  EXPECT_NE(cache_->tree().Find(d), nullptr) << "activity: nothing";
  const std::int32_t users = Child(d, kNodeUsers);
  Route(Reply(users, kReqGetUserList, 505, {"Domain not found"}));
  EXPECT_EQ(cache_->tree().Find(d), nullptr) << "the whole domain goes";
  // One message for two replies: the activity reply posted nothing. The id in it is that of the
  // domain already removed, so a receiver must not expect to find the node.
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgChildrenReady, 0, d}}));
}

TEST_F(SetupCacheTest, NotificationsAndActivity) {
  const std::int32_t messages = cache_->AddNode(0, kNodeMessages, "Messages", true);
  const std::int32_t server = cache_->AddNode(root_, kNodeServer, "Remote One", false);
  // Gives the server node its payload; the status notification further down stores its serverState
  // there.
  cache_->RequestPayload(server, 0);
  const std::int32_t d = DomainUnder(server);
  auto* dp = cache_->tree().PayloadAs<RDomainPayload>(d, kNodeDomain);
  // DomainStat names a domain by this DomainID. The DomainLog and SpyLog notifications below also
  // carry an "ID=", but there it is the id of the activity node in the tree.
  dp->DomainID = 4;
  const std::int32_t activity = Child(d, kNodeDomainActivity);
  TakePosted();

  // Type spelled in any case; DomainStat marks the listed domain.
  Route(Reply(server, kReqNotification, 900, {"type=domainstat", "ID=4", "Online=0"}));
  EXPECT_TRUE(dp->offline);
  Route(Reply(server, kReqNotification, 900, {"Type=Status", "Server=stoppending"}));
  EXPECT_EQ(dynamic_cast<RServerPayload*>(cache_->tree().GetPayload(server))->serverState, 2);
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgRepaintTree, 0, 0}}));

  // DomainLog: the cap of 2000 lines moves the shown count down.
  RActivityPayload& a = ActivityPayloadOf(cache_->tree(), activity);
  // 1995 old lines plus 10 new ones make 2005, so the 5 oldest are dropped. shownCount has to drop
  // by the same 5, to 1990; otherwise it would point past lines that have not been shown yet.
  a.domainLog.assign(1995, "old");
  a.shownCount = 1995;
  Lines lines = {"Type=DomainLog", "ID=" + std::to_string(activity)};
  for (int i = 0; i < 10; ++i) lines.push_back("Line=new " + std::to_string(i));
  Route(Reply(server, kReqNotification, 900, lines));
  EXPECT_EQ(a.domainLog.size(), 2000u);
  EXPECT_EQ(a.shownCount, 1990);
  EXPECT_EQ(a.domainLog.back(), "new 9");
  Route(Reply(server, kReqNotification, 900,
              {"Type=DomainLog", "ID=" + std::to_string(activity), "Line=a", "Line=b", "Line=c", "Restart=1"}));
  // Restart=1 stands last in the notification but applies to all of it: the old log is replaced by
  // the three lines sent along, and counting of shown lines starts again at 0.
  EXPECT_EQ(a.domainLog, (Lines{"a", "b", "c"}));
  EXPECT_EQ(a.shownCount, 0);
  EXPECT_TRUE(a.restarted);
  // Made directly in the tree, so that it has no payload. A DomainLog notification naming this
  // node must not create one, as it is not a domain's activity node.
  const std::int32_t serverActivity = cache_->tree().CreateNode(server, kNodeServerActivity, "Activity", false);
  Route(Reply(server, kReqNotification, 900, {"Type=DomainLog", "ID=" + std::to_string(serverActivity), "Line=x"}));
  EXPECT_FALSE(cache_->tree().HasPayload(serverActivity));

  // SpyLog reaches only a spied session.
  RSpy spy;
  // SpyLog's "User=" is compared with the session, "42", and not with the user name "bob". Line
  // entries go to logLines and File entries to transfers, and the notification for session 7 finds
  // no spy and is dropped.
  spy.session = "42";
  spy.user = "bob";
  a.spies.push_back(spy);
  Route(Reply(server, kReqNotification, 900,
              {"Type=SpyLog", "ID=" + std::to_string(activity), "User=42", "Line=RETR x", "File=0|10|1|/x"}));
  Route(Reply(server, kReqNotification, 900, {"Type=SpyLog", "ID=" + std::to_string(activity), "User=7", "Line=no"}));
  EXPECT_EQ(a.spies[0].logLines, (Lines{"RETR x"}));
  EXPECT_EQ(a.spies[0].transfers, (Lines{"0|10|1|/x"}));

  // SysopMessage: the server's tree name, the name's letter case, the domain fields.
  Route(Reply(server, kReqNotification, 900,
              {"Type=SysopMessage", "User=BOB", "UserID=9", "Time=1700000000", "Domain=10.0.0.5|21|Main",
               "Server=ignored", "Line=hello"}));
  // "a|b" has two of the three parts of address, port and name. The field is then ignored as a
  // whole, leaving the address empty and the port 0, but the message itself is kept.
  Route(Reply(server, kReqNotification, 900, {"Type=SysopMessage", "User=x", "Domain=a|b", "Line=two"}));
  auto* m = cache_->tree().PayloadAs<RSysMesPayload>(messages, kNodeMessages);
  ASSERT_EQ(m->messages.size(), 2u);
  EXPECT_EQ(m->messages[0].user, "Bob");
  // The name is taken from the tree node the notification came through; the "Server=" line in the
  // notification does not override it.
  EXPECT_EQ(m->messages[0].server, "Remote One");
  EXPECT_EQ(m->messages[0].domainPort, 21);
  EXPECT_EQ(m->messages[0].domainName, "Main");
  EXPECT_EQ(m->messages[0].node, server);
  EXPECT_EQ(m->messages[1].domainAddress, "");
  EXPECT_EQ(m->messages[1].domainPort, 0);

  // Activity replies.
  Route(Reply(activity, kReqGetUserInfo, 200, {"Info=1|bob|x", "Info=2|amy|y"}));
  EXPECT_EQ(a.sessions, (Lines{"1|bob|x", "2|amy|y"}));
  Route(Reply(serverActivity, kReqGetBanInfo, 200, {"Info=10.0.0.9|30|2"}));
  auto& sa = ActivityPayloadOf(cache_->tree(), serverActivity);
  sa.blocked[0] += "|bad.example";
  Route(Reply(serverActivity, kReqGetBanInfo, 200, {"Info=10.0.0.9|20|3", "Info=10.0.0.8|5|1"}));
  EXPECT_EQ(sa.blocked, (Lines{"10.0.0.9|20|3|bad.example", "10.0.0.8|5|1"}));
  Route(Reply(serverActivity, kReqGetSessionLog, 200, {"Line=one", "Line=two", "Logfile=/x"}));
  EXPECT_EQ(sa.startupLog, (Lines{"one", "two"}));
}

// A server that floods notifications cannot grow what the cache keeps:
// every list they fill has its cap, also between two looks of the page.
TEST_F(SetupCacheTest, NotificationFloodsKeepTheListsBounded) {
  const std::int32_t messages = cache_->AddNode(0, kNodeMessages, "Messages", true);
  const std::int32_t server = cache_->AddNode(root_, kNodeServer, "S", false);
  const std::int32_t activity = Child(DomainUnder(server), kNodeDomainActivity);
  RActivityPayload& a = ActivityPayloadOf(cache_->tree(), activity);
  RSpy spy;
  spy.session = "42";
  a.spies.push_back(spy);
  const std::string id = "ID=" + std::to_string(activity);
  // 900 rounds of 10 give 9000 log lines, 9000 spy lines and 9000 transfers. The page never takes
  // any of them in between, so the limit has to be applied as lines arrive.
  for (int i = 0; i < 900; ++i) {
    Lines log = {"Type=DomainLog", id}, spied = {"Type=SpyLog", id, "User=42"};
    for (int j = 0; j < 10; ++j) {
      log.push_back("Line=log " + std::to_string(j));
      spied.push_back("Line=RETR f" + std::to_string(j));
      spied.push_back("File=0|10|1|/f" + std::to_string(j));
    }
    Route(Reply(server, kReqNotification, 900, log));
    Route(Reply(server, kReqNotification, 900, spied));
    Route(Reply(server, kReqNotification, 900, {"Type=SysopMessage", "User=bob", "Line=hello"}));
  }
  EXPECT_EQ(a.domainLog.size(), RActivityPayload::kMaxDomainLog);
  EXPECT_EQ(a.spies[0].logLines.size(), RActivityPayload::kMaxSpyLines);
  EXPECT_EQ(a.spies[0].transfers.size(), RActivityPayload::kMaxSpyLines);
  // The last transfer of the last round is f9. Finding it at the end shows that room is made by
  // dropping from the front.
  EXPECT_EQ(a.spies[0].transfers.back(), "0|10|1|/f9") << "the newest stay";
  EXPECT_LE(cache_->tree().PayloadAs<RSysMesPayload>(messages, kNodeMessages)->messages.size(), 1000u);
}

TEST_F(SetupCacheTest, MessagesFileRoundTrip) {
  {
    const std::int32_t messages = cache_->AddNode(0, kNodeMessages, "Messages", true);
    auto* m = cache_->tree().PayloadAs<RSysMesPayload>(messages, kNodeMessages);
    // The text holds a line break on purpose. In the file each key stands on its own line, so the
    // break must not be written as it is, or the rest would be read back as another "User=" entry.
    // Both characters become a space, which gives the two spaces expected below.
    m->messages.push_back({"hi\r\nUser=forged", "Bob", "10.0.0.5", "Main", "S", 21, 9, 3, 1700000000});
    m->messages.push_back({"second", "Amy", "", "", "T", 0, 1, 3, 5});
  }
  cache_.reset();  // writes the file
  std::string text;
  ASSERT_TRUE(plat::ReadPrivateFile((folder_ / "VeltoMessages.txt").string(), &text));
  // The exact layout matters, because the next cache reads it: one key per line, a blank line
  // between messages, and empty domain parts still written with their separators as "|0|".
  EXPECT_EQ(text,
            "User=Bob\r\nUserID=9\r\nTime=1700000000\r\nLine=hi  User=forged\r\nServer=S\r\nDomain=10.0.0.5|21|Main\r\n"
            "\r\nUser=Amy\r\nUserID=1\r\nTime=5\r\nLine=second\r\nServer=T\r\nDomain=|0|\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "VeltoMessages.txt").c_str(), &st), 0);
  // The mask 077 covers the bits for group and others, so 0 means that just the owner can get at
  // the file.
  EXPECT_EQ(st.st_mode & 077, 0u);

  cache_ = std::make_unique<RSetupCache>(window_, Ini(), *local_);
  const std::int32_t messages = cache_->AddNode(0, kNodeMessages, "Messages", true);
  auto* m = cache_->tree().PayloadAs<RSysMesPayload>(messages, kNodeMessages);
  ASSERT_EQ(m->messages.size(), 2u);
  EXPECT_EQ(m->messages[0].line, "hi  User=forged");
  // The node id is not in the file, and ids belong to the cache that gave them out. A message read
  // back therefore has node 0 and not the 3 it was stored with.
  EXPECT_EQ(m->messages[0].node, 0);
  EXPECT_EQ(m->messages[1].user, "Amy");
  m->messages.clear();
  cache_.reset();
  EXPECT_FALSE(std::filesystem::exists(folder_ / "VeltoMessages.txt")) << "no message: no file";
  cache_ = std::make_unique<RSetupCache>(window_, Ini(), *local_);
}

TEST_F(SetupCacheTest, RequestsGoThroughTheServersConnection) {
  server_->maintenanceReply = {"232-Switching to DOMAIN MAINTENANCE mode.", "232 Version=1"};
  // Replies follow the FTP form: a hyphen after the code means more lines follow, a space marks
  // the last one. Without the space form the client would go on waiting.
  server_->onRequest = [](const SeenRequest& r) -> Lines {
    if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|10.0.0.5|2121|3|1|0|1|0|1"};
    if (r.word == "GETDOMAIN") return {"200-Domain=Main", "200-IP=10.0.0.5", "200 PortNo=2121"};
    if (r.word == "GETUSERLIST") return {"200-User=alice|1", "200 User=bob|1"};
    if (r.word == "GETUSERSETUP") return {"200-Password=", "200-HomeDir=/srv/bob", "200 EncryptPasswords=1"};
    if (r.word == "SETUSERSETUP") return {"200-User=bob", "200 User settings saved"};
    return {"500 Syntax error"};
  };
  const std::int32_t server = ScriptedServerNode();
  // No ConnectServer call is needed: asking for children opens the connection, logs in and then
  // sends the list request. The admin level is known only after that, so it is checked after the
  // wait.
  cache_->RequestChildren(server, 1);
  ASSERT_TRUE(PumpUntil([&] { return Child(server, kNodeDomains) != 0; }));
  EXPECT_EQ(cache_->GetAdminLevel(server), 3);
  EXPECT_TRUE(cache_->IsLoggedIn(server));
  const std::int32_t domains = Child(server, kNodeDomains);
  EXPECT_EQ(Child(server, kNodeServerSettings), 0) << "a Domain administrator has no server settings";
  NamedIds kids;
  cache_->tree().GetChildren(domains, &kids);
  ASSERT_EQ(kids.size(), 1u);
  const std::int32_t domain = kids[0].second;
  EXPECT_NE(Child(domain, kNodeDomainSettings), 0) << "level 3 sees domain settings";

  const std::int32_t users = Child(domain, kNodeUsers);
  cache_->tree().SetChildrenExpiry(users, 1);  // stale
  cache_->RequestChildren(users, 0);
  ASSERT_TRUE(PumpUntil([&] { return cache_->tree().FirstChildOfType(users, kNodeUser) != 0; }));
  // Account requests name their domain by address and port, taken from the domain node above.
  // These two lines come first in the account requests checked below too.
  EXPECT_EQ(server_->requests.back().lines, (Lines{"IP=10.0.0.5", "PortNo=2121"}));
  kids.clear();
  cache_->tree().GetChildren(users, &kids);
  const std::int32_t bob = kids[1].second;
  cache_->RequestPayload(bob, 0);
  ASSERT_TRUE(PumpUntil([&] { return cache_->tree().HasPayload(bob); }));
  EXPECT_EQ(server_->requests.back().lines, (Lines{"IP=10.0.0.5", "PortNo=2121", "User=bob"}));
  auto* p = cache_->tree().PayloadAs<RUserSetupPayload>(bob, kNodeUser);
  EXPECT_EQ(p->HomeDir, "/srv/bob");
  // An edit is made directly in the payload, and SaveNode sends what the payload then holds. The
  // checks on the request show the order: domain scope, then the account, then its settings.
  p->HomeDir = "/srv/robert";
  // Counted from before the save: its reply may be taken in the same pump
  // that shows the request at the server.
  const std::size_t mark = posted_.size();
  cache_->SaveNode(bob);
  ASSERT_TRUE(PumpUntil([&] { return server_->requests.back().word == "SETUSERSETUP"; }));
  const Lines& sent = server_->requests.back().lines;
  EXPECT_EQ(sent[0], "IP=10.0.0.5");
  EXPECT_EQ(sent[2], "User=bob");
  EXPECT_EQ(sent[4], "HomeDir=/srv/robert");
  const std::vector<Posted> saved{{kMsgNodeChanged, 0, bob}, {kMsgRefresh, 0, 0}};
  // Looks for the two messages directly after one another, at any place after the mark, since
  // other messages may be posted around them.
  EXPECT_TRUE(PumpUntil([&] {
    return std::search(posted_.begin() + static_cast<std::ptrdiff_t>(mark), posted_.end(), saved.begin(),
                       saved.end()) != posted_.end();
  })) << "the saved account is shown again";

  // Both requests are handed over without waiting in between and must reach the server in that
  // order, because the delete removes the account being copied. The copy is therefore the last but
  // one request and the delete the last.
  cache_->CopyNodeItem(bob, "bob2");
  cache_->DeleteNodeItem(bob);
  ASSERT_TRUE(PumpUntil([&] { return server_->requests.back().word == "DELETEUSER"; }));
  EXPECT_EQ(server_->requests[server_->requests.size() - 2].lines,
            (Lines{"IP=10.0.0.5", "PortNo=2121", "User=bob", "NewUser=bob2"}));
  EXPECT_EQ(server_->requests.back().lines, (Lines{"IP=10.0.0.5", "PortNo=2121", "User=bob"}));

  // While a stale domain payload is fetched again, an account request sent
  // meanwhile keeps the domain's scope (without it the server refuses it).
  cache_->tree().GetPayload(domain)->expiry = 1;
  cache_->RequestPayload(domain, 0);
  cache_->CopyNodeItem(kids[0].second, "alice2");
  ASSERT_TRUE(PumpUntil([&] { return server_->requests.back().word == "COPYUSER"; }));
  EXPECT_EQ(server_->requests.back().lines, (Lines{"IP=10.0.0.5", "PortNo=2121", "User=alice", "NewUser=alice2"}));
}

TEST_F(SetupCacheTest, PasswordIsAskedWhenNotSavedAndCancelSendsNothing) {
  RServerEntry e;
  e.host = "127.0.0.1";
  e.user = "admin";
  e.savePassword = false;
  e.port = server_->port();
  ASSERT_TRUE(SaveServer(Ini(), *local_, "Ask", e));
  const std::int32_t server = cache_->AddNode(root_, kNodeServer, "Ask", false);
  std::vector<std::string> asked;
  cache_->SetPasswordPrompt([&](const std::string& caption, const std::string& prompt, std::string* value) {
    asked.push_back(caption + "/" + prompt);
    // The first prompt is cancelled and the second answered. A cancel is settled within
    // ConnectServer itself, so the state is checked without pumping, and it is not remembered: the
    // next attempt asks again.
    if (asked.size() == 1) return false;
    *value = "secret";
    return true;
  });
  cache_->ConnectServer(server, true);
  EXPECT_EQ(cache_->GetConnectState(server), 22) << "cancelled: no connection";
  cache_->ConnectServer(server, true);
  ASSERT_TRUE(PumpUntil([&] { return cache_->IsLoggedIn(server); }));
  EXPECT_EQ(asked[0], "Server 127.0.0.1/Password for user \"admin\"");
  // One question for each attempt, and none repeated during the login.
  EXPECT_EQ(asked.size(), 2u);
  cache_->ConnectServer(server, false);
  EXPECT_FALSE(cache_->IsConnected(server));
}

TEST_F(SetupCacheTest, StatusPollEveryThirdTickAndRepeatedWithoutReply) {
  int polls = 0;
  bool answer = true;
  server_->onRequest = [&](const SeenRequest& r) -> Lines {
    if (r.word != "GETSTATUSINFO") return {"500 no"};
    ++polls;
    // An empty list makes the scripted server send nothing, which leaves the poll pending.
    if (!answer) return {};
    return {"200-StatBandwidth=7", "200-StatMaxSockets=100", "200-StatCurSockets=3", "200-StatTransfers=1",
            "200-StatMaxUsers=50", "200-StatTotalUsers=2", "200 StatAnonUsers=1"};
  };
  const std::int32_t server = ScriptedServerNode();
  cache_->ConnectServer(server, true);
  ASSERT_TRUE(PumpUntil([&] { return cache_->IsLoggedIn(server); }));
  // Choosing a target polls at once, without waiting for a timer tick. The wait also covers
  // pollPending, so that the figures are in before they are read.
  cache_->SetStatusTarget(server);
  ASSERT_TRUE(PumpUntil([&] { return polls == 1 && !cache_->status().pollPending; }));
  const StatusPollRecord& s = cache_->status();
  EXPECT_EQ(s.target, server);
  EXPECT_FALSE(s.noStatus);
  EXPECT_EQ(s.figures[0], 7);
  // The reply has seven figures for eight places. The one not sent stays at -1, which tells
  // "unknown" from a real 0, and the places follow their own order and not that of the reply.
  EXPECT_EQ(s.figures[1], -1);
  EXPECT_EQ(s.figures[2], 100);
  EXPECT_EQ(s.figures[3], 50);
  EXPECT_EQ(s.figures[4], 3);
  EXPECT_EQ(s.figures[5], 1);
  EXPECT_EQ(s.figures[6], 2);
  EXPECT_EQ(s.figures[7], 1);
  posted_.clear();
  cache_->SetStatusTarget(DomainUnder(server));  // a node of the same server: nothing
  EXPECT_TRUE(TakePosted().empty());
  // Two ticks send nothing and the third sends the next poll. Settle gives a request sent too
  // early the time to show up in the count.
  cache_->OnTimer();
  cache_->OnTimer();
  Settle();
  EXPECT_EQ(polls, 1);
  cache_->OnTimer();
  ASSERT_TRUE(PumpUntil([&] { return polls == 2; })) << cache_->status().elapsed << " " << cache_->status().pollPending
      << " " << cache_->status().target << " " << server << " " << cache_->GetConnectState(server) << " " << polls;
  ASSERT_TRUE(PumpUntil([&] { return !cache_->status().pollPending; }));

  answer = false;
  for (int i = 0; i < 3; ++i) cache_->OnTimer();
  ASSERT_TRUE(PumpUntil([&] { return polls == 3; }));
  // elapsed counts from the unanswered poll at 1000 a tick, so 19 ticks give 19000. The polls due
  // meanwhile must neither reach the server nor restart the count. Two more ticks bring it to
  // 21000, and by then noStatus is set.
  for (int i = 0; i < 19; ++i) cache_->OnTimer();
  Settle();
  EXPECT_EQ(polls, 3) << "one unanswered poll, repeats merge into it";
  EXPECT_EQ(cache_->status().elapsed, 19000);
  cache_->OnTimer();
  cache_->OnTimer();
  EXPECT_TRUE(cache_->status().noStatus);

  const std::int32_t messages = cache_->AddNode(0, kNodeMessages, "Messages", false);
  // The messages node has no server above it. It still becomes the target, and with nothing to
  // poll the status is reported as missing at once.
  cache_->SetStatusTarget(messages);
  EXPECT_EQ(cache_->status().target, messages);
  EXPECT_TRUE(cache_->status().noStatus);
}

TEST_F(SetupCacheTest, ServerListRoundTripAndOwnerOnlyFile) {
  RServerEntry a;
  // The blanks around the host are gone after loading, while the trailing blank of the password
  // must survive, since it is part of the secret.
  a.host = " ftp.example ";
  a.user = "boss";
  a.password = "s3cret pass ";
  a.port = 2100;
  RServerEntry b = a;
  b.useSSL = false;
  b.savePassword = false;
  ASSERT_TRUE(SaveServer(Ini(), *local_, "One", a));
  ASSERT_TRUE(SaveServer(Ini(), *local_, "Two", b));
  ASSERT_TRUE(SaveServer(Ini(), *local_, "Three", a));
  struct stat st {};
  ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "owner-only: it holds passwords";
  std::string text;
  ASSERT_TRUE(plat::ReadPrivateFile(Ini(), &text));
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "never stored in clear";

  RServerEntry back;
  // Entries are found by name in any letter case; the removal of "TWO" relies on the same rule.
  ASSERT_TRUE(LoadServer(Ini(), *local_, "one", &back));
  EXPECT_EQ(back.host, "ftp.example");
  EXPECT_EQ(back.password, "s3cret pass ");
  EXPECT_TRUE(back.savePassword);
  EXPECT_TRUE(back.useSSL);
  EXPECT_EQ(back.port, 2100);
  ASSERT_TRUE(LoadServer(Ini(), *local_, "Two", &back));
  EXPECT_FALSE(back.useSSL);
  EXPECT_FALSE(back.savePassword);
  // The password was given at saving, but savePassword was off, so none is stored. Because back
  // still holds the values of "One", this also shows that loading overwrites every old field
  // checked here.
  EXPECT_EQ(back.password, "");

  // Removing "Two" frees the key Server2 between Server1 and Server3, and "Four", saved next,
  // takes it over. The list then has three entries and no growing gaps.
  ASSERT_TRUE(RemoveServer(Ini(), "TWO"));
  ASSERT_TRUE(SaveServer(Ini(), *local_, "Four", a));
  const Lines listed = ReadServerList(Ini());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "Two"), 0);
  cache_->RequestChildren(root_, 0);
  NamedIds kids;
  cache_->tree().GetChildren(root_, &kids);
  // No local server program exists in this test, so the root gets the three listed servers and no
  // local node.
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].first, "One");
  char value[64];
  plat::GetPrivateProfileString("SERVERS", "Server2", "", value, sizeof value, Ini().c_str());
  EXPECT_STREQ(value, "Four") << "the lowest free number";

  // Saving a renamed server leaves exactly one entry.
  cache_->RequestPayload(kids[0].second, 0);
  cache_->tree().GetPayload(kids[0].second)->name = "Uno";
  cache_->SaveNode(kids[0].second);
  EXPECT_EQ(cache_->tree().GetNodeName(kids[0].second), "Uno");
  const Lines names = ReadServerList(Ini());
  EXPECT_EQ(std::count(names.begin(), names.end(), "One"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Uno"), 1);
  // Removing a server's node removes its entry from the file as well, which takes the list from
  // three to two.
  cache_->RemoveNode(kids[0].second);
  EXPECT_EQ(ReadServerList(Ini()).size(), 2u);
}

// The server makes the local password at its first start: an entry read
// before holds none it takes and takes the file's; a typed one stays. The
// port is always the file's.
TEST_F(SetupCacheTest, LocalEntryReadBeforeTheServerMadeItsSettingsTakesThemFromItsFile) {
  // The local server counts as present when a file exists at this path; its contents play no part
  // in the test.
  std::ofstream(local_->DaemonPath()) << "#!/bin/sh\n";
  ASSERT_TRUE(plat::WritePrivateProfileChanges({{"GLOBAL", "LocalSetupPassword", ScramblePassword("made")},
                                                {"GLOBAL", "LocalSetupPortNo", "2222"}},
                                               local_->DaemonIniPath().c_str()));
  const struct {
    // The default and the empty password give way to the one in the server's file, while "typed"
    // is kept as entered. In all three cases the port changes from the default to 2222.
    std::string before;
    std::string after;
  } cases[] = {{kDefaultLocalPassword, "made"}, {"", "made"}, {"typed", "typed"}};
  for (const auto& c : cases) {
    RServerEntry e;
    e.password = c.before;
    e.port = kDefaultLocalPort;
    RefreshLocalEntry(Ini(), *local_, &e);
    EXPECT_EQ(e.password, c.after) << c.before;
    EXPECT_EQ(e.port, 2222) << c.before;
  }
}

// The local server's entry is read when its page first shows, which may be
// before the settings file names the port the server then starts on: the
// connection made later reaches that server all the same.
TEST_F(SetupCacheTest, LocalServerEntryReadBeforeItsPortWasWrittenReachesTheServer) {
  std::ofstream(local_->DaemonPath()) << "#!/bin/sh\n";
  const std::int32_t local = cache_->AddNode(root_, kNodeLocalServer, "Local", false);
  cache_->RequestPayload(local, 0);
  ASSERT_EQ(cache_->GetServerPayload(local)->entry.port, kDefaultLocalPort) << "read before the port was written";

  ASSERT_TRUE(plat::WritePrivateProfileChanges(
      {{"GLOBAL", "LocalSetupPassword", ScramblePassword("made")},
       {"GLOBAL", "LocalSetupPortNo", std::to_string(server_->port())}},
      local_->DaemonIniPath().c_str()));
  ::setenv("VELTO_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
  std::filesystem::create_directories(folder_ / "run");
  auto running = std::make_unique<admin_test::StandInServer>(false);
  server_->user = "LocalAdministrator";
  server_->password = "made";
  server_->onRequest = [](const SeenRequest& r) -> Lines {
    return {r.word == "GETDOMAINLIST" ? "200 Domain=Main|10.0.0.5|2121|3|1|0|1|0|1" : "500 no"};
  };
  cache_->RequestChildren(local, 1);
  EXPECT_TRUE(PumpUntil([&] { return Child(local, kNodeDomains) != 0; })) << "the domain list came from the server";
  EXPECT_TRUE(services_.calls.empty()) << "the running server was not started again";
  // The connection refreshed the entry read earlier, so the payload now shows the port from the
  // file in place of the default.
  EXPECT_EQ(cache_->GetServerPayload(local)->entry.port, server_->port());
  cache_->RemoveNode(local);
  running.reset();
  ::unsetenv("VELTO_RUNTIME_DIR");
}

TEST_F(SetupCacheTest, FirstTimeUntilClearedAndDueAgainWhenSet) {
  EXPECT_TRUE(cache_->IsFirstTime());
  ASSERT_TRUE(cache_->SetFirstTime(false));
  EXPECT_FALSE(cache_->IsFirstTime());
  ASSERT_TRUE(cache_->SetFirstTime(true));
  EXPECT_TRUE(cache_->IsFirstTime());
}

// The local server started for its domain list comes up while VeltoAdmin
// goes on: the request returns at once and waits, unsent, until the server
// runs and is online on two looks in a row; a server that never comes up
// gets the request after the give-up time, and the connection says what it
// finds.
TEST_F(SetupCacheTest, DomainListWaitsForTheStartedLocalServerWithoutBlocking) {
  ::setenv("VELTO_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
  std::filesystem::create_directories(folder_ / "run");
  std::ofstream(local_->DaemonPath()) << "#!/bin/sh\n";
  services_.installed.insert(kServiceName);  // started through the fake service manager
  // whose files lie in its state folder
  ::setenv("VELTO_STATE_DIR", (folder_ / "state").c_str(), 1);
  std::filesystem::create_directories(folder_ / "state");
  RServerEntry e;
  ASSERT_TRUE(LoadServer(Ini(), *local_, kLocalServerName, &e));
  e.password = "local-secret";
  e.port = server_->port();
  ASSERT_TRUE(SaveServer(Ini(), *local_, kLocalServerName, e));
  server_->user = e.user;
  server_->password = e.password;
  server_->onRequest = [](const SeenRequest& r) -> Lines {
    return {r.word == "GETDOMAINLIST" ? "200 Domain=Main|10.0.0.5|2121|3|1|0|1|0|1" : "500 no"};
  };
  // Whole ticks of the shared timer on the test's clock.
  const auto advance = [&](int ms) {
    // Time moves one tick at a time, with pending work settled after each. A single large step
    // could skip the separate looks at the server that the waiting depends on.
    for (int passed = 0; passed < ms; passed += RTimer::kTickMs) {
      clock_->Advance(RTimer::kTickMs);
      Settle();
    }
  };

  for (const bool comesUp : {true, false}) {
    SCOPED_TRACE(comesUp ? "the server comes up" : "the server never comes up");
    services_.calls.clear();
    // Taken anew in each round, because the connection made in the first round stays in the count.
    const int accepted = server_->accepted;
    const std::int32_t local = cache_->AddNode(root_, kNodeLocalServer, "Local", false);
    const auto began = std::chrono::steady_clock::now();
    cache_->RequestChildren(local, 1);
    // The give-up time runs on the test's clock, which stands still, and no
    // server is up: a request that waited for it would never come back.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60)) << "the window goes on";
    EXPECT_EQ(server_->accepted, accepted) << "held, not sent, while the server starts";
    EXPECT_EQ(services_.calls, std::vector<std::string>{"start Velto"});
    cache_->RequestChildren(local, 1);  // asked again meanwhile: started once
    EXPECT_EQ(services_.calls.size(), 1u);
    advance(3000);
    EXPECT_EQ(server_->accepted, accepted) << "nothing goes before the server is up";
    std::unique_ptr<admin_test::StandInServer> standIn;
    if (comesUp) {
      standIn = std::make_unique<admin_test::StandInServer>(true);
      // Two seconds of a running but offline server must not count as up. After it goes online two
      // ticks are enough, one for each of the two looks in a row.
      advance(2000);
      EXPECT_EQ(server_->accepted, accepted) << "running but offline";
      standIn->SetOffline(false);
      advance(2 * RTimer::kTickMs);
    } else {
      // With the 3000 already passed this stops two ticks short of the give-up time, and nothing
      // may have been sent. Three more ticks end one tick beyond it, and the request goes out.
      advance(RLocalStartWait::kGiveUpMs - 3000 - 2 * RTimer::kTickMs);
      EXPECT_EQ(server_->accepted, accepted) << "still within the give-up time";
      advance(3 * RTimer::kTickMs);
    }
    EXPECT_TRUE(PumpUntil([&] { return Child(local, kNodeDomains) != 0; })) << "the domain list went";
    // The second round adds a new local node, so it starts without a domain list, a connection or
    // a pending start from the first.
    cache_->RemoveNode(local);
  }
  ::unsetenv("VELTO_STATE_DIR");
  ::unsetenv("VELTO_RUNTIME_DIR");
}

TEST_F(SetupCacheTest, LocalServerEntryLivesInTheServersSettingsFile) {
  RServerEntry e;
  EXPECT_FALSE(LoadServer(Ini(), *local_, kLocalServerName, &e)) << "no server program beside";
  std::ofstream(local_->DaemonPath()) << "#!/bin/sh\n";
  const std::string daemonIni = local_->DaemonIniPath();
  // The program is there but no settings file has been written, so the entry is made of defaults
  // and loading still succeeds.
  ASSERT_TRUE(LoadServer(Ini(), *local_, kLocalServerName, &e));
  EXPECT_EQ(e.password, kDefaultLocalPassword);
  EXPECT_EQ(e.port, kDefaultLocalPort);
  EXPECT_EQ(e.host, "127.0.0.1");
  EXPECT_EQ(e.user, "LocalAdministrator");
  EXPECT_FALSE(e.useSSL);

  e.password = "random-local-secret";
  e.port = 43958;
  ASSERT_TRUE(SaveServer(Ini(), *local_, kLocalServerName, e));
  char value[256];
  plat::GetPrivateProfileString("GLOBAL", "LocalSetupPortNo", "none", value, sizeof value, daemonIni.c_str());
  // Saving with port 43958 leaves the key out, so the lookup returns its fallback "none". The
  // later save with 4000 does write it, as the value read back shows.
  EXPECT_STREQ(value, "none");
  plat::GetPrivateProfileString("GLOBAL", "ReloadSettings", "", value, sizeof value, daemonIni.c_str());
  EXPECT_STREQ(value, "1");
  plat::GetPrivateProfileString("GLOBAL", "LocalSetupPassword", "", value, sizeof value, daemonIni.c_str());
  // Compared in scrambled form, which works because ScramblePassword gives the same result for the
  // same text.
  EXPECT_STREQ(value, ScramblePassword("random-local-secret").c_str());
  e.port = 4000;
  ASSERT_TRUE(SaveServer(Ini(), *local_, kLocalServerName, e));
  RServerEntry back;
  ASSERT_TRUE(LoadServer(Ini(), *local_, kLocalServerName, &back));
  EXPECT_EQ(back.password, "random-local-secret");
  EXPECT_EQ(back.port, 4000);
  EXPECT_TRUE(ReadServerList(Ini()).empty()) << "never listed in the administration file";

  cache_->RequestChildren(root_, 0);
  const std::int32_t localNode = Child(root_, kNodeLocalServer);
  ASSERT_NE(localNode, 0);
  // The label in the tree is for display; the payload's name is kLocalServerName, the name under
  // which the entry is loaded and saved.
  EXPECT_EQ(cache_->tree().GetNodeName(localNode), "<< Local Server >>");
  cache_->RequestPayload(localNode, 0);
  EXPECT_EQ(cache_->tree().GetPayload(localNode)->name, kLocalServerName);
}

// The server's settings file holds the local administrator's password:
// one left open to others ends owner-only when VeltoAdmin reads the local
// entry from it and when it writes the password into it.
TEST_F(SetupCacheTest, ServersSettingsFileEndsOwnerOnlyAtLoadAndSave) {
  std::ofstream(local_->DaemonPath()) << "#!/bin/sh\n";
  const std::string daemonIni = local_->DaemonIniPath();
  auto mode = [&] {
    struct stat st {};
    // If the file cannot be read, the result is 01000, which cannot equal the expected 0600, so a
    // missing file fails the check too.
    return ::stat(daemonIni.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
  };
  const std::string text = "[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPassword=" + ScramblePassword("Weak1") + "\n";
  std::ofstream(daemonIni) << text;
  // The mode is set explicitly, because the one a new file gets depends on the process's umask.
  ASSERT_EQ(::chmod(daemonIni.c_str(), 0644), 0);
  RServerEntry e;
  ASSERT_TRUE(LoadServer(Ini(), *local_, kLocalServerName, &e));
  EXPECT_EQ(e.password, "Weak1");
  EXPECT_EQ(mode(), 0600u) << "after a load";

  // Opened up again, since the load has already narrowed it; otherwise the check after the save
  // would pass without the save doing anything.
  ASSERT_EQ(::chmod(daemonIni.c_str(), 0664), 0);
  e.password = "Weak2";
  ASSERT_TRUE(SaveServer(Ini(), *local_, kLocalServerName, e));
  EXPECT_EQ(mode(), 0600u) << "after the password was written";
  RServerEntry back;
  ASSERT_TRUE(LoadServer(Ini(), *local_, kLocalServerName, &back));
  EXPECT_EQ(back.password, "Weak2");
}

}  // namespace
