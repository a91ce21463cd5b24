// RPathPair: one resolved path, the real Windows path the server opens and
// the '/' separated virtual path the client is shown. A value type.
//
// Thread rule: a plain value; used by the thread that holds it.
#pragma once

#include <string>

struct RPathPair {
  std::string real;  // C:\dir\file, C:\, \\server\share\dir or a device such as CON:
  std::string virt;  // /C:/dir/file, or /dir/file inside a locked home
};
