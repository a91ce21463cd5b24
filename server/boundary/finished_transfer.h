// XferStruc: one finished transfer as a session records it, for the
// administrators' spy view. The FTP session makes it; the settings hub's
// fan-out and the administration sessions pass it on.
#pragma once

#include <cstdint>
#include <string>

struct XferStruc {
  std::string path;           // real path of the file
  std::uint64_t bytes = 0;    // file bytes moved (uncompressed)
  std::uint32_t duration = 0; // ms from the transfer command to its end, plus 5
  std::uint8_t direction = 0; // 1 upload, 0 download
};
