// RPerfCollector: the counter library's state between the system's calls:
// how often it is open, the read-only view of the server's performance
// block, and the object definition built at open.
//
// One per process, owned by the library's entries. It takes no lock: the
// performance library calls the entries of one library one at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "perfcount/perf_object.h"

namespace plat {
class SharedMemoryView;
}

namespace perfcount {

inline constexpr std::uint32_t ERROR_MORE_DATA = 234;
inline constexpr std::uint32_t ERROR_OPEN_FAILED = 1003;  // the collection's answer to a failed open

// Whether a collection request (the value name the performance library
// passes, null or UTF-16 words split at blanks) asks for an object whose
// name index is objectIndex: "Global" (any case), an empty or missing
// name, or a list of decimal indexes that holds objectIndex do; "Costly",
// "Foreign" and other indexes do not.
bool WantsObject(const char16_t* valueName, std::uint32_t objectIndex);

class RPerfCollector {
 public:
  RPerfCollector();
  ~RPerfCollector();
  RPerfCollector(const RPerfCollector&) = delete;
  RPerfCollector& operator=(const RPerfCollector&) = delete;

  // Opens the block and builds the definition from the registered indexes;
  // the registry error when the Performance key cannot be read. Opening
  // again while open changes nothing.
  std::uint32_t Open();
  // Writes one sample at *data when asked for this object and *bytes (the
  // space there) holds it: *data moves past it, *bytes and *objects tell
  // what was written. ERROR_MORE_DATA with *bytes 0 when the space is too
  // small. Zeros while the server is down, and for a block the server did
  // not make or that was cut short.
  std::uint32_t Collect(const char16_t* valueName, void** data, std::uint32_t* bytes,
                        std::uint32_t* objects);
  // The close that matches the open releases the block.
  std::uint32_t Close();

 private:
  void MapPerformanceBlock();

  int openCount_ = 0;
  std::unique_ptr<plat::SharedMemoryView> block_;
  ObjectDefinition definition_{};
  std::uint32_t objectIndex_ = 0;
};

}  // namespace perfcount
