// The library's exported entries over one process-wide collector.
#include "perfcount/velto_perf_count.h"

#include "perfcount/counter_install.h"
#include "perfcount/perf_collector.h"
#include "platform/dynamic_library.h"
#include "platform/registry.h"

namespace {

// The collector is built on the first call and then shared by the entries, so what Open sets up is
// there for Collect and Close.
perfcount::RPerfCollector& Collector() {
  static perfcount::RPerfCollector collector;
  return collector;
}

// Asks by the address of a function in this library, which gives the library's own file and not
// the host program's.
std::string LibraryPath() { return plat::ModuleFileNameOf(reinterpret_cast<const void*>(&InstallCounters)); }

// The registry the server beside this library uses, unless VELTO_REGISTRY
// names another.
void UseRegistryBesideLibrary() {
  // The static's initializer runs once per process, so later calls change nothing. A path
  // "/opt/velto/lib.so" gives "/opt/velto/VeltoRegistry.dat"; one without a slash sets no file.
  static const bool set = [] {
    const std::string path = LibraryPath();
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) plat::SetRegistryFile(path.substr(0, slash) + "/VeltoRegistry.dat");
    return true;
  }();
  (void)set;
}

}  // namespace

extern "C" {

uint32_t OpenVeltoPerfData(const char16_t* /*device_names*/) {
  UseRegistryBesideLibrary();
  return Collector().Open();
}

uint32_t CollectVeltoPerfData(const char16_t* value_name, void** data, uint32_t* byte_count,
                              uint32_t* object_count) {
  UseRegistryBesideLibrary();
  return Collector().Collect(value_name, data, byte_count, object_count);
}

uint32_t CloseVeltoPerfData(void) { return Collector().Close(); }

int32_t InstallCounters(void) {
  UseRegistryBesideLibrary();
  return perfcount::InstallCounterTexts(LibraryPath());
}

int32_t UninstallCounters(void) {
  UseRegistryBesideLibrary();
  return perfcount::UninstallCounterTexts();
}

}  // extern "C"
