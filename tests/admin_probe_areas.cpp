/*
 * Offers a command line to the page areas in table order until one takes it, and ticks them all in
 * turn. The wrappers here can raise the shared holdsSelection but never clear it.
 */
#include "tests/admin_probe_areas.h"

#include "tests/admin_probe_accounts.h"

bool DomainProbeCommand(ProbeContext& probe, const std::string& line);
void DomainProbeTick(ProbeContext& probe);
bool ServiceProbeCommand(ProbeContext& probe, const std::string& line);
void ServiceProbeTick(ProbeContext& probe);

namespace {

bool AccountsProbeCommand(ProbeContext& probe, const std::string& line) {
  const bool ran = probe_accounts::Run(probe.window, probe.model, probe.dialogs, line);
  // Asked after Run, so the first account command already counts.
  probe.holdsSelection = probe.holdsSelection || probe_accounts::InUse();
  return ran;
}

// The server pages' commands pick the page themselves once one has run.
bool ServerProbeCommand(ProbeContext& probe, const std::string& line) {
  const bool ran = ServerPagesCommand(probe, line);
  probe.holdsSelection = probe.holdsSelection || ran;
  return ran;
}

// Fills the table slot, as TickProbeAreas calls tick without a null check.
void NoTick(ProbeContext&) {}

// The earlier entry wins a shared word; "domain-offline" is declined by the first two and reaches
// ServerProbeCommand.
constexpr ProbeArea kAreas[] = {
    {DomainProbeCommand, DomainProbeTick},
    {AccountsProbeCommand, NoTick},
    {ServerProbeCommand, ServerPagesTick},
    {ServiceProbeCommand, ServiceProbeTick},
};

}  // namespace

bool RunProbeCommand(ProbeContext& probe, const std::string& line) {
  for (const ProbeArea& area : kAreas)
    if (area.command(probe, line)) return true;
  return false;
}

void TickProbeAreas(ProbeContext& probe) {
  for (const ProbeArea& area : kAreas) area.tick(probe);
}
