// RDomainList, RAccountList, RCopiedAccounts, RSavedAccount, RDomainIds:
// what the server's lists (domains, users, groups) and the short
// acknowledgements of a copy, a save and a domain change say, and their
// parsers. The settings cache grows its tree from them.
// Parsers are pure (reply in, record out); any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/client/command_block.h"
#include "admin/client/domain_payload.h"

// The domains of a 200 reply to GETDOMAINLIST, one payload each with what
// its row says (what a row leaves out keeps the payload's default); a 400
// reply ("No domains specified") lists none but still answers.
struct RDomainList {
  std::int32_t code = 0;
  std::vector<std::unique_ptr<RDomainPayload>> domains;
};

struct RAccountListEntry {
  std::string name;
  bool enabled = true;
};
// GETUSERLIST or GETGROUPLIST, by the block's type.
struct RAccountList {
  bool groups = false;
  std::int32_t code = 0;
  std::vector<RAccountListEntry> accounts;
};

// The accounts a 200 reply to COPYUSER or COPYGROUP names.
struct RCopiedAccounts {
  bool group = false;
  std::vector<std::string> names;
};

// A 200 reply to SETUSERSETUP or SETGROUPSETUP: the name saved (empty when
// the reply names none) and, for a user, the groups it is in now.
struct RSavedAccount {
  bool group = false;
  std::string name;
  std::vector<std::string> groups;
};

// The DomainID values of a reply to SETDOMAIN, in order.
struct RDomainIds {
  std::vector<std::int32_t> ids;
};

RDomainList ParseDomainList(const FTPCommandBlock& reply);
RAccountList ParseAccountList(const FTPCommandBlock& reply);
std::optional<RCopiedAccounts> ParseCopyReply(const FTPCommandBlock& reply);
std::optional<RSavedAccount> ParseSaveReply(const FTPCommandBlock& reply);
RDomainIds ParseDomainIDReply(const FTPCommandBlock& reply);
