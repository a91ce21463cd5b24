// DomainConfinement: where a file that a domain's settings name (a sign-on,
// sign-off or folder-change message, a log file) may lead when the server
// opens it (server/runtime/confined_open.h).
//
// reach is what the domain's accounts may do with the right the open needs
// (RSetupManager::DomainReach: read for a message, write for a log).
// Inside it: the deepest folder of the reach that holds the path, with
// every file opened tested against the reach as it stands, so a folder
// that a refusing rule takes out holds nothing. A reach of everything: the
// drive or share of the path. A path that one of others holds (the
// domain's reaches of its other rights) but reach does not: nothing opens,
// as the accounts may reach the file but not for this (a message in a
// folder they may only list). A path no reach holds at all (only a System
// administrator sets one): only the folder it lay in when it was loaded
// (loaded, RSetupManager::LoadedMark; null: nothing opens). A reach not
// known yet (null): nothing opens.
//
//   RConfinement where = DomainConfinement(hub.DomainReach(3, RReachRight::kRead), "C:\\d1\\dom\\motd.txt",
//                                          hub.LoadedMark(3, "C:\\d1\\dom\\motd.txt"),
//                                          {hub.DomainReach(3), hub.DomainReach(3, RReachRight::kWrite)});
//   // where.folder "C:\d1\dom" when a rule of the domain grants read on C:\d1\dom
//
// Free function; server thread (the reach is read as it stands).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "server/runtime/confinement.h"

class RDomainReach;

RConfinement DomainConfinement(std::shared_ptr<const RDomainReach> reach, std::string_view windowsPath,
                               std::shared_ptr<const plat::FolderMark> loaded,
                               const std::vector<std::shared_ptr<const RDomainReach>>& others);
