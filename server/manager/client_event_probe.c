/* A client-event library for the tests: it records every event it is given
 * and answers as the test tells it through its Probe functions. Built as a
 * plain C shared object against velto_client_event.h, as a library author
 * would build one. */
#include <string.h>

#include "server/manager/velto_client_event.h"

#ifdef PROBE_UNDERSCORE_ENTRY
#define PROBE_ENTRY _HandleClientEvent
#else
#define PROBE_ENTRY HandleClientEvent
#endif

#define PROBE_EXPORT __attribute__((visibility("default")))

static int32_t g_result;
static int32_t g_flag;
static char g_aux[512];
static int g_setAux;
static int g_calls;
static unsigned char g_last[sizeof(RClientEventStr)];

PROBE_EXPORT void ProbeSetAnswer(int32_t result, int32_t flag, const char* aux) {
  g_result = result;
  g_flag = flag;
  g_setAux = aux != NULL;
  memset(g_aux, 0, sizeof g_aux);
  if (aux != NULL) strncpy(g_aux, aux, sizeof g_aux - 1);
}

PROBE_EXPORT int ProbeCalls(void) { return g_calls; }

/* The raw bytes of the last record, as the server laid them out. */
PROBE_EXPORT void ProbeLastRecord(unsigned char* out) { memcpy(out, g_last, sizeof g_last); }

PROBE_EXPORT void ProbeReset(void) {
  g_calls = 0;
  memset(g_last, 0, sizeof g_last);
  ProbeSetAnswer(0, 0, NULL);
}

PROBE_EXPORT int32_t PROBE_ENTRY(RClientEventStr* event) {
  ++g_calls;
  memcpy(g_last, event, sizeof g_last);
  event->Flag = g_flag;
  if (g_setAux) memcpy(event->Aux, g_aux, sizeof g_aux);
  return g_result;
}
