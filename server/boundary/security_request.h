// One security question and its answer: the record that sessions, quota and
// ratio accounts, the listing code and the administration user commands
// hand to RFTPSSecurity::HandleRequest, with the table of request types.
//
// The caller owns the record for the duration of the call and presets the
// result to the answer that must stand while security is switched off. The
// security layer writes only the result, the data and the data's last byte
// (the default-answer mark). A path question (kPathRightTypes) that an
// access rule grants comes back with the folder that rule names
// in the requested path as the data's second text, so that the caller can
// keep host links inside it; none for a rule on everything. Server thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/runtime/text_utils.h"

enum RSecRequestType : std::uint8_t {
  kSecWriteFile = 7,
  kSecAppendFile = 8,
  kSecReadFile = 9,
  kSecModifyFile = 10,
  kSecIPAccess = 11,
  kSecChangeDir = 12,
  kSecDeleteDir = 13,
  kSecCreateDir = 14,
  kSecPassword = 15,
  kSecLoginMesFile = 16,
  kSecHomeDir = 17,
  kSecExecProg = 19,
  kSecListDir = 20,
  kSecHideHidden = 23,
  kSecRelPaths = 24,
  kSecSecureOnly = 25,
  kSecRatioType = 26,
  kSecRatioDown = 27,
  kSecRatioUp = 28,
  kSecRatioCredit = 29,
  kSecRatioFree = 30,
  kSecQuotaEnable = 31,
  kSecQuotaChange = 32,
  kSecQuotaMax = 33,
  kSecAlwaysLogin = 34,
  kSecOneLoginPerIP = 35,
  kSecMaxLoginPerIP = 36,
  kSecLogClientIP = 37,
  kSecSpeedLimit = 38,
  kSecVerifyPassword = 39,
  kSecPassChange = 40,
  kSecTimeOut = 41,
  kSecSessionTimeOut = 42,
  kSecMaxUsers = 43,
  kSecPassChallenge = 44,
  kSecConnect = 45,
  kSecClose = 46,
  kSecSignOnMes = 47,
  kSecSignOffMes = 48,
  kSecMaintenanceLevel = 49,
};

// The questions on a path, each answered by the account's access rules.
inline constexpr RSecRequestType kPathRightTypes[] = {kSecWriteFile, kSecAppendFile, kSecReadFile,
                                                      kSecModifyFile, kSecChangeDir, kSecDeleteDir,
                                                      kSecCreateDir,  kSecExecProg,  kSecListDir};

// The bit of a path question's type in a set of rights; 0 for any other
// type (they do not fit the set).
constexpr std::uint32_t RightBit(std::uint8_t type) { return type < 32 ? 1u << type : 0; }

inline constexpr std::uint32_t kAllPathRights = [] {
  std::uint32_t all = 0;
  for (const RSecRequestType type : kPathRightTypes) all |= RightBit(type);
  return all;
}();

constexpr bool IsPathRight(std::uint8_t type) { return (kAllPathRights & RightBit(type)) != 0; }

// How a path question takes its path where a rule's answer depends on
// whether the path is a folder: as the host has it when asked, or as a
// folder, for a folder's own right (removing, renaming or changing it),
// which counts only where the asker's later look finds a folder.
enum class RPathTaken : std::uint8_t { kAsHostHas, kAsFolder };

inline constexpr std::size_t kSecUserNameSize = 50;
inline constexpr std::size_t kSecServerIPSize = 16;
inline constexpr std::size_t kSecDataSize = 2048;
// The last data byte marks an answer that is a default, not a rule's.
inline constexpr std::size_t kSecDefaultMark = kSecDataSize - 1;
// The session number of a question asked outside any session.
inline constexpr std::uint32_t kNoSession = 0xFFFFFFFFu;

struct RSecRequestStr {
  std::uint8_t Type = 0;    // an RSecRequestType
  std::uint8_t Result = 0;  // 1 yes (allowed, found, value in Data), 0 no
  char UserName[kSecUserNameSize] = {};
  char ServerIP[kSecServerIPSize] = {};
  std::int32_t DomainID = 0;
  char Data[kSecDataSize] = {};
  std::uint32_t SessionNr = 0;
};
static_assert(sizeof(RSecRequestStr) == 2124);

// The data's text: up to the first NUL, at most 2047 characters.
std::string_view RequestText(const RSecRequestStr& request);
// The text after the data's first NUL (a host name, a typed user name);
// empty when there is none.
std::string_view RequestSecondText(const RSecRequestStr& request);
// Puts text into the data with its NUL, cut to 2047 characters.
void SetRequestText(RSecRequestStr& request, std::string_view text);
// Puts text behind the data's first text and its NUL, with its own NUL;
// nothing when it does not fit whole.
void SetRequestSecondText(RSecRequestStr& request, std::string_view text);
// Puts first, a zero byte and second into the data (a password and the
// typed user name).
void SetRequestPair(RSecRequestStr& request, std::string_view first, std::string_view second);
// ASCII letters compared without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);
