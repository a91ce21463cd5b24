// Fuzzes the delegation judge against the session's walk: the bytes choose
// a small administrator's walk and an account's walks before and after a
// request (server/admin/testing/judge_cases.h); aborts where the judge's verdict
// differs from the walk over every path of the case's universe.
#include <cstddef>
#include <cstdint>

#include "server/admin/testing/judge_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzDelegationJudge(data, size);
}
