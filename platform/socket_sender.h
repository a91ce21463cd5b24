// Internal to the socket stand-in: the background sender behind
// SetSendBehind.
//
// On loopback and fast links most of the cost of a send is the kernel
// delivering it to the peer and waking the reader, all on the sending
// thread. Small sends of a socket that asked for it are queued and handed
// to the kernel by one background thread, in order, so that the thread
// serving the sockets goes on with its work. A graceful shutdown or close
// waits until the queue is out; an abortive close sends what the kernel
// takes at once and drops the rest.
//
// Thread rule: SendBehind from any thread, by the caller that set the
// entry's senderOwns (under its sendMu, released before the call).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/socket_entry.h"

namespace plat::internal {

inline constexpr std::size_t kSendBehindMax = 16 * 1024;  // larger sends go direct
inline constexpr std::size_t kSendQueueLimit = 64 * 1024;

// False when the sender could not start (no thread, no descriptors).
bool SendBehindAvailable();

// Hands the entry, whose queue has just become non-empty, to the sender;
// its senderOwns is set by the caller. The sender's thread is woken only
// when it sleeps.
void SendBehind(std::shared_ptr<Entry> e);

// Waits until everything handed over so far has been offered to the
// kernel, or until milliseconds have passed; a queue that waits for a peer
// that reads nothing is not waited for. Sockets closed gracefully still
// deliver what they queued, as the system does for a closed socket once
// it holds the data, so the last cleanup calls this before the process may
// end. Must be called without the socket table's lock (the sender takes
// it). Returns at once when the sender never started.
void WaitSendBehindHandedOver(int milliseconds);

}  // namespace plat::internal
