// The template expander's fuzz target for libFuzzer:
//   cmake --build build --target sql_template_fuzzer
//   build/bin/sql_template_fuzzer -max_total_time=60
#include <cstdlib>

#include "server/odbc/sql_template_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!FuzzSqlTemplate(data, size)) std::abort();
  return 0;
}
