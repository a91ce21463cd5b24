// How the daemon builds its connection manager, security layer and
// event-hook handler: the factories the program registers for the daemon
// window, wired to the live settings hub and the sessions, and the session
// kind the manager creates.
//
//   SetSettingsHubFactory(&CreateDaemonHub);
//   SetServerCoreFactories(&CreateDaemonManager, &CreateDaemonSecurity);
//   SetEventHookFactory(&CreateDaemonEventHooks);
//
// Server thread only.
#pragma once

#include <memory>
#include <string>

#include "server/manager/managed_session.h"
#include "server/runtime/connection_manager_port.h"
#include "server/runtime/settings_hub.h"
#include "server/runtime/event_hook_port.h"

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
// The hook libraries the settings file names; while any is loaded, every
// new session raises its events through them.
std::unique_ptr<REventHookPort> CreateDaemonEventHooks(const std::string& settingsFilePath, plat::HWND owner,
                                                       plat::UINT answerMessage);
