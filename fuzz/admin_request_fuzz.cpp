// Fuzzes the administration channel's request parser with the bytes a
// client may send: framing into requests, pairs, command lookup, numbers,
// the masking of passwords for the log and the reply writer. The rules it
// checks are FuzzAdminRequest's (server/admin/admin_request_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "server/admin/admin_request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzAdminRequest(data, size);
}
