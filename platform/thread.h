// Threads of the system: start with a stack size hint, wait for the end,
// current thread ID.
//
// The handle of a thread is a waitable object (sync.h): it is signalled when
// the thread's procedure has returned. CloseHandle may be called at any time
// and never stops the thread; once the last handle is closed and the thread
// has ended, its resources go back (the thread is joined, or detached when it
// ends after the last close). Whoever starts a thread makes sure it has ended
// (WaitForSingleObject on its handle) before destroying what it uses.
//
// Thread rule: every call may be made from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace plat {

using LPTHREAD_START_ROUTINE = DWORD (*)(void* argument);

// Starts proc(argument) on a new thread. stackSize is a hint: the stack is
// never smaller than the platform minimum nor than a default that the C
// library's own calls need. threadId (optional) receives the new thread's
// ID. Returns nullptr when no thread could be started.
HANDLE CreateThread(std::size_t stackSize, LPTHREAD_START_ROUTINE proc, void* argument, DWORD* threadId);

// IDs are unique for the life of the process and never 0.
DWORD GetCurrentThreadId();

// The stack size CreateThread uses for a requested size.
std::size_t EffectiveStackSize(std::size_t requested);

}  // namespace plat
