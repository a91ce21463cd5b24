// Internal to the socket layer: the state that all sockets share.
//
// One instance per process, never destroyed. The accept queue and the
// accept-message flag are guarded by accept_lock (the acceptor thread fills
// the queue); every other member belongs to the thread that started the
// module.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "common/net/thread_pool.h"
#include "common/net/win_socket.h"
#include "platform/accept_watch.h"
#include "platform/socket.h"
#include "platform/window.h"

// A window message kept for later.
struct RMessageStr {
  plat::HWND window = 0;
  plat::UINT message = 0;
  plat::WPARAM wParam = 0;
  plat::LPARAM lParam = 0;
  bool fresh = false;  // re-post queue: held back until the next tick
};

struct RSocketModule {
  static RSocketModule& Get();

  bool started = false;
  plat::WSADATA startup{};
  plat::HWND window = 0;
  std::uintptr_t timer = 0;

  RWinSocket* head = nullptr;    // newest first
  RWinSocket* cursor = nullptr;  // next socket of a list walk in progress
  std::int32_t live = 0;
  std::uint32_t next_id = 1;
  bool ids_wrapped = false;  // the count went past its last value once
  std::unordered_map<plat::SOCKET, RWinSocket*> handles;  // looked up on every network event

  std::mutex accept_lock;
  std::deque<RSockThreadCommStr> accept_queue;
  bool accept_message_posted = false;
  // One thread for every listening TCP socket; made by the first listen.
  std::unique_ptr<plat::AcceptWatch> acceptor;

  std::deque<RMessageStr> repost_queue;
  std::deque<RMessageStr> failed_posts;
  std::deque<std::unique_ptr<char[]>> lookup_buffers;
  std::unique_ptr<RThreadPool> pool;

  plat::HWND trace_window = 0;
  plat::UINT trace_message = 0;
  std::deque<std::uint32_t> traced_owners;  // newest first
  int last_traced_error = 0;

  // ListenOnDynamicPort's range, read on first use, and its picks: from
  // the system's unpredictable source, as its own picks are.
  bool dynamic_ports_read = false;
  plat::DynamicPorts dynamic_ports;
  std::random_device dynamic_port_pick;

  bool send_limit_on = false;
  bool receive_limit_on = false;
  std::int32_t send_limit = 0, send_budget = 0;
  std::int32_t receive_limit = 0, receive_budget = 0;
  std::uint32_t sent_this_second = 0, received_this_second = 0;
  std::uint32_t sent_ring[8] = {};
  std::uint32_t received_ring[8] = {};
  int ring_index = 0;

  RWinSocket::TlsStep tls_handshake_step = nullptr;
  RWinSocket::TlsStep tls_shutdown_step = nullptr;

  // Runs fn on every socket, newest first; fn must not delete sockets.
  template <typename Fn>
  void Walk(Fn fn) {
    for (RWinSocket* s = head; s != nullptr; s = cursor) {
      cursor = s->next_;
      fn(*s);
    }
    cursor = nullptr;
  }

  // A new socket's id: never 0, never one a live socket holds.
  std::uint32_t TakeId();
  static std::int64_t NowSeconds();
  static constexpr std::size_t kLookupBufferSize = 1025;
  std::unique_ptr<char[]> TakeLookupBuffer();
  void ReturnLookupBuffer(std::unique_ptr<char[]> buffer);
};

inline RSocketModule& Mod() { return RSocketModule::Get(); }
