/*
 * Reads the replies that list domains, accounts, copied or saved accounts and domain IDs into
 * plain results. The parsers share one pattern: split a line, skip it if it is too short or has
 * another key, and keep the rest in reply order. Where one parser serves users and groups, the
 * reply's Type decides which key counts.
 */
#include "admin/client/list_replies.h"

#include "admin/client/admin_codecs.h"

RDomainList ParseDomainList(const FTPCommandBlock& reply) {
  // The code is kept even on failure, so a caller can tell a refused request from an empty list.
  RDomainList list{.code = reply.Code, .domains = {}};
  if (reply.Code != 200) return list;
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    // The key and six fields are required; storage, SSL mode and online state may be absent and
    // then keep their defaults.
    if (f.size() < 7 || !SameNoCase(f[0], "Domain")) continue;
    auto d = std::make_unique<RDomainPayload>(kNodeDomain, f[1]);
    d->IP = f[2];
    d->PortNo = ReadDecimal(f[3]);
    d->DomainID = ReadDecimal(f[4]);
    d->NoUsers = ReadDecimal(f[5]);
    d->NoGroups = ReadDecimal(f[6]);
    if (f.size() > 7) {
      const std::int32_t storage = ReadDecimal(f[7]);
      // The wire counts storage from 1, so 3 becomes 2, ODBC. A number outside 1 to 3 leaves the
      // default, which also keeps the cast in range.
      if (storage >= 1 && storage <= 3) d->storage = static_cast<std::uint8_t>(storage - 1);
    }
    if (f.size() > 8) {
      const std::int32_t ssl = ReadDecimal(f[8]);
      // The SSL mode already counts from 0 and is taken over unshifted.
      if (ssl >= 0 && ssl <= 2) d->sslOption = static_cast<std::uint8_t>(ssl);
    }
    if (f.size() > 9) d->offline = f[9] == "0";
    list.domains.push_back(std::move(d));
  }
  return list;
}

RAccountList ParseAccountList(const FTPCommandBlock& reply) {
  RAccountList list{.groups = reply.Type == kReqGetGroupList, .code = reply.Code, .accounts = {}};
  if (reply.Code != 200) return list;
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    if (f.size() < 2 || !SameNoCase(f[0], list.groups ? "Group" : "User")) continue;
    // Groups carry no switch; a user is disabled only by an explicit 0.
    list.accounts.push_back({f[1], list.groups || f.size() <= 2 || f[2] != "0"});
  }
  return list;
}

std::optional<RCopiedAccounts> ParseCopyReply(const FTPCommandBlock& reply) {
  // An empty optional means the copy was refused; a 200 reply without matching lines gives a
  // result with no names.
  if (reply.Code != 200) return std::nullopt;
  RCopiedAccounts copied{.group = reply.Type == kReqCopyGroup, .names = {}};
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    if (f.size() >= 2 && SameNoCase(f[0], copied.group ? "Group" : "User")) copied.names.push_back(f[1]);
  }
  return copied;
}

std::optional<RSavedAccount> ParseSaveReply(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return std::nullopt;
  RSavedAccount saved{.group = reply.Type == kReqSetGroupSetup, .name = {}, .groups = {}};
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() < 2) continue;
    // "Group" has two meanings: for a saved group it carries the name, for a saved user it adds
    // one membership. If the name comes twice, the later one stays.
    if (SameNoCase(kv[0], saved.group ? "Group" : "User")) saved.name = kv[1];
    else if (!saved.group && SameNoCase(kv[0], "Group")) saved.groups.push_back(kv[1]);
  }
  return saved;
}

RDomainIds ParseDomainIDReply(const FTPCommandBlock& reply) {
  RDomainIds ids;
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    // Other lines are skipped; a repeated ID is kept twice.
    if (f.size() >= 2 && SameNoCase(f[0], "DomainID")) ids.ids.push_back(ReadDecimal(f[1]));
  }
  return ids;
}
