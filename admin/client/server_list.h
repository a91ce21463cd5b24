// RServerPayload and the server list of VeltoAdmin.ini: [SERVERS] holds
// Server<N>=<name> in list order, [SERVER=<NAME>] one server's IP, User,
// Password (scrambled, only when saved), UseSSL ("0" only when off) and
// Port. The local server ("$$Local$$Server$$") is never listed there: its
// password and port live in [GLOBAL] of the server's own VeltoDaemon.ini.
//
// Files are written through the profile layer, which creates them owner-
// only and replaces them atomically.
// Thread rule: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/client/client_ftp.h"
#include "admin/client/node_tree.h"
#include "server/runtime/daemon_names.h"

class RLocalServer;

inline constexpr const char* kLocalServerName = "$$Local$$Server$$";
// The local password of old: what an entry holds while the server's
// settings file has none (the server writes a random one at its first
// start and never takes this one).
inline constexpr const char* kDefaultLocalPassword = "q%7Hn!x;Ud=2pW";
inline constexpr std::int32_t kDefaultLocalPort = kDefaultAdminPort;

struct RServerEntry {
  std::string host;
  std::string user;
  std::string password;  // plain in memory
  bool savePassword = true;
  bool useSSL = true;
  std::int32_t port = 21;
};

// Payload of a server or local server node; owns the server's connection.
class RServerPayload : public RPayload {
 public:
  RServerPayload(std::uint8_t nodeType, std::string name) : RPayload(nodeType, std::move(name)) {}
  // The connection goes first: its socket closes, its queue is freed.
  ~RServerPayload() override { connection.reset(); }

  RServerEntry entry;
  std::int32_t serverState = 0;  // 0 online, 1 offline, 2 stop pending
  std::unique_ptr<ClientFTP> connection;
};

// The names of [SERVERS] in section order.
std::vector<std::string> ReadServerList(const std::string& adminIni);
// Reads one entry into *entry; the local server only while its program
// exists (false, entry unchanged, otherwise).
bool LoadServer(const std::string& adminIni, const RLocalServer& local, const std::string& name,
                RServerEntry* entry);
// A local entry brought up to the server's settings file as it is now,
// for a new connection: the entry may have been read before the file got
// the port the server listens on (a file made or changed since, a first
// start), so the port is always the file's. The server makes its password
// at its first start: an entry that holds none the server takes (the old
// default, or nothing) takes the file's; a password typed stays.
void RefreshLocalEntry(const std::string& adminIni, const RLocalServer& local, RServerEntry* entry);
// Writes one entry (the lowest free Server<N>); false when a write failed.
[[nodiscard]] bool SaveServer(const std::string& adminIni, const RLocalServer& local, const std::string& name,
                              const RServerEntry& entry);
// Deletes the first list key naming it (letter case ignored) and its
// section.
[[nodiscard]] bool RemoveServer(const std::string& adminIni, const std::string& name);
