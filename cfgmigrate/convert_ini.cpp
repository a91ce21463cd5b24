#include "cfgmigrate/convert_ini.h"

#include <exception>
#include <mutex>

#include "cfgmigrate/convert_class.h"
#include "cfgmigrate/status_view_choice.h"

namespace {

// One status window serves every conversion of the process; made at the
// first call, so that loading the library costs nothing.
rlStatusWindow& Status() {
  static rlStatusWindow status(MakeStatusView());
  return status;
}

std::mutex g_oneAtATime;

}  // namespace

extern "C" [[gnu::visibility("default")]] int32_t ConvertIni(const char* oldPath, const char* newPath) {
  std::lock_guard<std::mutex> lock(g_oneAtATime);
  rlStatusWindow& status = Status();
  try {
    rlConvertClass conversion(status, oldPath != nullptr ? oldPath : "", newPath != nullptr ? newPath : "");
    return conversion.Convert();
  } catch (const std::exception&) {
    // Outside the readers and the writer, which contain their own.
    status.Close();
    status.ShowError("Error converting v2 INI data");
    return 0;
  }
}
