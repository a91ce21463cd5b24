// The socket module: start and stop, the "RSockWin" window procedure, owner
// notifications, the queues of messages posted later, the 1-second tick and
// the accept path from the acceptor thread to the listeners.
#include "common/net/socket_module.h"

#include <algorithm>
#include <chrono>

#include "platform/timer.h"

// Holds the state all sockets share and routes messages to them: select events by handle, lookup
// answers by request, accepted connections by listener. An event that could not finish waits in a
// repost queue until the one-second tick makes it due again. Connections come in on the acceptor's
// thread and cross over through accept_queue under accept_lock; the other state is used without a
// lock and must stay on the thread that runs the module's window. StartModule has to succeed
// first. The instance is never deleted, so objects destroyed at exit can still reach it.
RSocketModule& RSocketModule::Get() {
  static RSocketModule* m = new RSocketModule;
  return *m;
}

// Monotonic, so that a clock change cannot expire or keep queued connections.
std::int64_t RSocketModule::NowSeconds() { return plat::NowMs() / 1000; }

// Owners find their sockets by id for the socket's whole life (sessions'
// data sockets, the manager's listeners and control connections): after the
// 32-bit count wraps, an id still held is skipped, or events and accepted
// connections would reach the older socket's owner.
std::uint32_t RSocketModule::TakeId() {
  for (;;) {
    const std::uint32_t id = next_id++;
    // After 4294967295 the count becomes 0, which is passed over so that no socket gets id 0.
    if (next_id == 0) {
      next_id = 1;
      ids_wrapped = true;
    }
    // Before the first wrap no id can repeat, so the walk over the live sockets is spared.
    if (!ids_wrapped) return id;
    bool held = false;
    for (const RWinSocket* s = head; s != nullptr && !held; s = s->next_) held = s->id_ == id;
    if (!held) return id;
  }
}

std::unique_ptr<char[]> RSocketModule::TakeLookupBuffer() {
  if (lookup_buffers.empty()) return std::make_unique<char[]>(kLookupBufferSize);
  auto b = std::move(lookup_buffers.front());
  lookup_buffers.pop_front();
  return b;
}

void RSocketModule::ReturnLookupBuffer(std::unique_ptr<char[]> buffer) {
  if (buffer) lookup_buffers.push_back(std::move(buffer));
}

bool RWinSocket::StartModule() {
  RSocketModule& m = Mod();
  if (TracedWSAStartup(nullptr, 0x0101, &m.startup) != 0) return false;
  if (m.startup.wVersion != 0x0101) {
    // The startup itself succeeded, and each successful one needs its cleanup even when the
    // version is refused.
    TracedWSACleanup(nullptr);
    return false;
  }
  m.window = plat::CreateWindow(&RWinSocket::DispatchProc);
  m.timer = plat::SetTimer(0, 0, 1000, &RWinSocket::OnModuleTimer);
  m.pool = std::make_unique<RThreadPool>(3, -1, 120);
  m.started = true;
  return true;
}

void RWinSocket::ShutdownModule() {
  RSocketModule& m = Mod();
  if (!m.started) return;
  m.acceptor.reset();  // joins its thread: nothing fills the queue after this
  {
    std::lock_guard lock(m.accept_lock);
    // No socket owns these connections yet, so nothing else would close them.
    for (const RSockThreadCommStr& c : m.accept_queue) plat::closesocket(c.accepted);
    m.accept_queue.clear();
    // A message already posted dies with the window. Left on, the flag would keep OnAccepted from
    // posting after a restart.
    m.accept_message_posted = false;
  }
  if (m.window != 0) plat::DestroyWindow(m.window);
  {
    std::lock_guard lock(m.accept_lock);
    m.window = 0;
  }
  if (m.timer != 0) plat::KillTimer(0, m.timer);
  m.timer = 0;
  TracedWSACleanup(nullptr);
  m.lookup_buffers.clear();
  m.started = false;
  m.pool.reset();
}

bool RWinSocket::ModuleStarted() { return Mod().started; }

std::string RWinSocket::GetWinsockDescription() { return Mod().startup.szDescription; }

std::uint16_t RWinSocket::GetMaxSockets() { return Mod().started ? Mod().startup.iMaxSockets : 0; }

std::int32_t RWinSocket::LiveSockets() { return Mod().live; }

void RWinSocket::InstallTlsSteps(TlsStep continueHandshake, TlsStep continueShutdown) {
  Mod().tls_handshake_step = continueHandshake;
  Mod().tls_shutdown_step = continueShutdown;
}

plat::LRESULT RWinSocket::DispatchProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  RSocketModule& m = Mod();
  switch (msg) {
    case kMsgSelect:
    case kMsgRepost: {
      auto it = m.handles.find(static_cast<plat::SOCKET>(wParam));
      // A message can still be queued when its handle has been closed; it is dropped here.
      if (it == m.handles.end()) return 0;
      it->second->DispatchEvent(msg, wParam, lParam);
      // Each handled event lets one due repost follow, which works the queue off between ticks.
      // The iterator is not used again, because the handler may have erased its entry.
      if (!m.repost_queue.empty()) FlushPostQueues();
      return 0;
    }
    case kMsgLookup: {
      RWinSocket* found = nullptr;
      m.Walk([&](RWinSocket& s) {
        if (found == nullptr && s.lookup_pending_ && s.lookup_request_ == wParam) found = &s;
      });
      if (found == nullptr) return 0;
      int error = plat::WSAGETASYNCERROR(lParam);
      if (found->trace_on_)
        found->Trace("WM_SocketService Handle=%d Stat=%s", static_cast<int>(wParam), WsaErrorName(error).c_str());
      found->OnLookupDone(error);
      return 0;
    }
    case kMsgAccepted:
      OnAcceptQueue();
      return 0;
    default:
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void RWinSocket::DispatchEvent(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  long event = plat::WSAGETSELECTEVENT(lParam);
  int error = plat::WSAGETSELECTERROR(lParam);
  if (trace_on_) {
    const char* word = "";
    switch (event) {
      case plat::FD_READ: word = msg == kMsgSelect ? "FD_READ" : "RB_READ"; break;
      case plat::FD_WRITE: word = msg == kMsgSelect ? "FD_WRITE" : "RB_WRITE"; break;
      case plat::FD_CONNECT: word = msg == kMsgSelect ? "FD_CONNECT" : "RB_CONNECT"; break;
      case plat::FD_CLOSE: word = msg == kMsgSelect ? "FD_CLOSE" : "RB_CLOSE"; break;
      default: break;
    }
    Trace("%s Stat=%s", word, WsaErrorName(error).c_str());
  }
  switch (event) {
    case plat::FD_READ:
      // A nonzero result means the handler could not finish, so the same message is kept for a
      // later second.
      if (OnReadEvent(error) != 0) QueueRepost(Mod().window, msg, wParam, lParam);
      break;
    case plat::FD_WRITE:
      if (OnWriteEvent(error) != 0) QueueRepost(Mod().window, msg, wParam, lParam);
      break;
    case plat::FD_CONNECT:
      OnConnectEvent(error);
      break;
    case plat::FD_CLOSE:
      OnCloseEvent(error);
      break;
    default:
      break;
  }
}

// Posts instead of calling, so the handler runs only after the current one has returned. The
// separate message number shows up in the trace as an RB_ word.
void RWinSocket::PostSelf(long event) {
  plat::PostMessage(Mod().window, kMsgRepost, handle_, plat::WSAMAKESELECTREPLY(event, 0));
}

void RWinSocket::NotifyOwner(RSockEvent event, RSockResult code) {
  // A socket without an owner window (address queries) has nobody to tell.
  if (owner_window_ == 0) return;
  plat::WPARAM w = SockNotifyWParam(event, code);
  // A full message queue must not lose an event; it is kept and FlushPostQueues tries again.
  if (!plat::PostMessage(owner_window_, owner_message_, w, id_))
    Mod().failed_posts.push_back({owner_window_, owner_message_, w, id_, false});
}

void RWinSocket::QueueRepost(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  // The last value marks the entry as fresh, which holds it back until the next tick.
  Mod().repost_queue.push_back({hwnd, msg, wParam, lParam, true});
}

void RWinSocket::FlushPostQueues() {
  RSocketModule& m = Mod();
  while (!m.failed_posts.empty()) {
    const RMessageStr& f = m.failed_posts.front();
    // An owner window that is gone will never take it; it must not hold
    // back the notifications behind it.
    if (plat::IsWindow(f.window) && !plat::PostMessage(f.window, f.message, f.wParam, f.lParam)) break;
    m.failed_posts.pop_front();
  }
  if (m.repost_queue.empty()) return;
  // With the budget spent, a reposted event would only come straight back to the queue.
  if (m.send_limit_on && m.send_budget <= 0) return;
  if (m.receive_limit_on && m.receive_budget <= 0) return;
  const RMessageStr& r = m.repost_queue.front();
  // One entry goes out per call, and a fresh one at the front holds back those behind it until
  // OnModuleTimer clears the marks.
  if (r.fresh || !plat::IsWindow(r.window)) return;
  plat::PostMessage(r.window, r.message, r.wParam, r.lParam);
  m.repost_queue.pop_front();
}

void RWinSocket::OnModuleTimer(plat::HWND, plat::UINT, std::uintptr_t, std::uint32_t) {
  RSocketModule& m = Mod();
  // Done before the flush at the end, which would otherwise find its entries still fresh.
  for (RMessageStr& r : m.repost_queue) r.fresh = false;
  m.Walk([](RWinSocket& s) { s.OnSecondTick(); });
  m.sent_ring[m.ring_index] = m.sent_this_second;
  m.received_ring[m.ring_index] = m.received_this_second;
  // The rings keep the last eight seconds; after index 7 the next second overwrites index 0.
  m.ring_index = (m.ring_index + 1) % 8;
  m.sent_this_second = 0;
  m.received_this_second = 0;
  if (m.send_limit_on || m.receive_limit_on) {
    // Overspending is paid back and savings are not carried over. With a limit of 1000, a budget
    // of -300 becomes 700, while 400 left over becomes 1000 and not 1400.
    auto refill = [](std::int32_t limit, std::int32_t& budget) { budget = budget < 0 ? budget + limit : limit; };
    refill(m.send_limit, m.send_budget);
    refill(m.receive_limit, m.receive_budget);
  }
  FlushPostQueues();
}

int RWinSocket::StartAccepting(plat::SOCKET listening) {
  RSocketModule& m = Mod();
  // Created with the first listener and then shared by all of them.
  if (!m.acceptor) m.acceptor = std::make_unique<plat::AcceptWatch>(&RWinSocket::OnAccepted);
  return m.acceptor->Add(listening);
}

void RWinSocket::StopAccepting(plat::SOCKET listening) {
  RSocketModule& m = Mod();
  if (m.acceptor) m.acceptor->Remove(listening);
}

// Runs on the acceptor's thread, so it touches only the queue, under its lock, and leaves the
// sockets to OnAcceptQueue.
void RWinSocket::OnAccepted(plat::SOCKET listening, plat::SOCKET accepted) {
  RSocketModule& m = Mod();
  std::lock_guard lock(m.accept_lock);
  // Bounds the open handles when the window's thread falls behind; what exceeds the limit is
  // closed at once.
  if (m.accept_queue.size() >= kAcceptQueueLimit) {
    plat::closesocket(accepted);
    return;
  }
  m.accept_queue.push_back({listening, accepted, 0});
  // One message serves however many connections arrive before it is handled. If posting fails the
  // flag stays off and the next arrival tries again.
  if (!m.accept_message_posted) m.accept_message_posted = plat::PostMessage(m.window, kMsgAccepted, 0, 0);
}

void RWinSocket::OnAcceptQueue() {
  RSocketModule& m = Mod();
  const std::int64_t expiry = RSocketModule::NowSeconds() + kAcceptExpirySeconds;
  std::unique_lock lock(m.accept_lock);
  while (!m.accept_queue.empty()) {
    RSockThreadCommStr c = m.accept_queue.front();
    m.accept_queue.pop_front();
    // Released while a connection is handed over, so the acceptor is not held up by tracing,
    // notifying or closing.
    lock.unlock();
    auto it = m.handles.find(c.listening);
    RWinSocket* s = it == m.handles.end() ? nullptr : it->second;
    if (s != nullptr && s->trace_on_) s->Trace("TH_ACCEPT - handle=%u", c.accepted);
    // The listener may have closed or filled its own queue since the connection arrived; the
    // handle then has no taker and is closed.
    if (s != nullptr && s->listening_ && s->own_accept_queue_.size() < kAcceptQueueLimit) {
      c.expiry = expiry;
      s->own_accept_queue_.push_back(c);
      if (!s->accept_notified_) {
        s->accept_notified_ = true;
        s->NotifyOwner(kSockEventAccept, kSockOk);
        s->OnEvent(1);
      }
    } else {
      plat::closesocket(c.accepted);
    }
    lock.lock();
  }
  // Cleared under the same lock that showed the queue empty, so an arrival right after it posts a
  // new message and none is left lying.
  m.accept_message_posted = false;
}

void RWinSocket::DropExpiredConnections(std::int64_t now) {
  // Entries are appended with rising expiry times, so the first one still valid ends the search.
  // One that expires at 100 is kept at 100 and dropped at 101.
  while (!own_accept_queue_.empty() && own_accept_queue_.front().expiry < now) {
    plat::SOCKET h = own_accept_queue_.front().accepted;
    own_accept_queue_.pop_front();
    Mod().handles.erase(h);
    CallClose(h);
  }
}

// Closes the connections no Accept has taken; Listen calls it before the socket starts a new
// queue.
void RWinSocket::DropOwnAcceptQueue() {
  for (const RSockThreadCommStr& c : own_accept_queue_) {
    Mod().handles.erase(c.accepted);
    CallClose(c.accepted);
  }
  own_accept_queue_.clear();
}
