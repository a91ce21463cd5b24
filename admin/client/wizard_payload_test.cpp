/*
 * Feeds hand-written replies to ReadMasterWizardReply and checks the code, the closing text and
 * the accounts it extracts. The table covers stored, disabled and rejected accounts, a reply
 * without accounts, a refusal, and malformed User lines.
 */
#include "admin/client/wizard_payload.h"

#include <gtest/gtest.h>

namespace {

TEST(WizardReplyTest, ReadsWhatTheServerStored) {
  struct Case {
    const char* name;
    std::int32_t code;
    std::vector<std::string> lines;
    std::string text;
    std::vector<std::string> accounts;  // name, stored, enabled as "name:1:0"
  } cases[] = {
      {"stored, anonymous waits disabled", 220,
       {"DomainID=3", "User=Anonymous|1|0", "User=carol|1|1", "Wizard settings saved"},
       "Wizard settings saved", {"Anonymous:1:0", "carol:1:1"}},
      {"a taken name is not stored", 220, {"DomainID=3", "User=carol|0|1", "Wizard settings saved"},
       "Wizard settings saved", {"carol:0:1"}},
      {"no accounts", 220, {"DomainID=4", "Wizard settings saved"}, "Wizard settings saved", {}},
      {"refused", 550, {"Access denied"}, "Access denied", {}},
      {"short and odd lines are skipped", 220, {"User=x|1", "User=", "Wizard settings saved"},
       "Wizard settings saved", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FTPCommandBlock reply;
    reply.Type = kReqMasterWizard;
    reply.Code = c.code;
    reply.Lines = c.lines;
    const RWizardStored stored = ReadMasterWizardReply(reply);
    EXPECT_EQ(stored.code, c.code);
    EXPECT_EQ(stored.text, c.text);
    // Each account is flattened to one string, so a single comparison covers number, order and
    // both flags, and a failure prints readable values. For "User=carol|0|1" the string is
    // "carol:0:1". The login fields are left out, as the reply reader does not fill them from the
    // server's lines.
    std::vector<std::string> accounts;
    for (const RWizardStored::Account& a : stored.accounts)
      accounts.push_back(a.name + ":" + (a.stored ? "1" : "0") + ":" + (a.enabled ? "1" : "0"));
    EXPECT_EQ(accounts, c.accounts);
  }
}

}  // namespace
