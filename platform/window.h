// Windows, per-thread message queues and the message loop.
//
// A window is a numeric handle bound to the thread that created it, with a
// procedure. Each thread has one FIFO queue shared by all its windows, so
// posted order holds across windows of one thread. GetMessage waits on the
// queue, the thread's timers and the descriptors watched with WatchFd at once.
//
// Thread rule: PostMessage may be called from any thread; every other call
// acts on the calling thread's windows and loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace plat {

// Window handles are never reused within a process; 0 means none.
using HWND = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Creates a window owned by the calling thread. The procedure receives
// WM_CREATE before this returns and WM_DESTROY from DestroyWindow.
HWND CreateWindow(WindowProc proc);
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

// Thread-safe. False when the window is gone or its thread's queue is full.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Same thread: calls the procedure directly. Other thread: waits until the
// owner's loop has run it. Returns 0 for a window that does not exist.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Ends the calling thread's loop after the messages posted before it.
void PostQuitMessage(int exitCode);

// Waits for the next message of the calling thread (running due timers and
// descriptor handlers meanwhile). False when WM_QUIT was taken; msg->wParam
// then holds the exit code.
bool GetMessage(MSG* msg);
LRESULT DispatchMessage(const MSG& msg);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Descriptor readiness in the calling thread's loop (epoll level-triggered
// semantics). The handler runs on that thread between messages.
constexpr std::uint32_t kFdRead = 1u << 0;
constexpr std::uint32_t kFdWrite = 1u << 1;
constexpr std::uint32_t kFdError = 1u << 2;  // error or hang-up, always reported
using FdHandler = std::function<void(std::uint32_t events)>;
[[nodiscard]] bool WatchFd(int fd, std::uint32_t events, FdHandler handler);
[[nodiscard]] bool ModifyFd(int fd, std::uint32_t events);
void UnwatchFd(int fd);

// Running this loop inside another program loop (a toolkit's): watch
// LoopDescriptor() for reading and call PumpMessages() whenever it is
// readable. PumpMessages runs what is ready without waiting and leaves the
// descriptor readable while messages wait or when the next timer falls
// due; false once WM_QUIT was reached.
int LoopDescriptor();
bool PumpMessages();

// Test seams.
void SetQueueLimitForTesting(std::size_t limit);  // 0 restores the default
// Runs everything that is ready now (messages, due timers, ready
// descriptors) without waiting. Returns false if WM_QUIT was reached.
bool PumpMessagesForTesting();
// How long a test waits for an event: until shortly before the test's own
// time limit, which ctest gives in VELTO_TEST_TIMEOUT (seconds), or an
// end-to-end script's in VELTO_E2E_TIMEOUT to the programs it drives (120
// when neither is set), so that a busy machine only makes a wait longer
// and a hang still fails with the test's own message.
std::chrono::milliseconds TestWaitLimit();
// Pumps until done() holds, for at most limit of real time (a loaded
// machine may starve the socket threads; a passing wait ends at once).
// Whether done() held.
bool PumpUntilForTesting(const std::function<bool()>& done, std::chrono::milliseconds limit = TestWaitLimit());
// Pumps a while longer, to show that nothing more arrives.
void SettleForTesting();

}  // namespace plat
