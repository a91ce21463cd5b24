// RFtpSessionFactory: the FTP session (RFTPSComInterp) as the connection
// manager makes and holds it, for every control connection a listener
// accepts.
//
// Owned by the daemon's composition root, which hands it to the manager;
// it outlives the manager and every session. Server thread only.
#pragma once

#include <memory>

#include "server/boundary/session_boundary.h"
#include "server/session/data_channel.h"
#include "server/session/session_options.h"

class RFtpSessionFactory final : public RSessionFactory {
 public:
  // What every session shares; sessions read it through a reference, so
  // changes reach the running ones.
  RSessionOptions& options() { return options_; }

  std::unique_ptr<RManagedSession> Create(std::unique_ptr<RWinSocket> control, RSessionHost& host,
                                          const RDomainSwitches& domain) override;
  void DispatchDataEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) override;

 private:
  RSessionOptions options_;
  // The data sockets of every session made here.
  RDataSocketRegistry dataSockets_;
};
