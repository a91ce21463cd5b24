// How the daemon builds its connection manager and security layer: the
// factories the program registers for the daemon window, wired to the live
// settings hub, and the session kind the manager creates.
//
//   SetServerCoreFactories(&CreateDaemonManager, &CreateDaemonSecurity);
//
// Server thread only.
#pragma once

#include <memory>

#include "server/manager/managed_session.h"
#include "server/runtime/connection_manager_port.h"

// The session the manager makes for every control connection (the FTP
// session unless replaced); without one connections are accepted and
// closed.
void SetSessionKind(SessionFactory create, DataSocketDispatch dispatch);

// The manager over the live hub; the hub's domain changes reach it.
std::unique_ptr<RConnectionManagerPort> CreateDaemonManager(plat::HWND owner);
// The security layer over the live hub; account changes flush its cache.
std::unique_ptr<RSecurityLayerPort> CreateDaemonSecurity();
