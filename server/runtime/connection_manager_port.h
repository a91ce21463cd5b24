// The daemon window's handles on the connection manager and the security
// layer, which live in a library built on top of this one: the window
// creates them through the factories that the program registers at start,
// hands the manager its socket messages, and deletes both in its teardown
// order (security layer first).
//
// Server thread only.
#pragma once

#include <memory>

#include "platform/window.h"

class RConnectionManagerPort {
 public:
  virtual ~RConnectionManagerPort() = default;
  // wParam: socket event << 8 | result code; lParam: socket ID.
  virtual void OnControlSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) = 0;  // 1024
  virtual void DeleteSession(plat::LPARAM lParam) = 0;                              // 1025
  // wParam: session number; lParam: the hook library's answer.
  virtual void OnEventHookAnswer(plat::WPARAM wParam, plat::LPARAM lParam) = 0;     // 1031
  virtual void OnListenSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) = 0;   // 1032
  virtual void OnDataSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) = 0;     // 1033
  // Switches TLS for the sessions on or off; the new state.
  virtual bool SwitchTls(bool on) = 0;
};

// Only its lifetime concerns the window.
class RSecurityLayerPort {
 public:
  virtual ~RSecurityLayerPort() = default;
};

// owner: the daemon window, which receives every socket message.
using ConnectionManagerFactory = std::unique_ptr<RConnectionManagerPort> (*)(plat::HWND owner);
using SecurityLayerFactory = std::unique_ptr<RSecurityLayerPort> (*)();

void SetServerCoreFactories(ConnectionManagerFactory manager, SecurityLayerFactory security);
// Null when no factory is registered.
std::unique_ptr<RConnectionManagerPort> CreateConnectionManager(plat::HWND owner);
std::unique_ptr<RSecurityLayerPort> CreateSecurityLayer();
