/*
 * Maps keys of the settings file to fields of RServerSettings and back. The tables pair a key with
 * a member pointer and a default, and the reader and the writer both walk them, so such a default
 * is stated once. The settings reader reports no errors: a bad value gives its default or is
 * brought into range. The writer gathers its changes in an RIniChanges and applies them in one
 * call at the end. The remaining methods handle single keys, and the two for the local password
 * share one rule for what counts as a usable stored text.
 */
#include "server/settings/ini_server_options.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/system_random.h"
#include "server/runtime/hex_coding.h"
#include "server/runtime/scrambled_value.h"
#include "server/settings/ini_values.h"

namespace {

using ini_values::EqualsNoCase;
using ini_values::LeadingInt;

// The reader falls back to this mask and the writer leaves it out, so both must use the same
// constant.
constexpr const char* kDefaultDirListMask = "rw-rw-rw-";

struct SwitchKey {
  const char* key;
  bool RServerSettings::*field;
  // Works in both directions: the result when the file gives no usable value, and the value that
  // the writer deletes instead of storing.
  bool def;
};

// Switches in file order; the writer keeps this order.
constexpr SwitchKey kLeadingSwitches[] = {
    {"Security", &RServerSettings::Security, true},
    {"UseAllCiphers", &RServerSettings::UseAllCiphers, false},
};
constexpr SwitchKey kMiddleSwitches[] = {
    {"CheckAnonPass", &RServerSettings::CheckAnonPass, false},
    {"LowerCaseFileDir", &RServerSettings::LowerCaseFileDir, false},
};
constexpr SwitchKey kLaterSwitches[] = {
    {"DeletePartialUploads", &RServerSettings::DeletePartialUploads, false},
    {"BlockFTPBounceAttack", &RServerSettings::BlockFTPBounceAttack, true},
    {"BlockAntiTimeOut", &RServerSettings::BlockAntiTimeOut, false},
    {"DirCacheEnable", &RServerSettings::DirCacheEnable, true},
};
constexpr SwitchKey kSocketSwitches[] = {
    {"SocketInlineOOB", &RServerSettings::SocketInlineOOB, false},
    {"SocketKeepAlive", &RServerSettings::SocketKeepAlive, false},
    {"SocketNoNagle", &RServerSettings::SocketNoNagle, false},
};

// A number that must be at least 1; anything else gives the fall-back.
struct PositiveKey {
  const char* key;
  std::int32_t RServerSettings::*field;
  // Also the value the writer leaves out: an AntiHammerWindow of 30 is deleted, 31 is stored.
  std::int32_t fallback;
};
constexpr PositiveKey kAntiHammerNumbers[] = {
    {"AntiHammerWindow", &RServerSettings::AntiHammerWindow, 30},
    {"AntiHammerTries", &RServerSettings::AntiHammerTries, 4},
    {"AntiHammerBlock", &RServerSettings::AntiHammerBlock, 300},
};

// LocalSetupPassword is read into this many bytes: at most 99 characters
// of its stored form.
constexpr std::size_t kLocalPasswordRead = 100;

// The local password that a stored text gives; empty when it gives none
// that may be accepted.
std::string LocalPasswordOf(std::string_view stored) {
  // The built-in password may be stored plain or scrambled, so the text is compared here before
  // decoding and again after it.
  if (stored.empty() || stored == kDefaultLocalSetupPassword) return {};
  std::string password = UnscrambleValue(stored);
  if (password == kDefaultLocalSetupPassword) password.clear();
  return password;
}

// A password of letters and digits from the system's random source;
// nothing when the source fails.
std::optional<std::string> RandomPassword() {
  static constexpr std::string_view kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // 248 is the largest multiple of 62 below 256: a byte from 248 up would
  // favour the first symbols, so it is drawn again. A round of 64 bytes
  // keeps about 62; only a broken source lets every round fall short.
  constexpr std::uint8_t kUnbiasedBelow = 248;
  std::string password;
  // The round limit ends the loop even if the source yields nothing but rejected bytes; the length
  // test below then reports the failure.
  for (int round = 0; round < 8 && password.size() < kLocalSetupPasswordChars; ++round) {
    std::uint8_t bytes[64];
    if (!plat::RtlGenRandom(bytes, sizeof bytes)) return std::nullopt;
    for (std::uint8_t b : bytes) {
      // The 62 symbols are hit equally often: bytes 0, 62, 124 and 186 all give 'A', and 247, the
      // last one accepted, gives '9'. The length test drops the rest of a round once the password
      // is full.
      if (b < kUnbiasedBelow && password.size() < kLocalSetupPasswordChars) password += kSymbols[b % kSymbols.size()];
    }
  }
  if (password.size() < kLocalSetupPasswordChars) return std::nullopt;
  return password;
}

// Tests length and alphabet, not position: 'x' may stand in any of the nine places. Capitals are
// refused.
bool ValidMask(std::string_view mask) {
  if (mask.size() != 9) return false;
  for (char c : mask) {
    if (c != '-' && c != 'r' && c != 'w' && c != 'x') return false;
  }
  return true;
}

}  // namespace

void RIniServerOptions::IniReadServerSettings(RServerSettings& out,
                                              const SocketBufferDefaults& probed) const {
  const RIniFile& f = file_;
  // Generic because the tables are arrays of different lengths, and so of different types.
  auto readSwitches = [&](const auto& table) {
    for (const SwitchKey& s : table) out.*s.field = f.ReadSwitch(kGlobalSection, s.key, s.def);
  };
  // Takes the number a value starts with, so "12s" gives 12, while "abc", "0", "-3" and a missing
  // key all give the fallback.
  auto readPositive = [&](const char* key, std::int32_t fallback) {
    std::optional<std::int32_t> n = LeadingInt(f.Read(kGlobalSection, key, "", kShortValue));
    return n && *n >= 1 ? *n : fallback;
  };

  readSwitches(kLeadingSwitches);
  std::optional<std::int32_t> maxUsers = LeadingInt(f.Read(kGlobalSection, "MaxNrUsers", "-1", kShortValue));
  // Zero is a value of its own here, so readPositive would not do; "-5" and "abc" both become -1.
  out.MaxNrUsers = maxUsers && *maxUsers >= 0 ? *maxUsers : -1;
  readSwitches(kMiddleSwitches);

  // "<up>|<down>": a single number limits both ways; 50 or less is no limit.
  std::string speed = f.Read(kGlobalSection, "SpeedLimit", "-1", kShortValue);
  out.SpeedLimitUp = out.SpeedLimitDown = -1;
  std::optional<std::int32_t> up = LeadingInt(ini_values::BeforeBar(speed));
  if (up && *up > 50) out.SpeedLimitUp = *up;
  std::size_t bar = speed.find('|');
  std::optional<std::int32_t> down;
  if (bar != std::string::npos) down = LeadingInt(std::string_view(speed).substr(bar + 1));
  // Without a usable second number the download limit follows the upload limit. "100|20" gives 100
  // both ways, since 20 is not above 50; "20|100" gives -1 up and 100 down.
  out.SpeedLimitDown = down && *down > 50 ? *down : out.SpeedLimitUp;

  readSwitches(kLaterSwitches);
  out.DirCacheSize = readPositive("DirCacheSize", 25);
  if (out.DirCacheSize > 250) out.DirCacheSize = 250;
  out.DirCacheTime = readPositive("DirCacheTime", 600);

  std::string upload = f.Read(kGlobalSection, "OpenFilesUploadMode", "Any", kShortValue);
  // Text that matches neither word counts as 0, the same as "Any".
  out.OpenFilesUploadMode = EqualsNoCase(upload, "Exclusive") ? 1 : EqualsNoCase(upload, "Shared") ? 2 : 0;
  std::string download = f.Read(kGlobalSection, "OpenFilesDownloadMode", "Shared", kShortValue);
  out.OpenFilesDownloadMode = EqualsNoCase(download, "Exclusive") ? 1 : 0;

  // Cut to nine characters before the test, so "rwxr-xr-x--" is accepted as "rwxr-xr-x"; a shorter
  // text gives the default.
  std::string mask = f.Read(kGlobalSection, "DirListMask", kDefaultDirListMask, kShortValue).substr(0, 9);
  out.DirListMask = ValidMask(mask) ? mask : kDefaultDirListMask;

  out.AntiHammer = f.ReadSwitch(kGlobalSection, "AntiHammer", false);
  for (const PositiveKey& k : kAntiHammerNumbers) out.*k.field = readPositive(k.key, k.fallback);

  // The probed sizes must be set first; the file replaces one only with a positive size. The
  // fallback 0 below means that the file gave none.
  out.SocketRcvBuffer = probed.Receive;
  out.SocketSndBuffer = probed.Send;
  readSwitches(kSocketSwitches);
  std::int32_t rcv = readPositive("SocketRcvBuffer", 0);
  if (rcv > 0) out.SocketRcvBuffer = rcv;
  std::int32_t snd = readPositive("SocketSndBuffer", 0);
  if (snd > 0) out.SocketSndBuffer = snd;

  out.PacketTimeOut = readPositive("PacketTimeOut", 300);
  out.PacketTimeOutDynamic = f.ReadSwitch(kGlobalSection, "PacketTimeOutDynamic", true);
  out.PASVPortStart = readPositive("PASVPortStart", 0);
  out.PASVPortRange = readPositive("PASVPortRange", 0);

  out.ClientCheckDLLs = ClientCheckLibraries(f.Current());

  // "<minutes>|<file>"; the file is taken only behind a readable number.
  out.IPLogMinutes = -1;
  out.IPLogFile.clear();
  std::string ipLog = f.Read(kGlobalSection, "IPLog", "", 350);
  if (!ipLog.empty()) {
    std::optional<std::int32_t> minutes = LeadingInt(ini_values::BeforeBar(ipLog));
    std::size_t sep = ipLog.find('|');
    // "5000|x" gives 999 and "x". "0|x" sets the file name but leaves the minutes at -1, and "x|y"
    // sets neither.
    if (minutes) {
      if (sep != std::string::npos) out.IPLogFile = ipLog.substr(sep + 1);
      if (*minutes > 999) minutes = 999;
      if (*minutes > 0) out.IPLogMinutes = *minutes;
    }
  }
}

std::vector<std::string> RIniServerOptions::ClientCheckLibraries(const plat::ProfileText& settings) {
  return RIniFile::ReadList(settings, kExternalSection, "ClientCheckDLL", kLongValue);
}

// Values are stored as they stand, without the reader's limits, so a SpeedLimitUp of 10 is written
// but reads back as -1. Nothing reaches the file before Apply, whose result is returned.
bool RIniServerOptions::IniWriteServerSettings(const RServerSettings& in,
                                               const SocketBufferDefaults& probed) const {
  RIniChanges f;
  auto writeSwitches = [&](const auto& table) {
    for (const SwitchKey& s : table) f.WriteSwitch(kGlobalSection, s.key, in.*s.field, s.def);
  };
  auto writeNumber = [&](const char* key, std::int32_t value, bool keep) {
    f.WriteOrDelete(kGlobalSection, key, std::to_string(value), keep);
  };

  writeSwitches(kLeadingSwitches);
  writeNumber("MaxNrUsers", in.MaxNrUsers, in.MaxNrUsers >= 0);
  writeSwitches(kMiddleSwitches);
  // One limit above 0 is enough to write both halves: no upload limit and 200 down gives "-1|200".
  f.WriteOrDelete(kGlobalSection, "SpeedLimit",
                  std::to_string(in.SpeedLimitUp) + "|" + std::to_string(in.SpeedLimitDown),
                  in.SpeedLimitUp > 0 || in.SpeedLimitDown > 0);
  writeSwitches(kLaterSwitches);
  writeNumber("DirCacheSize", in.DirCacheSize, in.DirCacheSize != 25);
  writeNumber("DirCacheTime", in.DirCacheTime, in.DirCacheTime != 600);
  // The empty text stands for mode 0 and makes the next line delete the key.
  const char* upload = in.OpenFilesUploadMode == 1 ? "Exclusive" : in.OpenFilesUploadMode == 2 ? "Shared" : "";
  f.WriteOrDelete(kGlobalSection, "OpenFilesUploadMode", upload, *upload != '\0');
  f.WriteOrDelete(kGlobalSection, "OpenFilesDownloadMode", "Exclusive", in.OpenFilesDownloadMode == 1);
  f.WriteOrDelete(kGlobalSection, "DirListMask", in.DirListMask, in.DirListMask != kDefaultDirListMask);
  f.WriteSwitch(kGlobalSection, "AntiHammer", in.AntiHammer, false);
  for (const PositiveKey& k : kAntiHammerNumbers) writeNumber(k.key, in.*k.field, in.*k.field != k.fallback);
  writeSwitches(kSocketSwitches);
  // A size equal to the probed one is deleted, so later reads follow whatever the system then
  // reports.
  writeNumber("SocketRcvBuffer", in.SocketRcvBuffer, in.SocketRcvBuffer > 0 && in.SocketRcvBuffer != probed.Receive);
  writeNumber("SocketSndBuffer", in.SocketSndBuffer, in.SocketSndBuffer > 0 && in.SocketSndBuffer != probed.Send);
  // Kept whenever set, the default included.
  writeNumber("PacketTimeOut", in.PacketTimeOut, in.PacketTimeOut > 0);
  f.WriteSwitch(kGlobalSection, "PacketTimeOutDynamic", in.PacketTimeOutDynamic, true);
  writeNumber("PASVPortStart", in.PASVPortStart, in.PASVPortStart > 0);
  writeNumber("PASVPortRange", in.PASVPortRange, in.PASVPortRange > 0);
  return file_.Apply(f);
}

void RIniServerOptions::IniReadLocalSetupPort(std::int32_t& port) const {
  port = kDefaultLocalSetupPort;
  std::optional<std::int32_t> n = LeadingInt(file_.Read(kGlobalSection, "LocalSetupPortNo", "", 100));
  // 65535 is accepted; 0 and 65536 leave the default set above.
  if (n && *n >= 1 && *n <= 65535) port = *n;
}

bool RIniServerOptions::IniReadLocalSetupPassword(std::string& password) const {
  password = LocalPasswordOf(file_.Read(kGlobalSection, "LocalSetupPassword", "", kLocalPasswordRead));
  return !password.empty();
}

bool RIniServerOptions::IniMakeLocalSetupPassword(bool* made) const {
  *made = false;
  // Drawn before the stored value is looked at, so a failing random source gives false even when a
  // usable password is stored.
  const std::optional<std::string> password = RandomPassword();
  if (!password) return false;
  return file_.WriteSecretUnless(
      kGlobalSection, "LocalSetupPassword", ScrambleValue(*password),
      [](const std::optional<std::string>& stored) {
        // Cut to the 99 characters that IniReadLocalSetupPassword gets to see. Judged at full
        // length, a long text could pass here and still be refused there, and no password would be
        // made.
        return stored && !LocalPasswordOf(std::string_view(*stored).substr(0, kLocalPasswordRead - 1)).empty();
      },
      made);
}

void RIniServerOptions::IniReadKeyPassPhrase(std::string& passPhrase) const {
  std::string stored = file_.Read(kGlobalSection, "CertificateKeyPassPhrase", "", kLongValue);
  passPhrase = stored.empty() ? std::string(kDefaultKeyPassPhrase) : UnscrambleValue(stored);
  // A stored text that decodes to nothing would leave the key unopenable.
  if (passPhrase.empty()) passPhrase = kDefaultKeyPassPhrase;
}

bool RIniServerOptions::IniReadScrambleKey(ScrambleKey& key) const {
  // Set first, so that each early return leaves a complete key.
  key = DefaultScrambleKey();
  const std::string stored = file_.Read(kGlobalSection, "ScrambleKey", "", 100);
  if (stored.empty()) return true;
  // Two digits make one byte. The read limit is above 64 digits so that a longer text is seen as
  // too long, not cut to a valid length.
  if (stored.size() != 2 * kScrambleKeySize) return false;
  // Every digit is tested before decoding, so a bad text cannot leave a partly changed key.
  for (char c : stored) {
    if (HexDigitValue(c) < 0) return false;
  }
  const std::string bytes = HexDecode(stored);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return true;
}
