// The events and result codes of the socket layer, and the records that
// carry them to owners.
//
// Owners receive their message with wParam = (event << 8) | code and
// lParam = the socket ID. Shared by the server and the administration
// program; no thread rule of its own.
#pragma once

#include <cstdint>

// Events of an owner notification (bits 8 to 15 of wParam).
enum RSockEvent : std::uint8_t {
  kSockEventAccept = 1,      // a connection waits, or listening ended
  kSockEventReceive = 2,
  kSockEventSend = 3,
  kSockEventConnect = 4,
  kSockEventLookup = 5,
  kSockEventClosed = 6,
  kSockEventHandshake = 7,   // TLS handshake
  kSockEventTlsShutdown = 8, // TLS shutdown of a switch back to clear text
};

// Result codes (bits 0 to 7 of wParam; returned by every operation).
using RSockResult = std::uint8_t;
constexpr RSockResult kSockOk = 0;
constexpr RSockResult kSockNeedsTcp = 9;
constexpr RSockResult kSockNotStarted = 10;
constexpr RSockResult kSockNotSocket = 11;       // WSAENOTSOCK, WSAENOBUFS
constexpr RSockResult kSockNetDown = 12;
constexpr RSockResult kSockAddressInUse = 14;
constexpr RSockResult kSockNoConnection = 15;    // Accept found none waiting
constexpr RSockResult kSockInvalid = 16;         // WSAEINVAL
constexpr RSockResult kSockHostNotFound = 17;
constexpr RSockResult kSockBusy = 18;
constexpr RSockResult kSockNotConnected = 19;
constexpr RSockResult kSockRefused = 20;
constexpr RSockResult kSockReset = 21;
constexpr RSockResult kSockError = 22;           // anything else
constexpr RSockResult kSockMessageTooLong = 23;
constexpr RSockResult kSockAddressNotAvailable = 24;
constexpr RSockResult kSockTlsFailed = 26;
constexpr RSockResult kSockTlsTimeout = 28;
constexpr RSockResult kSockClosed = 29;          // closed in order
constexpr RSockResult kSockCloseFailed = 30;
constexpr RSockResult kSockTimeout = 31;
constexpr RSockResult kSockLineCut = 32;
constexpr RSockResult kSockNoLine = 33;
constexpr RSockResult kSockTlsUp = 37;
constexpr RSockResult kSockTlsPeerClosed = 38;
constexpr RSockResult kSockAccessDenied = 39;    // WSAEACCES: e.g. a port below 1024 without the right

constexpr std::uint32_t SockNotifyWParam(RSockEvent event, RSockResult code) {
  return (static_cast<std::uint32_t>(event) << 8) | code;
}
constexpr RSockEvent SockNotifyEvent(std::uint64_t wParam) {
  return static_cast<RSockEvent>((wParam >> 8) & 0xFF);
}
constexpr RSockResult SockNotifyCode(std::uint64_t wParam) {
  return static_cast<RSockResult>(wParam & 0xFF);
}

// Flags of ReceiveInto and BeginLineReceive.
constexpr unsigned kSockNotifyEachArrival = 1;
constexpr unsigned kSockKeepAlive = 2;
// A plain block receive is woken only once half its block waits (or the
// rest of the block, the peer's end, or the next second): an upload's
// thread is not woken for every arriving segment.
constexpr unsigned kSockWakeAtHalfBlock = 4;

// Time-outs in seconds, -1 none (SetTimeouts: 0 leaves a value unchanged).
struct RSockTimeouts {
  std::int32_t accept = -1;
  std::int32_t connect = 120;
  std::int32_t send = 120;
  std::int32_t receive = -1;
  std::int32_t lookup = 120;
  std::int32_t handshake = 45;
  std::int32_t tls_shutdown = 45;
};

// A snapshot of one socket (RWinSocket::GetStatus).
struct RSockStatus {
  std::uint32_t module_started = 0;
  std::uint32_t connected = 0;
  std::uint32_t listening = 0;
  std::uint32_t send_pending = 0;
  std::uint32_t receive_pending = 0;
  std::uint32_t connection_waiting = 0;
  std::uint32_t lookup_pending = 0;
  std::uint32_t bytes_sent = 0;      // of the pending send
  std::uint32_t bytes_received = 0;  // of the pending receive
  RSockResult connect_result = 0;
  RSockResult accept_result = 0;
  RSockResult send_result = 0;
  RSockResult receive_result = 0;
  RSockResult lookup_result = 0;
};
