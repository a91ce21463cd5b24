#include "tests/admin_probe_areas.h"

#include <iterator>

void DomainProbeInit(ProbeContext& probe);
bool DomainProbeCommand(ProbeContext& probe, const std::string& line);
void DomainProbeTick(ProbeContext& probe);

namespace {

constexpr ProbeArea kAreas[] = {
    {DomainProbeInit, DomainProbeCommand, DomainProbeTick},
};

}  // namespace

void InitProbeAreas(ProbeContext& probe) {
  for (const ProbeArea& area : kAreas) area.init(probe);
}

bool RunProbeCommand(ProbeContext& probe, const std::string& line) {
  for (const ProbeArea& area : kAreas)
    if (area.command(probe, line)) return true;
  return false;
}

void TickProbeAreas(ProbeContext& probe) {
  for (const ProbeArea& area : kAreas) area.tick(probe);
}
