/*
 * Tests the fan-out with fake sessions that record what they receive. The cases cover the log ring
 * at its capacity, the choice of lines by domain, the keeping, later delivery and trimming of
 * messages, and the broadcasts. The fakes are declared after the fan-out and so are destroyed
 * first; that works because its destructor only drops the pointers.
 */
#include "server/settings/admin_fanout.h"

#include <gtest/gtest.h>

#include "server/settings/account_cache.h"

namespace {

// A session that records what reaches it and takes the messages of the
// domains it covers.
class FakeSession : public RAdminClient {
 public:
  // With no domains given, the session refuses every message.
  explicit FakeSession(std::vector<int> covers = {}) : covers_(std::move(covers)) {}
  void Update(std::int64_t) override {}
  void AddVirtLogLine(const char* line, int domainId) override {
    lines.push_back(std::to_string(domainId) + ":" + line);
  }
  void SendSpyLog(int, const std::vector<std::string>&, int) override {}
  void SendSpyFile(int, const XferStruc&) override {}
  bool SpiesOn(int sessionNumber) const override { return sessionNumber == spied; }
  void SendDomainStat(int domainId) override { stats.push_back(domainId); }
  bool SendSysopMessage(const MsgStruc& m) override {
    for (int d : covers_) {
      if (d == m.DomainID) {
        taken.push_back(m.Text);
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> lines;
  std::vector<int> stats;
  std::vector<std::string> taken;
  int spied = 0;

 private:
  std::vector<int> covers_;
};

MsgStruc Msg(const std::string& text, int domainId) {
  MsgStruc m;
  m.Text = text;
  m.DomainID = domainId;
  return m;
}

// Reduces the messages to their texts, so that one comparison checks both content and order.
std::vector<std::string> Texts(const std::vector<MsgStruc>& kept) {
  std::vector<std::string> out;
  for (const MsgStruc& m : kept) out.push_back(m.Text);
  return out;
}

TEST(LogRing, HoldsTheNewest1023LinesOldestFirst) {
  struct Case {
    int added;
    int held;
  };
  // 1023 lines just fill the ring, 1024 push out the first, 3000 take the write index round twice,
  // and 5 leave it mostly empty.
  for (const Case& c : {Case{1023, 1023}, Case{1024, 1023}, Case{3000, 1023}, Case{5, 5}}) {
    RAdminFanout f;
    for (int i = 0; i < c.added; ++i) f.AddLogLine(std::to_string(i).c_str(), 7);
    std::vector<std::string> lines;
    f.GetDomainLog(lines, 7);
    // Must be an ASSERT: front() and back() below need a list that is not empty.
    ASSERT_EQ(static_cast<int>(lines.size()), c.held) << c.added;
    // Lines are numbered from 0, so after 3000 the oldest one held is 3000 - 1023 = 1977.
    EXPECT_EQ(lines.front(), std::to_string(c.added - c.held)) << c.added;
    EXPECT_EQ(lines.back(), std::to_string(c.added - 1)) << c.added;
  }
}

TEST(LogRing, SelectsByDomainAppendsAndDropsDomainZeroAndBelow) {
  RAdminFanout f;
  FakeSession s;
  f.AddClient(&s);
  f.AddLogLine("a1", 1);
  f.AddLogLine("b1", 2);
  f.AddLogLine("local", 0);
  f.AddLogLine("none", -1);
  f.AddLogLine("a2", 1);
  // Filled beforehand to show that GetDomainLog adds to the list and does not clear it.
  std::vector<std::string> lines = {"x", "y"};
  f.GetDomainLog(lines, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"x", "y", "a1", "a2"}));
  // The session sees both domains but neither dropped line, so the domain check comes before the
  // sessions as well as before the ring.
  EXPECT_EQ(s.lines, (std::vector<std::string>{"1:a1", "2:b1", "1:a2"}));
}

TEST(KeptMessages, OfferedToAllKeptWhenNobodyTakesThem) {
  RAdminFanout f;
  FakeSession a({1}), b({1}), other({2});
  f.AddClient(&a);
  f.AddClient(&b);
  f.PostSysopMessage(Msg("hello", 1));
  EXPECT_EQ(a.taken.size(), 1u);
  EXPECT_EQ(b.taken.size(), 1u);  // every covering session gets it
  EXPECT_TRUE(f.keptMessages().empty());
  f.RemoveClient(&a);
  f.RemoveClient(&b);
  f.RemoveClient(&b);  // not listed any more: no effect

  // No session is registered by now, so all three messages are kept.
  f.PostSysopMessage(Msg("m1", 1));
  f.PostSysopMessage(Msg("m2", 2));
  f.PostSysopMessage(Msg("m3", 1));
  // other was never added to the fan-out: delivery works on the session it is handed. It covers
  // domain 2 and takes m2 from the middle, and the rest keep their order.
  f.DeliverPendingMessages(&other);
  EXPECT_EQ(Texts(f.keptMessages()), (std::vector<std::string>{"m1", "m3"}));
  f.DeliverPendingMessages(&a);
  EXPECT_TRUE(f.keptMessages().empty());
  EXPECT_EQ(a.taken, (std::vector<std::string>{"hello", "m1", "m3"}));
}

TEST(KeptMessages, BoundedToTheNewest) {
  RAdminFanout f;
  for (int i = 0; i < 1000; ++i) f.PostSysopMessage(Msg(std::to_string(i), 1));
  // Exactly 1000 messages are still within the limit; the next one sets off the trim.
  EXPECT_EQ(f.keptMessages().size(), 1000u);
  f.PostSysopMessage(Msg("1000", 1));
  ASSERT_EQ(f.keptMessages().size(), kKeptMessagesKeep);
  // The trim cuts a whole block, not just the one message too many: of 0 to 1000 the oldest 26 go,
  // and 26 to 1000 remain, which is 975.
  EXPECT_EQ(f.keptMessages().front().Text, "26");
  EXPECT_EQ(f.keptMessages().back().Text, "1000");
}

TEST(Broadcasts, ReachEverySessionInOrder) {
  RAdminFanout f;
  FakeSession a, b;
  f.AddClient(&a);
  f.AddClient(&b);
  f.BroadcastDomainStatus(4);
  EXPECT_EQ(a.stats, std::vector<int>{4});
  EXPECT_EQ(b.stats, std::vector<int>{4});
}

TEST(Broadcasts, SomeoneSpiesWhileARegisteredSessionDoes) {
  RAdminFanout f;
  FakeSession a, b;
  f.AddClient(&a);
  f.AddClient(&b);
  // The second session is the spying one, so the search has to go on past a, whose spied is 0.
  b.spied = 7;
  EXPECT_TRUE(f.AnySpiesOn(7));
  EXPECT_FALSE(f.AnySpiesOn(8));
  f.RemoveClient(&b);
  // b.spied is still 7; the answer changes only because b is no longer registered.
  EXPECT_FALSE(f.AnySpiesOn(7));
}

}  // namespace
