// RDomainSwitches, RDomainSwitchRow: the switches of one domain that its
// FTP sessions follow, and the one table that says where each comes from
// in the domain's settings.
//
// The connection manager fills a record per listener with
// ReadDomainSwitches when it opens or refreshes the listener, and hands a
// copy to every session the listener accepts; nothing copies a switch by
// hand on the way. A new switch is one field below, one row in
// kDomainSwitchRows and its use in the session.
//
// Plain values and constant rows; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"

struct RDomainSwitches {
  std::int32_t domainID = 0;  // 0: the local administration domain
  // The domain's online state: not a setting; the manager keeps it current.
  bool online = true;
  std::int32_t maxUsers = -1;  // the domain's MaxNrUsers; negative: none
  bool ipNameLogging = false;  // LogIPNames or LogFileIPNames
  bool enablePassive = true;
  bool mdtmCanChange = true;
  bool mdtmPastOnly = false;
  bool urlDecode = false;
  bool nlstListDirs = false;
  bool autoHomedir = true;
  // The passive address follows the domain's dynamic name when none is set.
  bool dynamicAddress = false;
  // Empty: the control connection's local address (or the dynamic one).
  std::string passiveAddress;
  std::string dirChangeMesFile;
  std::string dirChangeMesFile2;
  std::uint8_t sslOption = 0;  // 0 none, 1 explicit, 2 implicit

  bool operator==(const RDomainSwitches&) const = default;
};

// One switch: its name, how it is read from the domain's record and
// settings, and how a test moves its source off the default.
struct RDomainSwitchRow {
  const char* name;
  void (*read)(RDomainSwitches& out, const RDomainInfo& info, const RDomainSettings& settings);
  void (*vary)(RDomainInfo& info, RDomainSettings& settings);
};

// Every switch read from the settings, in record order.
std::span<const RDomainSwitchRow> DomainSwitchRows();

// The domain's switches: its ID and every row read; online stays true.
RDomainSwitches ReadDomainSwitches(const RDomainInfo& info, const RDomainSettings& settings);
