/*
 * Checks the one-second step against real loopback connections: time-outs, reads below the wake
 * mark, speed budgets, transfer rates and the expiry of waiting connections. Module time moves
 * only when a test advances the fake clock, while network traffic and lookup threads run by
 * themselves and are waited for with PumpUntil or Settle. The usual path is to connect a pair, arm
 * an operation, move the seconds one by one and count the notes the owner window recorded. Tests
 * that loop over cases connect a new pair for each and clear the notes, since connecting leaves
 * accept and connect notes behind.
 */
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/socket_test_fixture.h"

namespace {

class TimeoutTest : public SocketTest {};

// A name service that answers only when released (at most five seconds).
// Lookup threads may outlive the test, so they share the gate by ownership.
struct SlowResolver {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // Stays true once set, so a lookup thread that reaches the gate late passes without waiting.
    bool released = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // The lambda holds its own copy of the shared pointer, which keeps the gate alive for a thread
  // still waiting after this object is gone.
  SlowResolver() {
    plat::SetResolversForTesting(
        [g = gate](const std::string&) {
          std::unique_lock lock(g->mu);
          g->cv.wait_for(lock, std::chrono::seconds(5), [&] { return g->released; });
          plat::HostAnswer a;
          a.addresses = {plat::inet_addr("127.0.0.1")};
          return a;
        },
        nullptr);
  }
  ~SlowResolver() {
    {
      // Set under the mutex, so a thread between testing the flag and going to sleep cannot miss
      // the wake-up that follows.
      std::lock_guard lock(gate->mu);
      gate->released = true;
    }
    gate->cv.notify_all();
    plat::SetResolversForTesting(nullptr, nullptr);
  }
};

// Each case arms one operation and names the tick on which it must expire. The step counts first
// and compares after, so a time-out of 2 gives counter 1 on the first tick and expires on the
// second, when the counter reaches 2. The numbers given to SetTimeouts stand in the order accept,
// connect, send, receive, lookup, handshake, TLS shutdown; a 0 leaves that time-out unchanged.
TEST_F(TimeoutTest, AnExpiredTimeoutEndsOnlyItsOperation) {
  SlowResolver slow;
  // Declared outside the cases because the receive and the lookup go on using the buffer after the
  // start function has returned.
  char name[64];
  // 32 MiB is meant to exceed what the connection buffers for a peer that does not read: the send
  // time-out fires only while bytes are left to send.
  std::vector<char> big(32 << 20);
  // Keeps the socket of the last case alive after its start function returns; it belongs to no
  // pair.
  std::unique_ptr<RWinSocket> extra;
  struct Case {
    const char* what;
    std::function<RWinSocket*(Pair&)> start;
    int ticks;
    RSockEvent event;
    RSockResult code;
  } cases[] = {
      {"receive, 2 s", [&](Pair& p) {
         p.server->SetTimeouts({0, 0, 0, 2, 0, 0, 0}, true);
         EXPECT_EQ(p.server->ReceiveInto(name, sizeof name, nullptr, 0), kSockOk);
         return p.server.get();
       }, 2, kSockEventReceive, kSockTimeout},
      {"send to a peer that reads nothing, 3 s in all", [&](Pair& p) {
         // With reset on activity off, the part of the block that does go out does not restart the
         // count, so the three seconds cover the whole send.
         p.client->SetTimeouts({0, 0, 3, 0, 0, 0, 0}, false);
         EXPECT_EQ(p.client->SendBuffer(big.data(), static_cast<std::int32_t>(big.size()), nullptr), kSockOk);
         return p.client.get();
       }, 3, kSockEventSend, kSockTimeout},
      {"accept, 2 s", [&](Pair& p) {
         p.listener->SetTimeouts({2, 0, 0, 0, 0, 0, 0}, true);
         return p.listener.get();
       }, 2, kSockEventAccept, kSockTimeout},
      {"lookup, 2 s", [&](Pair& p) {
         std::snprintf(name, sizeof name, "slow.test");
         p.server->SetTimeouts({0, 0, 0, 0, 2, 0, 0}, true);
         EXPECT_EQ(p.server->ResolveHost(name, sizeof name), kSockOk);
         return p.server.get();
       }, 2, kSockEventLookup, kSockTimeout},
      {"lookup of a connect: the name counts as not found", [&](Pair&) {
         extra = Make();
         extra->SetTimeouts({0, 0, 0, 0, 2, 0, 0}, true);
         // The connect waits for the name first. When the lookup expires, the step sends no lookup
         // note but starts the connect without an address, which reports the host as not found.
         // The connect's own counter stands still while the lookup is pending.
         EXPECT_EQ(extra->Connect("slow.test", 21, 0, nullptr), kSockOk);
         return extra.get();
       }, 2, kSockEventConnect, kSockHostNotFound},
  };
  for (const Case& c : cases) {
    Pair p = Connected();
    // Drops the accept and connect notes of the set-up, because the checks below look at the whole
    // log and not just at one socket.
    notes_.clear();
    RWinSocket* s = c.start(p);
    Settle();
    // Runs one tick fewer than the time-out, so a count that starts one too high shows up as an
    // early note.
    for (int i = 1; i < c.ticks; ++i) Tick();
    EXPECT_TRUE(notes_.empty()) << c.what << ": nothing before the time-out";
    Tick();
    Settle();
    EXPECT_EQ(Count(*s, c.event, c.code), 1) << c.what;
    // Two more seconds would repeat the note if the expired operation were still marked as
    // pending.
    Tick();
    Tick();
    EXPECT_EQ(notes_.size(), 1u) << c.what << ": one notification, nothing else";
    // Separates the two lookup cases: a plain lookup reports its own time-out, a lookup made for a
    // connect must not.
    EXPECT_EQ(Count(*s, kSockEventLookup), c.event == kSockEventLookup ? 1 : 0) << c.what;
  }
}

// A receive time-out of 3 is set first, then the second value. 0 keeps the 3, -5 is stored as -1
// and never expires, and 1 replaces it, so the note is due on tick 3, not at all, or on tick 1.
TEST_F(TimeoutTest, SetTimeoutsKeepsZeroAndDropsNegative) {
  struct Case {
    std::int32_t second;  // applied after a receive time-out of 3
    int expiresAfter;     // 0: never within 6 s
  } cases[] = {{0, 3}, {-5, 0}, {1, 1}};
  for (const Case& c : cases) {
    Pair p = Connected();
    notes_.clear();
    char buf[8];
    p.server->SetTimeouts({0, 0, 0, 3, 0, 0, 0}, true);
    p.server->SetTimeouts({0, 0, 0, c.second, 0, 0, 0}, true);
    ASSERT_EQ(p.server->ReceiveInto(buf, sizeof buf, nullptr, 0), kSockOk);
    Settle();
    // 0 means no time-out seen yet; the loop stops at the first tick that brings one, so at holds
    // that tick's number.
    int at = 0;
    for (int i = 1; i <= 6 && at == 0; ++i) {
      Tick();
      if (Count(*p.server, kSockEventReceive, kSockTimeout) == 1) at = i;
    }
    EXPECT_EQ(at, c.expiresAfter) << c.second;
  }
}

// Each tick raises the counter to 1 and the byte sent after it sets it back to 0, so a time-out of
// 2 is not reached in four seconds. Without the restart the second tick would already expire it.
// Once the bytes stop, two ticks are enough.
TEST_F(TimeoutTest, ActivityRestartsTheReceiveTimeout) {
  Pair p = Connected();
  char buf[64];
  p.server->SetTimeouts({0, 0, 0, 2, 0, 0, 0}, true);
  // With a note for each arrival the receive reports every byte and yet stays armed; four bytes do
  // not fill the 64-byte buffer.
  ASSERT_EQ(p.server->ReceiveInto(buf, sizeof buf, nullptr, kSockNotifyEachArrival), kSockOk);
  for (int i = 0; i < 4; ++i) {
    Tick();
    ASSERT_EQ(p.client->SendBuffer("x", 1, nullptr), kSockOk);
    ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) == i + 1; }));
  }
  EXPECT_EQ(Count(*p.server, kSockEventReceive, kSockTimeout), 0);
  Tick();
  Tick();
  EXPECT_EQ(Count(*p.server, kSockEventReceive, kSockTimeout), 1);
}

// A receive of a 512 KiB block that wakes at half of it.
struct HalfBlockReceive {
  explicit HalfBlockReceive(SocketTest::Pair& p) : pair(p) {}
  // Not part of the constructor, because a fatal gtest assertion returns from its function and so
  // needs one that returns void. A failure here leaves Arm only; the calling test goes on.
  void Arm() {
    ASSERT_EQ(pair.server->ReceiveInto(block.data(), static_cast<std::int32_t>(block.size()), &received,
                                       kSockWakeAtHalfBlock),
              kSockOk);
  }
  SocketTest::Pair& pair;
  std::vector<char> block = std::vector<char>(512 << 10);
  std::uint32_t received = 0;
};

// A receive that wakes at half its block: a sender slower than that still
// has its bytes taken each second, and it is not timed out while they
// come; its end delivers the rest.
TEST_F(TimeoutTest, ASlowSenderIsReadEachSecondBelowTheWakeMark) {
  Pair p = Connected();
  HalfBlockReceive r(p);
  // Two seconds without activity would end the receive, while the pieces arrive one second apart
  // for four seconds.
  p.server->SetTimeouts({0, 0, 0, 2, 0, 0, 0}, true);
  r.Arm();
  const std::string piece(1000, 'x');
  for (std::uint32_t second = 1; second <= 4; ++second) {
    ASSERT_EQ(p.client->SendBuffer(piece.data(), static_cast<std::int32_t>(piece.size()), nullptr), kSockOk);
    ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == static_cast<int>(second); }));
    // The piece should have arrived before the tick, since the step asks for waiting bytes only
    // once. Finding some, it sets the counter to 0 and posts a read event to itself; the time-out
    // check after that counts to 1, still below 2.
    Settle();
    Tick();
    ASSERT_TRUE(PumpUntil([&] { return r.received == second * piece.size(); }))
        << "second " << second << ": " << r.received;
  }
  EXPECT_EQ(Count(*p.server, kSockEventReceive), 0) << "no time-out, and the block is not full";
  ASSERT_EQ(p.client->SendBuffer(piece.data(), static_cast<std::int32_t>(piece.size()), nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 5; }));
  // Closing the sender must deliver the fifth piece, although it lies below the mark and no tick
  // follows.
  ASSERT_EQ(p.client->Close(0), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return r.received == 5 * piece.size(); })) << r.received;
  // The receive has ended with the connection, so two more seconds must not turn it into a
  // time-out.
  Tick();
  Tick();
  EXPECT_EQ(Count(*p.server, kSockEventReceive, kSockTimeout), 0);
}

// Once less than half the block is still to come, the rest completes it
// without waiting for the next second.
TEST_F(TimeoutTest, TheRestOfABlockBelowTheWakeMarkCompletesIt) {
  Pair p = Connected();
  HalfBlockReceive r(p);
  r.Arm();
  // 300 KiB passes the 256 KiB mark and leaves 212 KiB, less than the mark. A mark that stayed at
  // 256 KiB would leave the rest unread until a tick, and this test makes none.
  const std::vector<char> first(300 << 10, 'a'), rest(r.block.size() - first.size(), 'b');
  ASSERT_EQ(p.client->SendBuffer(first.data(), static_cast<std::int32_t>(first.size()), nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return r.received >= r.block.size() / 2; })) << r.received;
  ASSERT_EQ(p.client->SendBuffer(rest.data(), static_cast<std::int32_t>(rest.size()), nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) == 1; })) << r.received;
  // The last byte comes from the second send, which shows that the rest went behind the first part
  // and filled the block to its end.
  EXPECT_EQ(r.block.back(), 'b');
}

// A transfer that ends takes what waits below the wake mark at once, as
// far as its taker wants it, whatever the speed limit; bytes that arrived
// before the peer's reset are among them.
TEST_F(TimeoutTest, WhatWaitsBelowTheWakeMarkIsTakenOnRequest) {
  Pair p = Connected();
  std::vector<char> block(512 << 10);
  std::uint32_t received = 0;
  // 100 bytes a second would let the 1000 bytes through in ten seconds at best; TakeArrived has to
  // deliver them with no tick at all.
  p.server->SetSpeedLimit(100);
  ASSERT_EQ(p.server->ReceiveInto(block.data(), static_cast<std::int32_t>(block.size()), &received,
                                  kSockWakeAtHalfBlock),
            kSockOk);
  std::string sent(1000, ' ');
  // The alphabet repeats every 26 bytes and a piece holds 300, which is not a multiple of 26, so
  // pieces lost or swapped show up when the texts are compared.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(p.client->SendBuffer(sent.data(), static_cast<std::int32_t>(sent.size()), nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 1; }));
  Settle();
  EXPECT_EQ(received, 0u) << "below the mark, nothing is read before the next second";

  char piece[300];
  std::string taken;
  // Builds the callback that TakeArrived runs for each piece: it appends the n bytes found in the
  // buffer, and its result says whether to go on.
  auto take = [&](bool more) {
    return [&, more](std::int32_t n) {
      taken.append(piece, static_cast<std::size_t>(n));
      return more;
    };
  };
  EXPECT_EQ(p.server->TakeArrived(piece, sizeof piece, take(false)), 300u) << "the taker stops after a piece";
  p.client.reset();  // a deleted socket resets its connection
  // 300 of the 1000 bytes are gone, so 700 remain; with a 300-byte buffer that takes at least
  // three pieces.
  EXPECT_EQ(p.server->TakeArrived(piece, sizeof piece, take(true)), 700u);
  EXPECT_EQ(taken, sent);
  EXPECT_EQ(p.server->TakeArrived(piece, sizeof piece, take(true)), 0u) << "nothing more, no wait";
}

// Sends, and block receives whose data already waits (read at once when
// armed), move only what the budget of each second allows.
TEST_F(TimeoutTest, SpeedLimitsHoldATransferToItsBudget) {
  // The number of the limit appears in the failure text: 0 is the socket's own limit, 1 the
  // server-wide one, 2 the server-wide one on an uncounted socket.
  enum Limit { kOwn, kServerWide, kServerWideUncounted };
  struct Case {
    bool receive;
    Limit limit;
  } cases[] = {{false, kOwn}, {false, kServerWide}, {false, kServerWideUncounted}, {true, kOwn}, {true, kServerWide}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.receive ? "receive " : "send ") + std::to_string(c.limit);
    Pair p = Connected();
    notes_.clear();
    std::vector<char> out(2500, 'q'), in(2500);
    if (c.receive) {
      // Sent in full before the receiver arms and before any limit is set, so the receive finds
      // its data waiting and only the receiver is held back.
      ASSERT_EQ(p.client->SendBuffer(out.data(), 2500, nullptr), kSockOk);
      ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 1; }));
    }
    RWinSocket& limited = c.receive ? *p.server : *p.client;
    if (c.limit == kOwn) limited.SetSpeedLimit(1000);
    else if (c.receive) RWinSocket::SetGlobalSpeedLimits(0, 1000);
    else RWinSocket::SetGlobalSpeedLimits(1000, 0);
    if (c.limit == kServerWideUncounted) limited.set_uncounted(true);
    std::uint32_t moved = 0;
    if (c.receive) {
      ASSERT_EQ(p.server->ReceiveInto(in.data(), 2500, &moved, 0), kSockOk);
    } else {
      ASSERT_EQ(p.client->SendBuffer(out.data(), 2500, &moved), kSockOk);
    }
    const int event = c.receive ? kSockEventReceive : kSockEventSend;
    Settle();
    if (c.limit == kServerWideUncounted) {
      EXPECT_EQ(moved, 2500u) << "uncounted sockets run at full speed";
    } else {
      // 2500 bytes at 1000 a second: the first budget moves 1000 and is used up, the next tick
      // refills it for 2000 in all, and the one after needs only 500 of its 1000. The end is
      // reported once, with the last part.
      EXPECT_EQ(moved, 1000u) << what;
      Tick();
      Settle();
      EXPECT_EQ(moved, 2000u) << what;
      EXPECT_EQ(Count(limited, event), 0) << what;
      Tick();
      Settle();
      EXPECT_EQ(moved, 2500u) << what;
    }
    EXPECT_EQ(Count(limited, event, kSockOk), 1) << what;
    // The server-wide limits belong to the module, not to a socket, so they would slow the next
    // case's set-up if they stayed on.
    RWinSocket::SetGlobalSpeedLimits(0, 0);
  }
}

TEST_F(TimeoutTest, RatesAverageTheLastEightSeconds) {
  Pair p = Connected();
  std::vector<char> out(4000, 'r'), in(4000);
  Tick();
  // The tick before this loop closes the current second; eight more push its count out of the
  // eight-slot ring, so the rates start from 0.
  for (int i = 0; i < 8; ++i) Tick();  // empty the rings
  ASSERT_EQ(RWinSocket::SendRate(), 0u);
  ASSERT_EQ(p.server->ReceiveInto(in.data(), 4000, nullptr, 0), kSockOk);
  ASSERT_EQ(p.client->SendBuffer(out.data(), 4000, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) == 1; }));
  // The bytes of the running second become visible only when a tick moves them to the finished
  // second.
  EXPECT_EQ(p.client->bytes_last_second(), 0u);
  Tick();
  EXPECT_EQ(p.client->bytes_last_second(), 4000u);
  // 4000 bytes in one of eight slots average 4000 / 8 = 500 a second. Bandwidth adds both rings
  // before dividing: 8000 / 8 = 1000.
  EXPECT_EQ(RWinSocket::SendRate(), 500u);
  EXPECT_EQ(RWinSocket::ReceiveRate(), 500u);
  EXPECT_EQ(RWinSocket::Bandwidth(), 1000u) << "both directions together";
  // With the tick above these make eight, so the slot with the 4000 bytes is still in the ring;
  // the ninth tick overwrites it.
  for (int i = 0; i < 7; ++i) Tick();
  EXPECT_EQ(RWinSocket::SendRate(), 500u) << "still within eight seconds";
  Tick();
  EXPECT_EQ(RWinSocket::SendRate(), 0u);
  EXPECT_EQ(RWinSocket::Bandwidth(), 0u);
  EXPECT_EQ(p.client->bytes_last_second(), 0u);
}

// Raw loopback clients, connected with blocking calls.
std::vector<plat::SOCKET> RawClients(std::uint16_t port, int n) {
  // The handles are plain sockets unknown to the module, and the caller has to close them. A
  // failed connect is reported, but its handle is still returned, so the result has n entries
  // either way.
  std::vector<plat::SOCKET> out;
  plat::sockaddr_in a{};
  a.sin_family = plat::AF_INET;
  a.sin_port = plat::htons(port);
  a.sin_addr.s_addr = plat::inet_addr("127.0.0.1");
  for (int i = 0; i < n; ++i) {
    plat::SOCKET s = plat::socket(plat::AF_INET, plat::SOCK_STREAM, 0);
    EXPECT_EQ(plat::connect(s, reinterpret_cast<plat::sockaddr*>(&a), sizeof a), 0);
    out.push_back(s);
  }
  return out;
}

TEST_F(TimeoutTest, ListenerQueueHoldsFiveHundredAndExpires) {
  auto listener = Listening();
  std::vector<plat::SOCKET> clients;
  // 102 batches of 5 make 510 connections, ten more than the queue holds.
  for (int i = 0; i < 102; ++i) {
    auto batch = RawClients(listener->GetLocalPort(), 5);
    clients.insert(clients.end(), batch.begin(), batch.end());
    Settle();
  }
  ASSERT_TRUE(PumpUntil([&] {
    RSockStatus st;
    listener->GetStatus(&st);
    return st.connection_waiting == 1;
  }));
  Settle();
  // 500 connections wait, yet the owner hears of one; the next is announced after an accept has
  // taken the first.
  EXPECT_EQ(Count(*listener, kSockEventAccept, kSockOk), 1);
  // The 510 connections met a queue of 500: ten were closed on arrival.
  // The accept thread may still be taking the last ones, so wait for them.
  for (plat::SOCKET c : clients) {
    // Without non-blocking mode, recv on a connection that is still open would wait for data that
    // never comes.
    plat::u_long on = 1;
    plat::ioctlsocket(c, plat::FIONBIO, &on);
  }
  auto closedByServer = [&] {
    int n = 0;
    for (plat::SOCKET c : clients) {
      char b;
      // 0 means the server closed the connection in order; an open one gives an error because
      // nothing has arrived. A closed one keeps returning 0, so the count can be repeated.
      if (plat::recv(c, &b, 1, 0) == 0) ++n;
    }
    return n;
  };
  EXPECT_TRUE(PumpUntil([&] { return closedByServer() >= 10; }));
  Settle();
  EXPECT_EQ(closedByServer(), 10);

  auto taken = Make();
  ASSERT_EQ(taken->Accept(*listener), kSockOk);
  Settle();  // the next waiting connection is announced
  notes_.clear();
  // One jump of 121 seconds instead of 121 ticks.
  clock_->Advance(121 * 1000);  // past the expiry of every waiting connection
  plat::PumpMessagesForTesting();
  auto late = Make();
  EXPECT_EQ(late->Accept(*listener), kSockNoConnection);
  Settle();
  EXPECT_EQ(Count(*listener, kSockEventAccept), 0) << "expiry tells nobody";
  int closedAfterExpiry = 0;
  for (plat::SOCKET c : clients) {
    char b;
    if (plat::recv(c, &b, 1, 0) == 0) ++closedAfterExpiry;
    plat::closesocket(c);
  }
  // 510 less the one accepted: ten closed on arrival and 499 expired in the queue. The accepted
  // socket is still alive here, so its client does not read as closed.
  EXPECT_EQ(closedAfterExpiry, 509) << "all but the one taken";
}

}  // namespace
