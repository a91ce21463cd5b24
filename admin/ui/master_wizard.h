// RMasterWizard: the setup wizard of the program's first start against
// the local server, a chain of wizard steps in two stages. The first
// (introduction, menu images, "Start local server") runs before the local
// server runs; the second (the domain and its anonymous and named
// accounts, the system service) once the program is logged in to it,
// writing its answers into a wizard node's RMWizPayload, which the local
// server's connection page then saves (MASTERWIZARD).
//
// Made by the connection page for one stage and deleted after it; the host
// and owner outlive it. User-interface thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

#include "admin/client/wizard_payload.h"
#include "admin/ui/dialogs.h"

namespace adminui {

class RPageHost;

class RMasterWizard {
 public:
  static constexpr int kFirstStage = 0;
  static constexpr int kSecondStage = 3;
  static constexpr int kForward = 1;
  static constexpr int kCancelled = 2;

  // server: the local server's node, through whose drive table a home
  // given as a host folder is stored (none: such a home is refused).
  RMasterWizard(RPageHost& main, QWidget* owner, std::int32_t server = 0)
      : main_(main), owner_(owner), server_(server) {}

  // Runs from firstStep (kFirstStage or kSecondStage); kForward when the
  // stage ends forward, kCancelled when a question was cancelled. answers
  // may be null for the first stage only.
  int Run(int firstStep, RMWizPayload* answers);

 private:
  RPageHost& main_;
  QPointer<QWidget> owner_;  // may go while a step is open
  const std::int32_t server_;
};

// What the user is told once the server has answered the wizard's
// request: whether it stored the settings and, account by account, which
// can log in and which wait disabled; kind is the message box's kind.
QString MasterWizardOutcome(const RWizardStored& stored, MessageKind* kind);

}  // namespace adminui
