/*
 * Loads the ODBC driver manager, fills the table of entry points and releases both again, all on
 * the one binding that Odbc() returns. A load starts from an empty table and stops at the first
 * thing it lacks, noting it for the problem text. The start-up check goes through the same load
 * and unload.
 */
#include "server/odbc/odbc_library.h"

#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"

namespace {

constexpr char kDefaultLibrary[] = "libodbc.so.2";

// Held inside the function so that it is constructed on first use, even during static
// initialisation.
std::string& LibraryName() {
  static std::string name = kDefaultLibrary;
  return name;
}

// Stores the looked-up address even when it is null, so a failed entry is left null.
template <typename Fn>
bool Bind(plat::HMODULE module, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(plat::GetProcAddress(module, name));
  return *slot != nullptr;
}

}  // namespace

OdbcBinding& Odbc() {
  static OdbcBinding binding;
  return binding;
}

const std::string& OdbcLibraryName() { return LibraryName(); }

void SetOdbcLibraryNameForTesting(std::string fileName) {
  LibraryName() = fileName.empty() ? kDefaultLibrary : std::move(fileName);
}

bool LoadOdbcLibrary() {
  OdbcBinding& b = Odbc();
  if (b.environmentReady) return true;
  // A module that an earlier, failed binding left loaded is loaded afresh,
  // so that each load holds exactly one reference.
  if (b.module != nullptr) plat::FreeLibrary(b.module);
  b.api = ROdbcApi{};
  b.module = plat::LoadLibrary(LibraryName().c_str());
  if (b.module == nullptr) {
    b.missing = LibraryName();
    return false;
  }
#define VELTO_BIND(name)                          \
  if (!Bind(b.module, #name, &b.api.name)) {      \
    b.missing = #name;                            \
    return false;                                 \
  }
  VELTO_ODBC_ENTRY_POINTS(VELTO_BIND)
#undef VELTO_BIND
  b.missing.clear();
  return true;
}

void UnloadOdbcLibrary() {
  OdbcBinding& b = Odbc();
  // The environment goes first, because the function that frees it lives in the module.
  if (b.environmentReady && b.environment != SQL_NULL_HENV) b.api.SQLFreeHandle(SQL_HANDLE_ENV, b.environment);
  if (b.module != nullptr) plat::FreeLibrary(b.module);
  b.module = nullptr;
  b.environment = SQL_NULL_HENV;
  b.environmentReady = false;
  b.api = ROdbcApi{};
}

std::string OdbcLibraryStartupText() {
  OdbcBinding& b = Odbc();
  bool bound = b.useCount > 0 ? b.environmentReady : LoadOdbcLibrary();
  // Nobody uses it yet: the first ODBC domain binds it again.
  if (b.useCount == 0) UnloadOdbcLibrary();
  if (bound) return "Loaded ODBC driver manager (" + LibraryName() + ")";
  return OdbcLibraryProblemText();
}

std::string OdbcLibraryProblemText() {
  const std::string& missing = Odbc().missing;
  // When the library itself could not be loaded, its name would only be repeated; otherwise the
  // missing entry point is named as well.
  if (missing.empty() || missing == LibraryName()) {
    return "PROBLEM: Unable to load ODBC library (" + LibraryName() + ") - No ODBC support";
  }
  return "PROBLEM: Unable to load ODBC library (" + LibraryName() + " lacks " + missing + ") - No ODBC support";
}

void LogOdbcLibraryAtStartup() {
  const std::string text = OdbcLibraryStartupText();
  LogMessage(kLogKindStartUp, text.c_str(), -1);
}
