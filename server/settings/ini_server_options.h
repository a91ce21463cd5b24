// The server-wide options in the settings file: [GLOBAL] option keys, the
// [EXTERNAL] client-event library list, and the local administration port
// and password.
//
// Stateless; the settings hub creates one over its settings file and calls it
// on the server thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/runtime/daemon_names.h"
#include "server/runtime/scrambled_value.h"
#include "server/settings/ini_file.h"
#include "server/settings/server_settings.h"

inline constexpr const char* kGlobalSection = "GLOBAL";
inline constexpr const char* kExternalSection = "EXTERNAL";
inline constexpr std::int32_t kDefaultLocalSetupPort = kDefaultAdminPort;
// The local administrator's built-in password of old. Never accepted: a
// stored copy of it, plain or scrambled, counts as no password.
inline constexpr const char* kDefaultLocalSetupPassword = "q%7Hn!x;Ud=2pW";
// The length of a password the server makes: 24 letters and digits carry
// 142 bits.
inline constexpr std::size_t kLocalSetupPasswordChars = 24;
// The pass phrase of the server's key file when the settings set none.
inline constexpr const char* kDefaultKeyPassPhrase = "MirbK";

// Receive and send buffer sizes of a fresh TCP socket; -1 when unknown. The
// hub asks the socket layer for them, so that the file keeps only sizes that
// differ from the system's.
struct SocketBufferDefaults {
  std::int32_t Receive = -1;
  std::int32_t Send = -1;
};

class RIniServerOptions {
 public:
  // file outlives this object.
  explicit RIniServerOptions(const RIniFile& file) : file_(file) {}

  void IniReadServerSettings(RServerSettings& out, const SocketBufferDefaults& probed) const;
  // The client-check libraries a settings text names ([EXTERNAL]
  // ClientCheckDLL1, 2 ...), in load order.
  static std::vector<std::string> ClientCheckLibraries(const plat::ProfileText& settings);
  // Writes the option keys of [GLOBAL]; values equal to their defaults are
  // deleted. IPLog and the library list are edited by hand only.
  [[nodiscard]] bool IniWriteServerSettings(const RServerSettings& in,
                                            const SocketBufferDefaults& probed) const;

  // The port of the local administration domain, read anew at every call.
  void IniReadLocalSetupPort(std::int32_t& port) const;
  // The local administrator's password (stored scrambled). False, with the
  // password empty, when no usable one is stored: the key is missing or
  // empty, its text decodes to nothing, or it holds the built-in password
  // of old.
  [[nodiscard]] bool IniReadLocalSetupPassword(std::string& password) const;
  // Unless a usable password is stored, writes a random one (scrambled),
  // drawn from the system's random source, deciding and writing under the
  // writers' lock so that one the administration program writes at the
  // same moment stays; the rewritten file is owner-only. *made tells
  // whether a password was written. False when no random bytes could be
  // had or the write failed.
  [[nodiscard]] bool IniMakeLocalSetupPassword(bool* made) const;
  // The pass phrase of the server's key file, "CertificateKeyPassPhrase"
  // (stored scrambled; the default when missing or empty).
  void IniReadKeyPassPhrase(std::string& passPhrase) const;
  // The key of scrambled values, "ScrambleKey": 64 hexadecimal digits. The
  // built-in key when the value is missing or empty; also when it is
  // malformed, which answers false.
  [[nodiscard]] bool IniReadScrambleKey(ScrambleKey& key) const;

 private:
  const RIniFile& file_;
};
