#include "server/runtime/wildcard_match.h"

#include "server/runtime/wildcard_reader.h"

// The reader that judges of rules run too, over the whole name.
bool WildcardMatch(std::string_view name, std::string_view pattern) {
  RWildcardState state = WildcardStart(pattern);
  for (const char c : name) {
    if (state.kind == RWildcardState::kAll) return true;
    if (state.kind == RWildcardState::kNone) return false;
    state = WildcardStep(pattern, state, c);
  }
  return WildcardAccepts(pattern, state);
}
