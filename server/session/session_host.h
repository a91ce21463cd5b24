// What a session asks of the connection manager that owns it: session
// counts for the login limits, the block list, passive-port reservations,
// and whether TLS is available.
//
// The connection manager implements it and passes itself to every session
// it creates; tests pass a fake. The host outlives its sessions. Server
// thread only.
#pragma once

#include <cstdint>
#include <string_view>

class RSessionHost {
 public:
  virtual ~RSessionHost() = default;

  // Sessions of the domain logged in under name, letter case ignored; with
  // an empty name every session of the domain, logged in or not. A negative
  // domain ID counts every domain.
  virtual std::int32_t CountUserSessions(std::string_view name, std::int32_t domainID) = 0;
  // Sessions of the domain logged in under name from exactly that address.
  virtual std::int32_t CountUserSessionsFromIP(std::string_view name, std::string_view address,
                                               std::int32_t domainID) = 0;
  // Refuses connections from address for minutes (nothing for an empty
  // address or minutes of 0 or less).
  virtual void BlockIP(std::string_view address, std::int32_t minutes) = 0;
  // Drops address from the block and failed-connection lists.
  virtual void UnblockIP(std::string_view address) = 0;
  // Reserves a port of the server's passive range for the session whose
  // control socket is controlSocketID.
  enum class PasvGrant { kGranted, kNoRange, kRefused };
  virtual PasvGrant AllocatePasvPort(std::uint32_t controlSocketID, std::string_view clientAddress,
                                     std::int32_t domainID, std::uint32_t& sequence, std::uint32_t& slot,
                                     std::uint16_t& port) = 0;
  // Gives a passive-port reservation back.
  virtual void ReleasePasvPort(std::uint32_t sequence, std::uint32_t slot) = 0;
  // The TLS libraries, certificate and key are loaded.
  virtual bool TlsAvailable() const = 0;
};
