// Loader calls on top of dlopen.
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace plat {

HMODULE LoadLibrary(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') return nullptr;
  // RTLD_LOCAL: a bound library's symbols must not satisfy other lookups.
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

bool FreeLibrary(HMODULE module) {
  if (module == nullptr) return false;
  return dlclose(module) == 0;
}

std::string ModuleFileNameOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return {};
  return resolved;
}

}  // namespace plat
