// The settings of one domain in its settings-file section [Domain<ID>]:
// switches, message files, reply overrides, logging, limits, rule lists,
// dynamic address and, for ODBC domains, the data-source mapping.
//
// Stateless; the hub creates one over its settings file and calls it on the
// server thread. The User<N> and Group<N> keys of the same section belong to
// RIniAccounts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/ini_file.h"

// Numbers of the reply texts that a domain may override.
enum ReplyText : int {
  kReplyHello = 1196,
  kReplyHelp = 1107,
  kReplyNoAnon = 1099,
  kReplyNoCredit = 1134,
  kReplySYST = 1094,
  kReplyTooMany = 3000,
  kReplyDown = 3003,
  kReplyOffline = 3004,
};

// The built-in text of one of the eight overridable replies (empty for any
// other number); each begins with its three-digit code and a blank.
std::string BuiltInReplyText(int number);

class RIniDomainSettings {
 public:
  // The reply catalogue: the whole default line of a numbered reply.
  using ReplyCatalogue = std::function<std::string(int number)>;

  // file outlives this object.
  explicit RIniDomainSettings(const RIniFile& file, ReplyCatalogue catalogue = BuiltInReplyText)
      : file_(file), catalogue_(std::move(catalogue)) {}

  // Reads [Domain<ID>] of domain's DomainID. Leaves out.DomainID alone and
  // touches the ODBC part only for an ODBC domain.
  void IniReadDomainSettings(RDomainSettings& out, const RDomainInfo& domain) const;
  // Writes in into [Domain<ID>], deleting values equal to their defaults.
  // Refuses, before writing anything, texts the reader would cut and ODBC
  // names holding '|'.
  [[nodiscard]] bool IniWriteDomainSettings(const RDomainSettings& in,
                                            const RDomainInfo& domain) const;
  // Whether [Domain<ID>] holds the setting named key.
  bool IniHoldsSetting(const RDomainInfo& domain, std::string_view key) const;

 private:
  std::string ReadReply(const std::string& section, const char* key, int number) const;
  void WriteReply(RIniChanges& changes, const std::string& section, const char* key, int number,
                  const std::string& text) const;
  void ReadOdbc(RODBCDomainVal& odbc, const std::string& section) const;
  static void WriteOdbc(RIniChanges& changes, const RODBCDomainVal& odbc, const std::string& section);

  const RIniFile& file_;
  ReplyCatalogue catalogue_;
};
