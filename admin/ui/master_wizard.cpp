/*
 * Runs the setup wizard as a loop over numbered steps, and words the outcome once the server has
 * replied. In each round one switch prepares the question, AskWizardStep shows it, and a second
 * switch stores the answer and picks the next step; going back is handled between the two. Answers
 * enter the payload step by step, and the payload fills the fields when such a step comes up
 * again. Run itself sends nothing: it returns kForward or kCancelled, and MasterWizardOutcome
 * works from the server's reply.
 */
#include "admin/ui/master_wizard.h"

#include <QStringList>

#include <algorithm>
#include <array>

#include "admin/client/admin_texts.h"
#include "admin/client/input_validation.h"
#include "admin/client/wizard_payload.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/node_page.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

// The privilege choices in the order shown, with the privilege each means.
struct Privilege {
  int text;
  std::uint8_t value;
};
// Captions and values do not run in parallel: 4066 means 2 and 4068 means 1. Rows may be reordered
// for display, but each pair must stay together.
constexpr Privilege kPrivileges[] = {{4065, 0}, {4066, 2}, {4067, 3}, {4068, 1}, {4071, 4}};

// Every step shares one answer string, so yes and no travel as "1" and "0"; IsYes takes anything
// but "1" as no.
QString YesNo(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }
bool IsYes(const QString& answer) { return answer == QLatin1String("1"); }

// An account stored enabled can log in only when a login showed it: the
// server may not find its home folder.
QString EnabledAccountOutcome(const RWizardStored::Account& a, const QString& at) {
  const QString name = QString::fromStdString(a.name);
  QString said = QString::fromStdString(a.loginSaid);
  if (said.endsWith(QLatin1Char('.'))) said.chop(1);  // it goes in brackets
  switch (a.login) {
    case RWizardStored::Login::kWorks:
      return QStringLiteral("Account \"%1\" is stored and can log in (a test login on %2 was accepted).")
          .arg(name, at);
    case RWizardStored::Login::kRefused:
      return QStringLiteral("Account \"%1\" is stored but cannot log in: a test login on %2 was refused (%3). "
                            "Check its home folder and password on its user page.")
          .arg(name, at, said);
    case RWizardStored::Login::kNoServer:
      return QStringLiteral("Account \"%1\" is stored; whether it can log in is not known: a test login on %2 "
                            "found no server (%3).")
          .arg(name, at, said);
    case RWizardStored::Login::kNotTried: break;
  }
  return QStringLiteral("Account \"%1\" is stored and enabled; no test login was made.").arg(name);
}

}  // namespace

int RMasterWizard::Run(int firstStep, RMWizPayload* answers) {
  // Without a caller's payload the answers go into a local one and are dropped on return, so the
  // loop need not test for null.
  RMWizPayload scratch(kNodeWizard, std::string());
  RMWizPayload& p = answers ? *answers : scratch;
  QStringList privileges;
  for (const Privilege& row : kPrivileges) privileges << UiText(row.text);

  const FolderForm homes = ServedFolderForm(main_.model(), server_, ServedFolderKind::kHomeFolder);
  int step = firstStep;
  QString answer;
  bool repeat = false;  // the same step again, with the answer refused
  for (;;) {
    // Previous is offered unless a case assigns options with = instead of |=, as steps 0 and 3 do;
    // they are the first steps of the wizard's two parts.
    unsigned options = wfPrevious;
    const QStringList* choices = nullptr;
    bool secret = false;
    std::array<int, 3> texts{};
    QString initial;
    switch (step) {
      case 0: texts = Texts3(5049), options = wfInfo; break;
      // Proposes Yes each time, even after an earlier No, because this choice is not kept in the
      // payload.
      case 1: texts = Texts3(5122), options |= wfYesNo, initial = YesNo(true); break;
      case 2: texts = Texts3(5052), options |= wfInfo; break;
      case 3: texts = Texts3(5055), options = wfOptional, initial = QString::fromStdString(p.address); break;
      case 4: texts = Texts3(5058), initial = QString::fromStdString(p.domainName); break;
      case 5: texts = Texts3(5061), options |= wfYesNo, initial = YesNo(p.installService); break;
      case 6: texts = Texts3(5064), options |= wfYesNo, initial = YesNo(p.anonymous); break;
      case 7: texts = Texts3(5067), options |= wfBrowseFolder, initial = QString::fromStdString(p.anonymousHome); break;
      case 8: texts = Texts3(5070), options |= wfYesNo, initial = YesNo(p.anonymousLocked); break;
      case 9: texts = Texts3(5073), options |= wfYesNo, initial = YesNo(p.named); break;
      case 10: texts = Texts3(5076), initial = QString::fromStdString(p.accountName); break;
      case 11: texts = Texts3(5079), initial = QString::fromStdString(p.password), secret = true; break;
      case 12: texts = Texts3(5091), options |= wfBrowseFolder, initial = QString::fromStdString(p.namedHome); break;
      case 14: texts = Texts3(5082), options |= wfYesNo, initial = YesNo(p.namedLocked); break;
      case 15: {
        texts = Texts3(5085), options |= wfChoice, choices = &privileges;
        // Finds the caption for the stored value. A value without a row is shown as 4065, the
        // caption of privilege 0.
        const auto* row = std::find_if(std::begin(kPrivileges), std::end(kPrivileges),
                                       [&](const Privilege& r) { return r.value == p.privilege; });
        initial = UiText(row == std::end(kPrivileges) ? 4065 : row->text);
        break;
      }
      default: texts = Texts3(5088), options |= wfFinish | wfInfo; break;
    }
    // A refused answer stays in the field to be corrected; a newly entered step starts from its
    // initial text.
    if (!repeat) answer = initial;
    repeat = false;
    const bool homeStep = step == 7 || step == 12;
    const int result = AskWizardStep(main_, owner_, texts, answer, options, choices, secret,
                                     homeStep ? homes : FolderForm());
    // An owner that is gone when the question returns counts as Cancel, whatever was answered.
    // Answers stored in earlier steps remain in the caller's payload.
    if (result == kCancel || !owner_) return kCancelled;
    // Here kNo means Previous, not a No to the question: that comes back as "0" in answer,
    // together with kYes. Going back drops what was typed in the current step.
    if (result == kNo) {
      switch (step) {
        case 1:
        case 2: step = 0; break;
        // Steps 7 and 8 are asked only for anonymous access, so without it the way back from 9
        // leads straight to 6.
        case 9: step = p.anonymous ? 8 : 6; break;
        case 14: step = 12; break;  // there is no step 13
        case 16: step = p.named ? 15 : p.anonymous ? 8 : 6; break;
        case 0:
        case 3: break;  // no Previous there
        default: --step; break;
      }
      continue;
    }
    if (result != kYes) {
      repeat = true;
      continue;
    }
    // Stored as the server takes it, or asked again.
    if (homeStep && !TakeFolderForm(homes, main_.dialogs(), answer)) {
      repeat = true;
      continue;
    }
    const std::string text = answer.trimmed().toStdString();
    switch (step) {
      case 0: step = 1; break;
      // The option follows the answer: a Yes given again after going back
      // keeps the images on.
      case 1: main_.SetMenuImagesOption(IsYes(answer)), step = 2; break;
      // Ends the first part. No step up to 2 leads to 3, and none from 3 on leads back to 2, so
      // the caller starts the second part by passing a firstStep of 3.
      case 2: return kForward;
      case 3: {
        std::string address = text;
        if (!IsValidIPText(address, true)) {
          main_.dialogs().Error(UiText(kTextBadAddress));
          repeat = true;
          break;
        }
        p.address = address;
        step = 4;
        break;
      }
      case 4: p.domainName = text, step = 5; break;
      case 5: p.installService = IsYes(answer), step = 6; break;
      // A No skips the anonymous home folder and lock. Values given after an earlier Yes stay in
      // the payload, so its readers must go by p.anonymous.
      case 6: p.anonymous = IsYes(answer), step = p.anonymous ? 7 : 9; break;
      case 7: p.anonymousHome = text, step = 8; break;
      case 8: p.anonymousLocked = IsYes(answer), step = 9; break;
      case 9: p.named = IsYes(answer), step = p.named ? 10 : 16; break;
      case 10:
        // Both are customary FTP names for anonymous login, which has its own steps, so a named
        // account may not use them in any letter case.
        if (answer.trimmed().compare(QLatin1String("Anonymous"), Qt::CaseInsensitive) == 0 ||
            answer.trimmed().compare(QLatin1String("FTP"), Qt::CaseInsensitive) == 0) {
          main_.dialogs().Error(UiText(2037));
          repeat = true;
          break;
        }
        p.accountName = text, step = 11;
        break;
      case 11: p.password = text, step = 12; break;
      case 12: p.namedHome = text, step = 14; break;
      case 14: p.namedLocked = IsYes(answer), step = 15; break;
      case 15:
        // The choice comes back as its caption, not as an index, so it is matched by text. Without
        // a match the privilege keeps its earlier value.
        for (const Privilege& row : kPrivileges)
          if (answer.compare(UiText(row.text), Qt::CaseInsensitive) == 0) p.privilege = row.value;
        step = 16;
        break;
      default: return kForward;
    }
  }
}

// Any code from 200 to 299 counts as stored; otherwise the reply's code and text make up the whole
// message. After success each account adds one line, and kind tells the caller how to show the
// result.
QString MasterWizardOutcome(const RWizardStored& stored, MessageKind* kind) {
  if (stored.code < 200 || stored.code > 299) {
    *kind = MessageKind::kError;
    return QStringLiteral("The server did not store the setup wizard's settings: %1 %2")
        .arg(stored.code)
        .arg(QString::fromStdString(stored.text));
  }
  QStringList lines{QStringLiteral("The server stored the setup wizard's domain.")};
  bool allReady = true;
  for (const RWizardStored::Account& a : stored.accounts) {
    const QString name = QString::fromStdString(a.name);
    // The order of these tests matters: the Anonymous case must precede the general disabled one,
    // or its user would be told to set a password. Only an account both stored and enabled reaches
    // the login result.
    if (!a.stored) {
      lines << QStringLiteral("Account \"%1\" was not stored: the domain may hold that name already.").arg(name);
    } else if (!a.enabled && name.compare(QLatin1String("Anonymous"), Qt::CaseInsensitive) == 0) {
      // Anonymous users log in with any password (an e-mail address when
      // the server checks them): the account wants enabling, no password.
      lines << QStringLiteral("Account \"%1\" is stored disabled, as the wizard stores every account it makes "
                              "without a password. Anonymous users need no password: to open anonymous access, "
                              "clear \"Disable account\" on the account's user page and apply.")
                   .arg(name);
    } else if (!a.enabled) {
      lines << QStringLiteral("Account \"%1\" is stored disabled, as it was made without a password: give it a "
                              "password and enable it on its user page before it can log in.")
                   .arg(name);
    } else {
      lines << EnabledAccountOutcome(a, QString::fromStdString(stored.loginAt));
    }
    // One account that is not stored, not enabled or not proven by a test login turns the whole
    // message into a warning; a login that found no server counts as not proven. With no accounts
    // at all it stays information.
    allReady = allReady && a.stored && a.enabled && a.login == RWizardStored::Login::kWorks;
  }
  *kind = allReady ? MessageKind::kInformation : MessageKind::kWarning;
  return lines.join('\n');
}

}  // namespace adminui
