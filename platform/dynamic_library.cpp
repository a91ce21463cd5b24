// Loader calls on top of dlopen.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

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

}  // namespace plat
