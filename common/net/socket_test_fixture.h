// Test fixture of the socket layer: an owner window that records every
// notification, a fake clock that moves the 1-second tick only when a test
// says so, and loopback connection pairs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "common/net/win_socket.h"
#include "platform/fake_clock.h"
#include "platform/window.h"

// Notifications reach a test as window messages: the owner window's procedure appends each
// kOwnerMsg to notes_, and Count searches that log by socket id. A test therefore starts an
// operation, pumps with PumpUntil, Settle or Tick, and only then checks the log, which keeps
// growing until the test clears it.
class SocketTest : public ::testing::Test {
 public:
  static constexpr plat::UINT kOwnerMsg = 1024;

  struct Note {
    // The id, not a pointer, so a note stays readable after its socket is deleted.
    std::uint32_t id;
    int event;
    int code;
  };
  struct Pair {
    std::unique_ptr<RWinSocket> listener, client, server;
  };

  void SetUp() override {
    clock_ = std::make_unique<plat::ScopedFakeClock>();
    owner_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
      if (m == kOwnerMsg) {
        notes_.push_back({static_cast<std::uint32_t>(l), SockNotifyEvent(w), SockNotifyCode(w)});
        return 0;
      }
      return plat::DefWindowProc(h, m, w, l);
    });
  }
  // The order matters: waiting messages are drained while the module and the owner window still
  // exist, the module stops before the window goes, and the fake clock is given up last.
  void TearDown() override {
    Settle();
    RWinSocket::ShutdownModule();
    plat::DestroyWindow(owner_);
    clock_.reset();
  }

  std::unique_ptr<RWinSocket> Make(int kind = RWinSocket::kTcp) {
    return std::make_unique<RWinSocket>(owner_, kOwnerMsg, kind, 0);
  }

  // A negative code matches every result of the event, so Count(s, kSockEventConnect) counts
  // failed connects as well as good ones.
  int Count(const RWinSocket& s, int event, int code = -1) const {
    int n = 0;
    for (const Note& x : notes_)
      if (x.id == s.id() && x.event == event && (code < 0 || x.code == code)) ++n;
    return n;
  }
  bool PumpUntil(const std::function<bool()>& pred) { return plat::PumpUntilForTesting(pred); }
  void Settle() { plat::SettleForTesting(); }
  // One module second.
  void Tick() {
    // Advancing makes the one-second timer due; the tick runs only when the messages are pumped.
    clock_->Advance(1000);
    plat::PumpMessagesForTesting();
  }

  std::unique_ptr<RWinSocket> Listening() {
    auto l = Make();
    // Port 0 lets the system pick a free port, which GetLocalPort then tells the client.
    EXPECT_EQ(l->Listen(0, false, "127.0.0.1"), kSockOk);
    return l;
  }

  // A connected pair on loopback, both ends owned by the recorder.
  Pair Connected() {
    Pair p;
    p.listener = Listening();
    p.client = Make();
    p.server = Make();
    EXPECT_EQ(p.client->Connect("127.0.0.1", p.listener->GetLocalPort(), 0, nullptr), kSockOk);
    // Accept returns kSockNoConnection on an empty queue, so the listener's notification must come
    // first.
    EXPECT_TRUE(PumpUntil([&] { return Count(*p.listener, kSockEventAccept, kSockOk) > 0; }));
    EXPECT_EQ(p.server->Accept(*p.listener), kSockOk);
    // The wait takes any result code, so a failed connect ends it and the next check reports it.
    EXPECT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventConnect) > 0; }));
    EXPECT_EQ(Count(*p.client, kSockEventConnect, kSockOk), 1);
    return p;
  }

  plat::HWND owner_ = 0;
  std::vector<Note> notes_;
  std::unique_ptr<plat::ScopedFakeClock> clock_;
};
