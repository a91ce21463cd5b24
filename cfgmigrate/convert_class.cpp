/*
 * Runs a conversion in a fixed order: the GLOBAL section is read into globals_, seven reader steps
 * run in turn, and only if each returns 1 does domains_ write the new file. The status window is
 * open throughout and also answers whether the user cancelled. Results are 1 for success, -1 for a
 * cancel noticed before the readers start, otherwise the failing step's own value.
 */
#include "cfgmigrate/convert_class.h"

#include <exception>

namespace {

// The overall bar: the [GLOBAL] read, seven readers and the writer.
constexpr int kPhases = 9;

}  // namespace

rlConvertClass::rlConvertClass(rlStatusWindow& status, std::string oldPath, std::string newPath)
    : status_(status), oldFile_(status), newPath_(std::move(newPath)), domains_(status) {
  oldFile_.SetFileName(std::move(oldPath));
}

int rlConvertClass::Convert() {
  if (!status_.Open()) return 0;
  // Clears any stale error, since ShowFailure falls back on the last error when no step left a
  // text.
  plat::SetLastError(plat::ERROR_SUCCESS);
  status_.SetText(0, "Initializing...");
  status_.SetText(1, "");
  if (status_.IsCancelled()) {
    status_.Close();
    return -1;
  }
  domains_.SetFileName(newPath_);
  status_.SetRange(1, kPhases);
  status_.SetRange(0, 0);
  status_.SetText(0, "Reading v2 INI File Globals...");
  oldFile_.ReadSection("GLOBAL", globals_);
  status_.Step(1);
  if (status_.IsCancelled()) {
    status_.Close();
    return -1;
  }
  status_.SetText(0, "Processing v2 INI File Data...");
  int result = 1;
  for (int (rlConvertClass::*reader)() :
       {&rlConvertClass::ReadGlobals, &rlConvertClass::ReadExternals, &rlConvertClass::ReadRatios,
        &rlConvertClass::ReadIPHomes, &rlConvertClass::ReadMessages, &rlConvertClass::ReadIPAccess,
        &rlConvertClass::ReadUsersGroups}) {
    result = (this->*reader)();
    // The first result other than 1 skips the later readers and the writer, and becomes the return
    // value.
    if (result != 1) break;
  }
  if (result == 1) result = domains_.WriteNewIni();
  status_.Close();
  if (result == 1) return 1;
  // A cancelled run returns without an error message.
  if (status_.IsCancelled()) return result;
  ShowFailure();
  return result;
}

void rlConvertClass::ShowFailure() {
  // What failed, as the failing step recorded it, or else the system's
  // text for the last error.
  std::string detail = domains_.FailureText();
  if (detail.empty()) detail = oldFile_.FailureText();
  if (detail.empty()) {
    ShowError("Error converting v2 INI data", plat::GetLastError());
  } else {
    status_.ShowError("Error converting v2 INI data:\n\n" + detail);
  }
}

void rlConvertClass::ShowError(const std::string& message, plat::DWORD code) {
  // Code 0 means no system error, so the message stands alone.
  status_.ShowError(code == 0 ? message : message + ":\n\n" + plat::SystemErrorText(code));
}

// Turns a standard exception from body into result 0, which stops Convert's loop when a reader
// returns it.
int rlConvertClass::Guarded(const char* failure, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception&) {
    status_.Close();
    ShowError(failure, 0);
    return 0;
  }
}
