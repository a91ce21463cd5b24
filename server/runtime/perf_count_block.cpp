/*
 * Builds the block's name by scoping a fixed base name to the runtime folder.
 */
#include "server/runtime/perf_count_block.h"

#include "platform/runtime_scope.h"

std::string PerfBlockName(const std::string& runtimeFolder) {
  return plat::RuntimeScopedName(kPerfBlockName, runtimeFolder);
}
