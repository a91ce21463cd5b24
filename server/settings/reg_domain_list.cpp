/*
 * Translates between domain records and bar-separated registry strings, one value per domain ID.
 * Reading walks the list key in stored order and fills in what an entry leaves out; writing first
 * normalises the record, then stores it only if it can be split and read again. Deleting takes the
 * domain's own key tree first and its list entry second. Nothing is kept between calls, so each
 * one opens the key afresh.
 */
#include "server/settings/reg_domain_list.h"

#include <string>

#include "server/settings/ini_values.h"
#include "server/settings/reg_key.h"

namespace {

constexpr std::int32_t kDefaultPort = 21;

// The test comes before the narrowing cast, so a large number cannot wrap into a known option: 257
// gives 0, not 1.
std::uint8_t KnownSSLOption(std::int64_t option) { return option == 1 || option == 2 ? static_cast<std::uint8_t>(option) : 0; }

bool HoldsBar(const std::string& text) { return text.find('|') != std::string::npos; }

}  // namespace

std::string RegDomainListPath() { return std::string(kRegDomainsKey) + "\\DomainList"; }

void RRegDomainList::RegReadDomainList(std::vector<RDomainInfo>& list) const {
  for (const RRegKey::Entry& value : RRegKey::Open(RegDomainListPath()).Values()) {
    std::int32_t id = ini_values::LeadingInt(value.name).value_or(0);
    // The size counts raw bytes. A value without data is skipped, but an empty text stored with
    // its terminating zero has size 1 and yields a domain with default fields.
    if (id <= 0 || value.size == 0) continue;
    std::vector<std::string> fields = ini_values::SplitBar(value.data);
    RDomainInfo domain;
    domain.Kind = StorageKind::Registry;
    domain.DomainID = id;
    domain.ListNumber = -1;
    domain.Online = true;
    domain.PortNo = kDefaultPort;
    if (fields.size() > 0) domain.IP = fields[0];
    if (fields.size() > 1) domain.IPPassive = fields[1];
    if (fields.size() > 2) domain.PortNo = ini_values::LeadingInt(fields[2]).value_or(0);
    if (fields.size() > 3) domain.Name = fields[3];
    if (fields.size() > 4) domain.SSLOption = KnownSSLOption(ini_values::LeadingNumber(fields[4]).value_or(0));
    list.push_back(std::move(domain));
  }
}

bool RRegDomainList::RegWriteDomainEntry(RDomainInfo& domain) const {
  domain.ListNumber = -1;
  domain.SSLOption = KnownSSLOption(domain.SSLOption);
  if (domain.DomainID <= 0 || HoldsBar(domain.IP) || HoldsBar(domain.IPPassive) || HoldsBar(domain.Name)) {
    return false;
  }
  std::string entry = domain.IP + "|" + domain.IPPassive + "|" + std::to_string(domain.PortNo) + "|" +
                      domain.Name + "|" + std::to_string(domain.SSLOption);
  if (entry.size() > kRegDomainEntryLength) return false;
  return RRegKey::Create(RegDomainListPath()).Write(std::to_string(domain.DomainID), entry);
}

bool RRegDomainList::RegDeleteDomain(const RDomainInfo& domain) const {
  if (domain.DomainID <= 0) return false;
  // The entry goes even when the tree could not, so the domain is not
  // listed again at the next load.
  bool ok = DeleteKeyTree(RegDomainPath(domain.DomainID));
  RRegKey list = RRegKey::Open(RegDomainListPath(), plat::KEY_ALL_ACCESS);
  // Delete stands left of ok so that it runs even after the tree delete failed. If the list key
  // does not open, the tree's result alone counts.
  return list.IsOpen() ? list.Delete(std::to_string(domain.DomainID)) && ok : ok;
}
