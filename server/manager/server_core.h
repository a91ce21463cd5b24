// How the daemon builds its connection manager and security layer: the
// factories the program registers for the daemon window, wired to the live
// settings hub, and the session kind the manager creates.
//
//   SetSettingsHubFactory(&CreateDaemonHub);
//   SetServerCoreFactories(&CreateDaemonManager, &CreateDaemonSecurity);
//
// Server thread only.
#pragma once

#include <memory>
#include <string>

#include "server/manager/managed_session.h"
#include "server/runtime/connection_manager_port.h"
#include "server/runtime/settings_hub.h"

// The session the manager makes for every control connection (the FTP
// session unless replaced); without one connections are accepted and
// closed.
void SetSessionKind(SessionFactory create, DataSocketDispatch dispatch);

// The manager over the live hub; the hub's domain changes reach it.
std::unique_ptr<RConnectionManagerPort> CreateDaemonManager(plat::HWND owner);
// The security layer over the live hub; account changes flush its cache.
std::unique_ptr<RSecurityLayerPort> CreateDaemonSecurity();

// The runtime's file utilities on the drive table (host paths stay host
// paths); once at start, before the settings are read.
void InstallDaemonFiles();

// The settings hub with the path and listing layer joined to it: its loads
// rebuild the link and mapping tables and configure the listing cache.
std::unique_ptr<RSettingsHub> CreateDaemonHub(const std::string& settingsFilePath, plat::HWND owner);
// Undoes the joining and frees the listing cache; the daemon's manager
// calls it when it ends.
void DisconnectPathLayer();
