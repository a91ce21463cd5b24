// RDomainPayload: one domain as the administration program shows and edits
// it (address, port, ID, counts, storage, SSL mode, dynamic DNS, online
// state, and the ODBC source, tables, columns and templates), with its
// GETDOMAIN reader and SETDOMAIN writer.
// Owner: the domain node. Thread rule: the user-interface thread; the
// reader and writer are pure and run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/client/command_block.h"
#include "admin/client/node_tree.h"

class RDomainPayload : public RPayload {
 public:
  using RPayload::RPayload;
  std::string IP;
  std::int32_t PortNo = 21;
  std::int32_t NoGroups = 0;
  std::int32_t NoUsers = 0;
  std::int32_t DomainID = -1;
  std::uint8_t storage = 0;     // 0 settings file, 1 registry, 2 ODBC
  std::uint8_t sslOption = 0;   // 0 none, 1 explicit, 2 implicit
  bool DynDNSEnable = false;
  bool offline = false;
  std::string DynIPAddress;
  std::string DynIPName;
  std::array<std::string, 3> ODBCSource;   // source, account, password
  std::array<std::string, 6> ODBCTables;
  std::array<std::string, 31> ODBCColumns;  // slot 0: the rule index (last on the wire)
  std::array<std::string, 6> sqlTemplates;  // SQLListAll .. SQLUpdate
};

inline constexpr std::array<const char*, 6> kSqlTemplateKeys = {"SQLListAll", "SQLListName", "SQLListSort",
                                                                "SQLDelete",  "SQLInsert",   "SQLUpdate"};

// The payload a 200 reply to GETDOMAIN describes (node type set, name left
// to the node); null for another code.
std::unique_ptr<RDomainPayload> ParseDomain(const FTPCommandBlock& reply);
// The lines of SETDOMAIN.
std::vector<std::string> DomainLines(const RDomainPayload& payload);
