// The TLS object of one socket, as the socket layer drives it.
//
// The TLS layer implements it over the TLS library; a socket owns at most
// one while TLS is in use (created by the TLS switch-over, deleted by the
// socket). Called only on the socket module's thread.
#pragma once

#include <cstdint>

#include "platform/window.h"

class RTlsSession {
 public:
  // Results of Read, Write and Peek when they move nothing.
  static constexpr int kRetry = 7;        // wait for the next read or write event
  static constexpr int kClosed = 10;      // the session is closed
  static constexpr int kPeerClosed = 11;  // the peer sent its close

  virtual ~RTlsSession() = default;
  // Bytes moved (above 0), or 0 or less with LastResult() telling why.
  virtual int Read(char* buffer, int length) = 0;
  // Whether more data is written right after this one (the rest of a
  // send): its records may then wait a moment to leave together.
  enum class Follow : std::uint8_t { kNothing, kMore };
  virtual int Write(const char* data, int length, Follow next) = 0;
  virtual int Peek(char* buffer, int length) = 0;
  virtual int LastResult() const = 0;
  virtual void SetTrace(bool on, plat::HWND sinkWindow, std::uint32_t ownerValue,
                        plat::UINT sinkMessage, std::uint32_t socketId) = 0;
};
