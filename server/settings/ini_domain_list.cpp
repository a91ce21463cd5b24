/*
 * Turns the domain entries of the settings file into records and back. Reading splits an entry at
 * its bars and fills in defaults for missing fields; writing joins the fields in the same order.
 * Saving and removal both build entries through AddDomainEntry and gather them in an RIniChanges,
 * which reaches the file in a single Apply.
 */
#include "server/settings/ini_domain_list.h"

#include <string>

#include "server/settings/ini_accounts.h"
#include "server/settings/ini_values.h"
#include "server/settings/numbered_lists.h"

using ini_values::LeadingInt;

std::string DomainSection(int domainId) {
  return numbered_lists::SectionName(numbered_lists::kDomainSection, "", std::to_string(domainId));
}

void RIniDomainList::IniReadDomainList(std::vector<RDomainInfo>& list) const {
  std::vector<std::string> entries = file_.ReadList(kDomainsSection, "Domain", kDomainEntrySize);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::string> field = ini_values::SplitBar(entries[i]);
    // Text without a leading number gives 0. The lambda does not check n, so test field.size()
    // first.
    auto number = [&](std::size_t n) { return LeadingInt(field[n]).value_or(0); };
    RDomainInfo d;
    d.ListNumber = static_cast<std::int32_t>(i + 1);
    d.IP = field[0];
    if (field.size() > 1) d.IPPassive = field[1];
    // A missing port field means 21, but one that is present without a number gives 0.
    d.PortNo = field.size() > 2 ? number(2) : 21;
    if (field.size() > 3) d.Name = field[3];
    if (field.size() > 4) d.DomainID = number(4);
    if (field.size() > 5) {
      std::int32_t ssl = number(5);
      d.SSLOption = static_cast<std::uint8_t>(ssl == 1 || ssl == 2 ? ssl : 0);
    }
    d.Kind = field.size() > 6 && number(6) == 1 ? StorageKind::Odbc : StorageKind::IniFile;
    list.push_back(std::move(d));
  }
}

bool RIniDomainList::IniWriteDomainEntry(RDomainInfo& domain,
                                         const std::vector<RDomainInfo>& list) const {
  RIniChanges changes;
  return AddDomainEntry(changes, domain, list) && file_.Apply(changes);
}

bool RIniDomainList::AddDomainEntry(RIniChanges& changes, RDomainInfo& domain,
                                    const std::vector<RDomainInfo>& list) {
  // A bar inside a text would shift the fields behind it: with the name "a|b", "b" would be read
  // as the ID.
  for (const std::string* text : {&domain.IP, &domain.IPPassive, &domain.Name}) {
    if (text->find('|') != std::string::npos) return false;
  }
  int ssl = domain.SSLOption == 1 || domain.SSLOption == 2 ? domain.SSLOption : 0;
  std::string entry = domain.IP + "|" + domain.IPPassive + "|" + std::to_string(domain.PortNo) + "|" +
                      domain.Name + "|" + std::to_string(domain.DomainID) + "|" + std::to_string(ssl) +
                      "|" + (domain.Kind == StorageKind::Odbc ? "1" : "0");
  if (entry.size() >= kDomainEntrySize) return false;
  if (domain.ListNumber == 0) {
    std::int32_t listed = 0;
    // Domains kept elsewhere have no entry and must not use up a number: two listed domains make
    // the new one number 3.
    for (const RDomainInfo& d : list) listed += ListedInSettingsFile(d.Kind) ? 1 : 0;
    domain.ListNumber = listed + 1;
  }
  changes.Write(kDomainsSection, NumberedKey("Domain", domain.ListNumber), entry);
  return true;
}

bool RIniDomainList::IniRemoveDomain(const RDomainInfo& domain, std::vector<RDomainInfo>& list) const {
  const std::string section = DomainSection(domain.DomainID);
  RIniChanges changes;
  if (domain.Kind == StorageKind::IniFile) {
    // The names come from lists inside the section deleted below; the file still holds them,
    // because changes are only collected until Apply.
    for (const std::string& entry : file_.ReadList(section, "Group", kListEntrySize)) {
      changes.DeleteSection(GroupSection(ini_values::BeforeBar(entry), domain.DomainID));
    }
    for (const std::string& entry : file_.ReadList(section, "User", kListEntrySize)) {
      changes.DeleteSection(UserSection(ini_values::BeforeBar(entry), domain.DomainID));
    }
  }
  changes.DeleteSection(section);
  if (domain.Kind == StorageKind::Odbc && dropOdbc_) dropOdbc_(domain);
  // Must precede the entries added below, which fill the section afresh.
  changes.DeleteSection(kDomainsSection);

  // Renumber in list order so the entries run from 1 without gaps; domains
  // with ID 0 (entries too short to carry one) drop out here.
  std::vector<RDomainInfo> none;
  std::int32_t number = 0;
  bool ok = true;
  for (RDomainInfo& d : list) {
    if (d.DomainID == 0 || d.DomainID == domain.DomainID || !ListedInSettingsFile(d.Kind)) continue;
    d.ListNumber = ++number;
    // AddDomainEntry stands before ok, so one refused entry does not keep the later ones from
    // being added. ListNumber is already set, so the empty list is not counted.
    ok = AddDomainEntry(changes, d, none) && ok;
  }
  return file_.Apply(changes) && ok;
}

// Both headers name this section; the build fails if the two drift apart.
static_assert(numbered_lists::kDomainsSection == kDomainsSection);
