// Fuzzes the administration protocol's request intake as a client shapes
// it: lines collected into requests, split into pairs, looked up, masked
// for the log and written back through the reply writer. The entry aborts
// when a rule of the wire format breaks.
#include <cstddef>
#include <cstdint>

#include "server/admin/admin_request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzAdminRequest(data, size);
}
