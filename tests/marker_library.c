/* A hook and client-event library that leaves a mark when it is loaded: its
   constructor appends the uid it runs as to the file VELTO_LIBRARY_MARKER
   names. It stands for another account's code in root_start_test.py; its
   entry points do nothing. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void LeaveMarker(void) {
  const char* path = getenv("VELTO_LIBRARY_MARKER");
  if (path == NULL || *path == '\0') return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, "loaded as uid %d\n", (int)getuid());
  fclose(f);
}

uint16_t HandleEventHook(void* record) {
  (void)record;
  return 0;
}

int32_t HandleClientEvent(void* record) {
  (void)record;
  return 0;
}
