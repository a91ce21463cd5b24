// DomainConfinement: where a file that a domain's settings name (a sign-on,
// sign-off or folder-change message, a log file) may lead when the server
// opens it (server/runtime/confined_open.h).
//
// Inside the domain's reach: the deepest folder of the reach that holds
// the path, with every file opened tested against the reach as it stands,
// so a folder that a refusing rule takes out holds nothing. A reach of
// everything: the drive or share of the path. A path the reach does not
// hold (a System administrator may set one anywhere), or a reach not known
// yet: the folder that holds the file.
//
//   RConfinement where = DomainConfinement(hub.DomainReach(3), "C:\\d1\\dom\\motd.txt");
//   // where.folder "C:\d1\dom" when a rule of the domain grants C:\d1\dom
//
// Free function; server thread (the reach is read as it stands).
#pragma once

#include <memory>
#include <string_view>

#include "server/runtime/confinement.h"

class RDomainReach;

RConfinement DomainConfinement(std::shared_ptr<const RDomainReach> reach, std::string_view windowsPath);
