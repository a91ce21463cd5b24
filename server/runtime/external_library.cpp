// Loading one external library and binding its entry point.
#include "server/runtime/external_library.h"

#include <unistd.h>

#include "platform/trusted_file.h"

namespace {

constexpr char kLoadedText[] = "Loaded external DLL %s";
constexpr char kNotLoadedText[] =
    "PROBLEM: Cannot find/load DLL %s (can also happen if the DLL uses other DLLs which are not available)";
constexpr char kRefusedText[] = "PROBLEM: DLL %s not loaded: run as root, the server loads only root's own library: ";
constexpr char kNoEntryText[] = "PROBLEM: Cannot find entry point in DLL %s - Is it a DLL for use with Velto?";

// Replaces the first "%s" alone and never rescans the result, so a path that itself contains '%'
// is inserted as it stands.
std::string Fill(const char* format, const std::string& value) {
  std::string text(format);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

RExternalLibrary LoadExternalLibrary(const std::string& path, std::initializer_list<const char*> entryNames,
                                     std::string& logLine) {
  RExternalLibrary library;
  // This must come before LoadLibrary, since loading a shared object already runs its
  // initialisers. The refusal text ends in ": ", ready for the reason.
  if (const std::string why = RootRefusesLibrary(path); !why.empty()) {
    logLine = Fill(kRefusedText, path) + why;
    return library;
  }
  plat::HMODULE module = plat::LoadLibrary(path.c_str());
  if (module == nullptr) {
    logLine = Fill(kNotLoadedText, path);
    return library;
  }
  // The order of entryNames is the order of preference: the search stops at the first name found.
  for (const char* name : entryNames) {
    library.entry = plat::GetProcAddress(module, name);
    if (library.entry != nullptr) break;
  }
  if (library.entry == nullptr) {
    // The module is freed here because the caller gets a null module and could not free it.
    plat::FreeLibrary(module);
    logLine = Fill(kNoEntryText, path);
    return library;
  }
  // Set only once an entry is bound, so a non-null module comes with a non-null entry.
  library.module = module;
  logLine = Fill(kLoadedText, path);
  return library;
}

std::string RootRefusesLibrary(const std::string& path) {
  // The effective user counts: a process started by another user but running with root's rights is
  // checked too.
  if (::geteuid() != 0) return {};
  if (path.empty() || path[0] != '/') return path + " is not a full path";
  // A missing one stays missing: on a way root alone may change, nobody
  // else can make it before the loader looks.
  bool exists = true;
  std::string why;
  return plat::IsStrictlyOwnFile(path, &exists, &why) ? std::string() : why;
}
