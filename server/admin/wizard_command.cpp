/*
 * Turns one MASTERWIZARD request into a new domain and its accounts. The pairs are read in request
 * order into a domain record and a list of accounts, then everything is checked, and only then is
 * anything stored. The domain has to be stored before the accounts, because they are saved under
 * the DomainID it gets there. A refusal leaves by exception, but an account that cannot be saved
 * is only reported in the reply.
 */
#include "server/admin/wizard_command.h"

#include <random>

#include "server/admin/account_frame.h"
#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/manager_client.h"
#include "server/admin/server_control.h"
#include "server/settings/account_name.h"
#include "server/settings/domain_list.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

constexpr std::int32_t kWizardPort = 21;
constexpr char kWizardDomainName[] = "Wizard Generated Domain";

RDomainInfo WizardDomain() {
  RDomainInfo d;
  d.Kind = StorageKind::IniFile;
  d.IP = kAllAddresses;
  d.PortNo = kWizardPort;
  d.Name = kWizardDomainName;
  d.DomainID = -1;  // a new domain
  // What a domain read from the settings file starts with.
  d.Online = true;
  d.DynDNSEnable = false;
  d.CacheTTL = RDomainSettings{}.CacheTTL;
  return d;
}

RUserSettings WizardUser(std::int32_t number) {
  RUserSettings u;
  u.Name = "New Wizard User" + std::to_string(number);
  // This plain text also serves as a mark: MasterWizard compares against it later to find the
  // accounts that got no Password key.
  u.Password = kWizardDefaultPassword;
  u.HomeDir = "C:\\";
  u.TimeOut = 600;
  u.SessionTimeOut = 0;
  u.RatioUp = 0;
  u.RatioDown = 0;
  u.Note = {"Wizard generated account"};
  return u;
}

// Two salt letters from a generator seeded with the time in whole seconds.
std::string Salt(std::int64_t now) {
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(now));
  std::string salt;
  // The remainder runs from 0 to 25, so each letter stays within 'a' to 'z'.
  for (int i = 0; i < 2; ++i) salt += static_cast<char>('a' + generator() % 26);
  return salt;
}

// The levels the wizard may give; ReadOnly is not among them.
bool WizardLevel(std::string_view word, MaintenanceLevel& level) {
  struct Row {
    const char* word;
    MaintenanceLevel level;
  };
  static constexpr Row kRows[] = {{"None", MaintenanceLevel::None},
                                  {"System", MaintenanceLevel::System},
                                  {"Group", MaintenanceLevel::Group},
                                  {"Domain", MaintenanceLevel::Domain}};
  for (const Row& row : kRows) {
    if (!ini_values::EqualsNoCase(word, row.word)) continue;
    level = row.level;
    return true;
  }
  // An unknown word leaves level untouched. "Maintenance=5|ReadOnly" therefore changes nothing,
  // and the account keeps the level it had.
  return false;
}

// A domain text ends up inside a '|'-joined settings-file entry.
bool StorableDomainText(std::string_view text) {
  return text.find('|') == std::string_view::npos && !ini_values::HasLineBreak(text);
}

}  // namespace

void BuildWizardUser(std::string_view key, std::string_view value, std::int32_t& current,
                     std::vector<RUserSettings>& accounts, const RServerControl& server, std::int64_t now) {
  static constexpr const char* kAccountKeys[] = {"User", "HomeDir", "Password", "RelPaths", "Access", "Maintenance"};
  bool accountKey = false;
  for (const char* k : kAccountKeys) accountKey = accountKey || KeyIs(key, k);
  // Leaving here for other keys keeps them from starting an account, even if their value looks
  // like a number and a '|'.
  if (!accountKey) return;
  const std::size_t bar = value.find('|');
  const std::int32_t number = AdminInt32(value);
  if (bar == std::string_view::npos || number == 0) return;
  // Only the previous number is compared, so returning to an earlier number starts another
  // account. Since 0 was refused above and current begins at 0, the first valid key always adds an
  // account, and accounts.back() below never meets an empty list. Callers must pass 0 together
  // with an empty list.
  if (number != current) {
    accounts.push_back(WizardUser(number));
    current = number;
  }
  RUserSettings& u = accounts.back();
  // Only the first '|' separates: "1|C:\pub|RL" gives the rule "C:\pub|RL". The text may be empty,
  // which clears a name or home folder.
  const std::string_view text = value.substr(bar + 1);
  if (KeyIs(key, "User")) {
    u.Name = text;
  } else if (KeyIs(key, "HomeDir")) {
    u.HomeDir = text;
  } else if (KeyIs(key, "Password")) {
    u.Password = server.HashPasswordMD5(text, Salt(now));
  } else if (KeyIs(key, "RelPaths")) {
    u.RelPaths = !text.empty() && text.front() == '1';
  } else if (KeyIs(key, "Access")) {
    u.Access.emplace_back(text);
  } else {
    WizardLevel(text, u.Maintenance);
  }
}

void MasterWizard(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply) {
  // Only through the local administration domain: the wizard runs on the
  // server's own machine.
  if (caller.domainId != 0) throw RFTPException(kAdminAccessDenied);
  RSetupManager& hub = client.hub();
  RDomainInfo domain = WizardDomain();
  std::vector<RUserSettings> accounts;
  std::int32_t current = 0;
  const std::int64_t now = hub.Now();
  for (const RAdminPair& pair : request.pairs()) {
    if (KeyIs(pair.key, "IP")) {
      // A repeated key overwrites the earlier value, so the last IP and the last Domain count.
      domain.IP = pair.value;
    } else if (KeyIs(pair.key, "Domain")) {
      domain.Name = pair.value;
    } else {
      BuildWizardUser(pair.key, pair.value, current, accounts, client.server(), now);
    }
  }

  if (!StorableDomainText(domain.IP) || !StorableDomainText(domain.Name)) throw RFTPException(kAdminSyntaxError);
  for (const RUserSettings& u : accounts) {
    // A null result means the name can be stored; otherwise the text goes into the reply after the
    // name.
    if (const char* problem = AccountNameProblem(u.Name)) {
      throw RFTPException(kAdminSyntaxError, "501 " + u.Name + ": " + problem);
    }
    RequireServedFolders(u.HomeDir, {}, u.Access, {});
  }
  DomainList domains = hub.DomainListCopy();
  if (FindDomainAt(domains, domain.IP, domain.PortNo) != domains.end()) throw RFTPException(kAdminDomainInUse);

  // Stopping here matters: without a stored domain there is no DomainID to save the accounts
  // under.
  if (!hub.StoreDomain(domain)) throw RFTPException(kAdminUnknownError, "500 Wizard settings not saved");
  reply.Add("DomainID", domain.DomainID);
  for (RUserSettings& u : accounts) {
    // Nobody chose a password: the account waits, disabled, until an
    // administrator gives it one.
    u.Disabled = u.Password == kWizardDefaultPassword;
    // A failure does not end the loop, so the accounts after it are still saved. A second bob
    // without a password, for example, is reported as bob|0|0.
    const bool stored = hub.SaveUser(u, "", domain.DomainID);
    reply.AddFields("User", {FreeText(u.Name), Field(stored ? "1" : "0"), Field(u.Disabled ? "0" : "1")});
  }
  reply.End(220, "Wizard settings saved");
}
