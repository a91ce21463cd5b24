// How the daemon builds its connection manager, security layer and
// event-hook handler: the factories the program registers for the daemon
// window, wired to the live settings hub and the FTP sessions.
//
//   SetSettingsHubFactory(&CreateDaemonHub);
//   SetServerCoreFactories(&CreateDaemonManager, &CreateDaemonSecurity);
//   SetEventHookFactory(&CreateDaemonEventHooks);
//
// Server thread only.
#pragma once

#include <memory>
#include <string>

#include "server/runtime/connection_manager_port.h"
#include "server/runtime/event_hook_port.h"
#include "server/runtime/settings_hub.h"

// The manager over the live hub, making FTP sessions; the hub's domain
// changes reach it.
std::unique_ptr<RConnectionManagerPort> CreateDaemonManager(plat::HWND owner);
// The security layer over the live hub; account changes flush its cache.
std::unique_ptr<RSecurityLayerPort> CreateDaemonSecurity();
// The hook libraries the settings file names; while any is loaded, every
// new session raises its events through them.
std::unique_ptr<REventHookPort> CreateDaemonEventHooks(const std::string& settingsFilePath, plat::HWND owner,
                                                       plat::UINT answerMessage);

// The runtime's file utilities on the drive table (host paths stay host
// paths); once at start, before the settings are read.
void InstallDaemonFiles();

// The settings hub with the path and listing layer joined to it: its loads
// rebuild the link and mapping tables and configure the listing cache.
std::unique_ptr<RSettingsHub> CreateDaemonHub(const std::string& settingsFilePath, plat::HWND owner);
// Undoes the joining and frees the listing cache; the daemon's manager
// calls it when it ends.
void DisconnectPathLayer();
