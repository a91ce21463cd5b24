/* VeltoPerfCount: the entries of the performance-counter library, for the
 * system's performance library (open, collect, close) and for an installer
 * (install, uninstall). Results are Windows error numbers; names are
 * UTF-16. The entries share the library's state without a lock: call them
 * one at a time.
 *
 * The library reads its registry from VELTO_REGISTRY when that is set, else
 * from "VeltoRegistry.dat" beside the library file, and the server's
 * performance block of the runtime folder in force (VELTO_RUNTIME_DIR). */
#ifndef VELTO_PERF_COUNT_H
#define VELTO_PERF_COUNT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* device_names is not read. 0, or the registry error when the counters are
 * not registered. */
uint32_t OpenVeltoPerfData(const char16_t* device_names);

/* value_name: null, "" or "Global" collect, as does a list of decimal
 * indexes naming the object; "Costly", "Foreign" and other lists give
 * nothing (0 with *byte_count 0). On entry *byte_count is the space at
 * *data; after a collection *data has moved past the 1032 bytes written,
 * *byte_count is 1032 and *object_count 1. 234 with *byte_count 0 when the
 * space is too small; 1003 when the library cannot open. */
uint32_t CollectVeltoPerfData(const char16_t* value_name, void** data, uint32_t* byte_count,
                              uint32_t* object_count);

uint32_t CloseVeltoPerfData(void);

int32_t InstallCounters(void);
int32_t UninstallCounters(void);

#ifdef __cplusplus
}
#endif

#endif
