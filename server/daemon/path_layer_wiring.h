// The path and listing layer joined to the daemon's settings hub: the link
// and mapping tables read the hub, and its loads rebuild them and configure
// the listing cache.
//
// Called by the daemon's composition root (RDaemonCore) on the server
// thread.
#pragma once

class RSetupManager;

// The runtime's file utilities on the drive table (host paths stay host
// paths); once at start, before the settings are read.
void InstallDaemonFiles();
// Joins the layer to hub, before the hub's first load, so that the load
// builds the tables. hub outlives the joining (DisconnectPathLayer).
void ConnectPathLayer(RSetupManager& hub);
// Undoes the joining and frees the listing cache.
void DisconnectPathLayer();
