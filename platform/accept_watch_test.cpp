/*
 * Runs AcceptWatch against real loopback sockets and checks which listener each accepted
 * connection is reported for. Helpers open listeners on ports the kernel picks, connect clients to
 * them, and read ports back, so a client's local port identifies its connection on the accepting
 * side. The sink stores handle pairs in a mutex-guarded record on the watch's thread while the
 * test thread polls with time limits. That record is declared before the watch in each test,
 * because the sink points into it until the watch has joined its thread.
 */
#include "platform/accept_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket_entry.h"

namespace plat {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  return a;
}

// Binding to port 0 makes the kernel choose a free port, which PortOf reads back later. A failure
// is recorded but s is still returned, so the caller carries on with a socket that may be
// unusable.
SOCKET Listener() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0) {
    ADD_FAILURE() << "no listener: " << WSAGetLastError();
  }
  return s;
}

// The local port of s, or with peer its remote end's port.
std::uint16_t PortOf(SOCKET s, bool peer = false) {
  sockaddr_in a{};
  int len = sizeof a;
  auto* at = reinterpret_cast<sockaddr*>(&a);
  EXPECT_EQ(peer ? getpeername(s, at, &len) : getsockname(s, at, &len), 0);
  return ntohs(a.sin_port);
}

// A blocking client connected to port (the kernel completes it before accept).
SOCKET Client(std::uint16_t port) {
  SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  EXPECT_EQ(connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  return c;
}

// Reads the count from the "Threads:" line: substr(8) drops those eight characters and stoi skips
// the blank space before the number. Gives -1 when there is no such line.
int ProcessThreads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Records what the sink receives.
struct Taken {
  std::mutex mu;
  std::vector<std::pair<SOCKET, SOCKET>> items;  // listening, accepted

  AcceptWatch::Sink Sink() {
    // Captures this, so the Taken object must stay in place and outlive the watch that holds the
    // sink.
    return [this](SOCKET l, SOCKET a) {
      std::lock_guard lock(mu);
      items.emplace_back(l, a);
    };
  }
  std::size_t Size() {
    std::lock_guard lock(mu);
    return items.size();
  }
  bool WaitFor(std::size_t n) {
    // Polls up to 2000 times at 5 ms, about 10 s, but stops as soon as n items are there.
    for (int i = 0; i < 2000 && Size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Size() >= n;
  }
  ~Taken() {
    // The sink owns what it is handed, so the accepted handles are closed here. No lock is taken:
    // the watch is destroyed first and its thread has ended.
    for (auto& [l, a] : items) closesocket(a);
  }
};

TEST(AcceptWatchTest, OneThreadTakesTheConnectionsOfEveryListenerInOrder) {
  const int before = ProcessThreads();
  Taken taken;
  std::vector<SOCKET> listeners, clients;
  std::vector<std::vector<std::uint16_t>> clientPorts(3);
  {
    AcceptWatch watch(taken.Sink());
    for (int i = 0; i < 300; ++i) {
      listeners.push_back(Listener());
      ASSERT_EQ(watch.Add(listeners.back()), 0);
    }
    EXPECT_LE(ProcessThreads(), before + 1) << "one thread, whatever the number of listeners";
    // Three listeners, four connections each, made one listener after the other.
    for (int l = 0; l < 3; ++l) {
      for (int k = 0; k < 4; ++k) {
        // Uses listeners 0, 100 and 200 of the 300, so the set is large while few members are
        // busy.
        clients.push_back(Client(PortOf(listeners[l * 100])));
        clientPorts[l].push_back(PortOf(clients.back()));
      }
    }
    ASSERT_TRUE(taken.WaitFor(12));
    std::vector<std::vector<std::uint16_t>> seen(3);
    // Read without the lock: all 3 * 4 = 12 connections have arrived and no client connects any
    // more, so the sink does not run during this loop.
    for (auto& [l, a] : taken.items) {
      int index = -1;
      for (int k = 0; k < 3; ++k)
        if (listeners[k * 100] == l) index = k;
      ASSERT_GE(index, 0) << "a connection handed over with the wrong listener";
      // The remote port of the accepted end equals the client's local port stored in clientPorts.
      seen[index].push_back(PortOf(a, true));
    }
    EXPECT_EQ(seen, clientPorts) << "each listener's connections in the order they came";
  }
  EXPECT_LE(ProcessThreads(), before) << "the destructor joins the thread";
  for (SOCKET s : clients) closesocket(s);
  for (SOCKET s : listeners) closesocket(s);
}

TEST(AcceptWatchTest, RemovedListenerIsNoLongerServedAndClosesQuietly) {
  Taken taken;
  AcceptWatch watch(taken.Sink());
  SOCKET kept = Listener(), removed = Listener();
  ASSERT_EQ(watch.Add(kept), 0);
  ASSERT_EQ(watch.Add(removed), 0);
  EXPECT_EQ(watch.WatchedForTesting(), 2u);
  watch.Remove(removed);
  watch.Remove(removed);  // twice is harmless
  EXPECT_EQ(watch.WatchedForTesting(), 1u);
  // The kernel still completes the handshake; nobody takes the connection.
  SOCKET waiting = Client(PortOf(removed));
  // Connected after waiting, so by the time this one is delivered a connection wrongly taken from
  // removed would have been ready too; the 50 ms pause below gives it extra time to show up.
  SOCKET served = Client(PortOf(kept));
  ASSERT_TRUE(taken.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(taken.Size(), 1u);
  EXPECT_EQ(taken.items[0].first, kept);
  EXPECT_EQ(closesocket(removed), 0);
  EXPECT_EQ(closesocket(kept), 0);
  // A listener closed without Remove leaves the set on its own.
  SOCKET closedUnder = Listener();
  ASSERT_EQ(watch.Add(closedUnder), 0);
  closesocket(closedUnder);
  // Needs kept to leave the set as well, since it was also closed without Remove. Waits at most
  // 400 * 5 ms = 2 s.
  for (int i = 0; i < 400 && watch.WatchedForTesting() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(watch.WatchedForTesting(), 0u);
  closesocket(waiting);
  closesocket(served);
}

// Passive listeners come and go by the thousand under load: a listener
// that opens on the descriptor of one just closed must never be served as
// the old one, nor the old one's connections reach the new one.
TEST(AcceptWatchTest, ListenerOnTheDescriptorOfAClosedOneGetsOnlyItsOwnConnections) {
  Taken taken;
  AcceptWatch watch(taken.Sink());
  // Index of the first item not checked yet, carried from round to round because items is never
  // cleared.
  std::size_t seen = 0;
  for (int round = 0; round < 20; ++round) {
    SOCKET old = Listener();
    const int oldFd = internal::FindEntry(old)->fd;
    ASSERT_EQ(watch.Add(old), 0);
    SOCKET early = Client(PortOf(old));
    ASSERT_TRUE(taken.WaitFor(seen + 1));
    // May still wait in the old listener's queue when it goes.
    SOCKET late = Client(PortOf(old));
    watch.Remove(old);
    ASSERT_EQ(closesocket(old), 0);

    // Opened right after old closed: the kernel hands out the lowest free descriptor, so this
    // should get oldFd again, which the next check confirms.
    SOCKET fresh = Listener();
    ASSERT_EQ(internal::FindEntry(fresh)->fd, oldFd) << "the descriptor was not reused";
    ASSERT_NE(fresh, old) << "a handle was reused";
    // The old handle must stay dead even though its descriptor number is open again under fresh.
    EXPECT_EQ(closesocket(old), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    ASSERT_EQ(watch.Add(fresh), 0);
    SOCKET own = Client(PortOf(fresh));
    const std::uint16_t oldPeers[] = {PortOf(early), PortOf(late)};
    // Running out of time here is no failure by itself; the toFresh count below reports a missing
    // connection.
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(taken.mu);
        if (!taken.items.empty() && taken.items.back().first == fresh) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Leaves time for a surplus connection to arrive, which would raise toFresh above 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(taken.mu);
      int toFresh = 0;
      // Whether late was taken before Remove is a matter of timing, so a round adds two items or
      // three; starting at 0, seen ends at 2 or 3. Both pass, as long as exactly one belongs to
      // fresh.
      for (; seen < taken.items.size(); ++seen) {
        const auto& [listening, accepted] = taken.items[seen];
        const std::uint16_t peer = PortOf(accepted, true);
        if (listening == fresh) {
          ++toFresh;
          EXPECT_EQ(peer, PortOf(own)) << "round " << round << ": an old connection reached the new listener";
        } else {
          EXPECT_EQ(listening, old) << "round " << round;
          EXPECT_TRUE(peer == oldPeers[0] || peer == oldPeers[1]) << "round " << round;
        }
      }
      EXPECT_EQ(toFresh, 1) << "round " << round;
    }
    watch.Remove(fresh);
    closesocket(fresh);
    for (SOCKET c : {early, late, own}) closesocket(c);
  }
}

TEST(AcceptWatchTest, AddRefusesWhatIsNoListeningHandle) {
  Taken taken;
  AcceptWatch watch(taken.Sink());
  EXPECT_EQ(watch.Add(123456789), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(watch.WatchedForTesting(), 0u);
}

}  // namespace
}  // namespace plat
