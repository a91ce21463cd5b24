/*
 * Builds the MASTERWIZARD request from the wizard's answers and sorts the server's reply into
 * per-account results and a closing text. Each account line of the request has the form
 * key=number|value, and the shared number ties the lines of one account together.
 */
#include "admin/client/wizard_payload.h"

#include "admin/client/admin_codecs.h"
#include "admin/client/admin_texts.h"
#include "admin/client/client_ftp.h"

RMWizPayload::RMWizPayload(std::uint8_t nodeType, std::string nodeName)
    : RPayload(nodeType, std::move(nodeName)),
      domainName(AdminText(kTextWizardDomain)),
      accountName(AdminText(kTextWizardAccount)) {}

std::vector<std::string> MasterWizardLines(const RMWizPayload& p) {
  std::vector<std::string> lines = {"IP=" + (p.address.empty() ? std::string("0.0.0.0") : p.address),
                                    "Domain=" + p.domainName};
  // Raised before the first line of each account, and read by the lambda through its reference
  // capture. With both accounts chosen the named one is 2; without the anonymous one it is 1, as
  // in "User=1|carol".
  int number = 0;
  auto line = [&](const char* key, const std::string& value) {
    lines.push_back(std::string(key) + "=" + std::to_string(number) + "|" + value);
  };
  if (p.anonymous) {
    ++number;
    line("User", "Anonymous");
    line("RelPaths", p.anonymousLocked ? "1" : "0");
    line("HomeDir", p.anonymousHome);
    line("Access", p.anonymousHome + "|RLP");
  }
  if (p.named) {
    ++number;
    line("User", p.accountName);
    line("Password", p.password);
    line("HomeDir", p.namedHome);
    line("RelPaths", p.namedLocked ? "1" : "0");
    line("Access", p.namedHome + "|RLP" + (p.fullRights ? "WAMCD" : ""));
    // The command has no word for ReadOnly: the server's default stands.
    static constexpr const char* kWords[] = {"None", "System", "Group", "Domain"};
    // The test also keeps the index inside the four-word table.
    if (p.privilege < 4) line("Maintenance", kWords[p.privilege]);
  }
  return lines;
}

std::string WizardLoginHost(const RMWizPayload& p) {
  return p.address.empty() || p.address == "0.0.0.0" ? std::string(ClientFTP::kLoopbackHost) : p.address;
}

RWizardStored ReadMasterWizardReply(const FTPCommandBlock& reply) {
  RWizardStored stored;
  stored.code = reply.Code;
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    // "User=carol|1|0" splits into User, carol, 1 and 0: stored but disabled. A User line with
    // fewer fields still contains '=', so it is not mistaken for the text below.
    if (f.size() >= 4 && SameNoCase(f[0], "User")) {
      stored.accounts.push_back({f[1], f[2] == "1", f[3] == "1", RWizardStored::Login::kNotTried, {}});
    } else if (line.find('=') == std::string::npos) {
      // Later lines overwrite earlier ones, so the last line without '=' remains.
      stored.text = line;
    }
  }
  return stored;
}
