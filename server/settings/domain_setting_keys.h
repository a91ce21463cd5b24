// The value names, record fields and defaults of a domain's settings, and
// the text forms of their values, shared by every store that keeps them key
// by key.
//
// Constant tables and pure functions; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/domain_settings.h"
#include "server/settings/ini_domain_settings.h"

namespace domain_keys {

// The parts one after the other.
template <typename T, std::size_t... N>
constexpr std::array<T, (N + ...)> Joined(const std::array<T, N>&... parts) {
  std::array<T, (N + ...)> all{};
  auto out = all.begin();
  ((out = std::copy(parts.begin(), parts.end(), out)), ...);
  return all;
}

struct SwitchKey {
  const char* key;
  bool RDomainSettings::*field;
  bool def;
};

// Grouped as the settings file writes them, other keys between the groups.
inline constexpr auto kSessionSwitches = std::to_array<SwitchKey>({
    {"EncryptPasswords", &RDomainSettings::EncryptPasswords, true},
    {"NLSTListDirs", &RDomainSettings::NLSTListDirs, false},
    {"AutoHomedir", &RDomainSettings::AutoHomedir, true},
    {"URLDecode", &RDomainSettings::URLDecode, false},
    {"MDTMCanChange", &RDomainSettings::MDTMCanChange, true},
    {"MDTMPastOnly", &RDomainSettings::MDTMPastOnly, false},
    {"EnablePassive", &RDomainSettings::EnablePassive, true},
});
inline constexpr auto kLogSwitches = std::to_array<SwitchKey>({
    {"Logging", &RDomainSettings::Logging, false},
    {"LogSystemMes", &RDomainSettings::LogSystemMes, true},
    {"LogSecurityMes", &RDomainSettings::LogSecurityMes, true},
    {"LogGETs", &RDomainSettings::LogGETs, true},
    {"LogPUTs", &RDomainSettings::LogPUTs, true},
    {"LogIPNames", &RDomainSettings::LogIPNames, false},
    {"LogFTPCommands", &RDomainSettings::LogFTPCommands, false},
    {"LogFTPReplies", &RDomainSettings::LogFTPReplies, false},
    {"LogWinSock", &RDomainSettings::LogWinSock, false},
    {"LogAccessDLL", &RDomainSettings::LogAccessDLL, false},
    {"LogMaintenance", &RDomainSettings::LogMaintenance, false},
    {"LogODBC", &RDomainSettings::LogODBC, false},
    {"LogFileSystemMes", &RDomainSettings::LogFileSystemMes, true},
    {"LogFileSecurityMes", &RDomainSettings::LogFileSecurityMes, true},
    {"LogFileGETs", &RDomainSettings::LogFileGETs, true},
    {"LogFilePUTs", &RDomainSettings::LogFilePUTs, true},
    {"LogFileIPNames", &RDomainSettings::LogFileIPNames, false},
    {"LogFileFTPCommands", &RDomainSettings::LogFileFTPCommands, false},
    {"LogFileFTPReplies", &RDomainSettings::LogFileFTPReplies, false},
    {"LogFileWinSock", &RDomainSettings::LogFileWinSock, false},
    {"LogFileAccessDLL", &RDomainSettings::LogFileAccessDLL, false},
    {"LogFileMaintenance", &RDomainSettings::LogFileMaintenance, false},
    {"LogFileODBC", &RDomainSettings::LogFileODBC, false},
});
inline constexpr SwitchKey kDynDNSSwitch = {"DynDNSEnable", &RDomainSettings::DynDNSEnable, false};
inline constexpr auto kSwitches = Joined(kSessionSwitches, kLogSwitches, std::array{kDynDNSSwitch});

// Texts kept as they are; empty ones are not stored.
struct TextKey {
  const char* key;
  std::string RDomainSettings::*field;
};
inline constexpr auto kMessageFiles = std::to_array<TextKey>({
    {"SignOn", &RDomainSettings::SignOn},
    {"SignOff", &RDomainSettings::SignOff},
    {"DirChangeMesFile", &RDomainSettings::DirChangeMesFile},
    {"DirChangeMesFile2", &RDomainSettings::DirChangeMesFile2},
});
inline constexpr TextKey kLogfile = {"Logfile", &RDomainSettings::Logfile};
inline constexpr TextKey kDynIPName = {"DynIPName", &RDomainSettings::DynIPName};
inline constexpr auto kTexts = Joined(kMessageFiles, std::array{kLogfile, kDynIPName});
// '|'-joined address patterns, stored without blanks.
inline constexpr TextKey kLogIPDontLog = {"LogIPDontLog", &RDomainSettings::LogIPDontLog};
std::string StoredDontLogList(std::string patterns);

struct ReplyKey {
  const char* key;
  std::string RDomainSettings::*field;
  int number;
};
inline constexpr ReplyKey kReplies[] = {
    {"ReplyHello", &RDomainSettings::ReplyHello, kReplyHello},
    {"ReplyHelp", &RDomainSettings::ReplyHelp, kReplyHelp},
    {"ReplyNoAnon", &RDomainSettings::ReplyNoAnon, kReplyNoAnon},
    {"ReplyNoCredit", &RDomainSettings::ReplyNoCredit, kReplyNoCredit},
    {"ReplySYST", &RDomainSettings::ReplySYST, kReplySYST},
    {"ReplyTooMany", &RDomainSettings::ReplyTooMany, kReplyTooMany},
    {"ReplyDown", &RDomainSettings::ReplyDown, kReplyDown},
    {"ReplyOffline", &RDomainSettings::ReplyOffline, kReplyOffline},
};
// The code and its blank stay with the catalogue; the store holds the rest.
inline constexpr std::size_t kReplyCodeSize = 4;
// The longest catalogue text a reply is compared with.
inline constexpr std::size_t kReplyCatalogueLength = 349;

struct ListKey {
  const char* name;
  std::vector<std::string> RDomainSettings::*field;
};
inline constexpr ListKey kLists[] = {
    {"RatioFree", &RDomainSettings::RatioFree},
    {"IPAccess", &RDomainSettings::IPAccess},
    {"VirPath", &RDomainSettings::VirPath},
    {"Link", &RDomainSettings::Link},
};

// Index = LogFileRotation code.
inline constexpr std::array<const char*, 5> kRotationWords = {"None", "Dayly", "Weekly", "Monthly", "Yearly"};
// An unknown word reads as no rotation.
std::uint8_t ReadRotation(std::string_view word);
// Empty for no rotation or an unknown code: nothing is stored then.
std::string RotationText(std::uint8_t code);

inline constexpr std::int32_t kMinCacheTTL = 15;

// The ODBC mapping of a domain, kept by the settings file for ODBC domains
// and carried by the administration protocol's domain record.
inline constexpr const char* kOdbcSourceKey = "ODBCSource";    // source|account|password
inline constexpr const char* kOdbcTablesKey = "ODBCTables";    // the six tables
inline constexpr const char* kOdbcColumnsKey = "ODBCColumns";  // thirty columns, then the index column

struct SqlKey {
  const char* key;
  std::string RCoupleStr::*field;
  const char* def;
};
// An empty template stands for its default.
inline constexpr SqlKey kSqlTemplates[] = {
    {"SQLListAll", &RCoupleStr::SQLListAll, kDefaultSQLListAll},
    {"SQLListName", &RCoupleStr::SQLListName, kDefaultSQLListName},
    {"SQLListSort", &RCoupleStr::SQLListSort, kDefaultSQLListSort},
    {"SQLDelete", &RCoupleStr::SQLDelete, kDefaultSQLDelete},
    {"SQLInsert", &RCoupleStr::SQLInsert, kDefaultSQLInsert},
    {"SQLUpdate", &RCoupleStr::SQLUpdate, kDefaultSQLUpdate},
};

std::vector<std::string> OdbcTableFields(const RCoupleStr& couple);
// The record keeps the index column first; stored and sent, it comes last.
std::vector<std::string> OdbcColumnFields(const RCoupleStr& couple);
// Each takes its fields when there are at least as many as it needs (extra
// ones are ignored) and answers whether it did; fewer leave couple alone.
bool TakeOdbcTableFields(RCoupleStr& couple, const std::vector<std::string>& fields);
bool TakeOdbcColumnFields(RCoupleStr& couple, const std::vector<std::string>& fields);

}  // namespace domain_keys
