// OpenConfined: opening a file that the server reads or
// writes on an administrator's word (a message to show, a log to append
// to), so that a host symbolic link made after the path was accepted
// cannot lead the server out of where the path was accepted.
//
// The file is opened under a plat::FileReach of one folder: links above
// that folder are the administrator's set-up and are followed; a link at or
// below it only while what it leads to stays inside it (file_reach.h).
// The file actually opened is then placed on the host from its descriptor
// and, when the confinement carries a test, must pass it: a reach that a
// refusing rule narrows holds inside its folders too.
//
//   RConfinement where{"C:\\d1\\dom", [reach](std::string_view at) { return reach->HoldsHostLocation(at); }};
//   RConfinedResult result;
//   plat::FileHandle file = OpenConfined("C:\\d1\\dom\\motd.txt", where, plat::GENERIC_READ,
//                                        plat::FILE_SHARE_READ, plat::OPEN_EXISTING, 0, result);
//   // motd.txt -> /etc/shadow: nullptr, result kLeadsOut
//
// Thread rule: any thread; the reach holds on the calling thread while the
// call runs.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_files.h"
#include "server/runtime/confinement.h"

// plat::CreateFile of windowsPath, confined as where says; *location
// (when asked for) is where the file lies on the host. On failure nullptr,
// with the reason in result.
plat::FileHandle OpenConfined(std::string_view windowsPath, const RConfinement& where, plat::DWORD access,
                              plat::DWORD share, plat::DWORD creation, plat::DWORD flags, RConfinedResult& result,
                              std::string* location = nullptr);
