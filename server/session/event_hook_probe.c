/* An event-hook library for the tests: it records the records it is given
 * and answers as the test tells it through its Probe functions. Built as a
 * plain C shared object against velto_event_hook.h, as a library author
 * would build one. */
#include <pthread.h>
#include <string.h>

#include "server/session/velto_event_hook.h"

#define PROBE_EXPORT __attribute__((visibility("default")))

static uint16_t g_answer;
static char g_reply[1024];
static int g_hasReply;
static char g_text[512];
static int g_setText;
static int g_calls;
static unsigned char g_last[sizeof(REventHookStr)];
static REventHookStr g_held;

/* answer for every following call; reply (may be NULL) becomes ReplyText;
 * text (may be NULL) replaces Text. */
PROBE_EXPORT void ProbeSetAnswer(uint16_t answer, const char* reply, const char* text) {
  g_answer = answer;
  g_hasReply = reply != NULL;
  memset(g_reply, 0, sizeof g_reply);
  if (reply != NULL) strncpy(g_reply, reply, sizeof g_reply - 1);
  g_setText = text != NULL;
  memset(g_text, 0, sizeof g_text);
  if (text != NULL) strncpy(g_text, text, sizeof g_text - 1);
}

PROBE_EXPORT int ProbeCalls(void) { return g_calls; }

/* The raw bytes of the last record, as the server laid them out. */
PROBE_EXPORT void ProbeLastRecord(unsigned char* out) { memcpy(out, g_last, sizeof g_last); }

PROBE_EXPORT void ProbeReset(void) {
  g_calls = 0;
  memset(g_last, 0, sizeof g_last);
  ProbeSetAnswer(0, NULL, NULL);
}

static void* PostFromThread(void* result) {
  *(int32_t*)result = g_held.PostAnswer(g_held.hWnd, g_held.Msg, g_held.SessionID);
  return NULL;
}

/* Posts the answer to the last held event from a thread of the library's
 * own, as a library that waited for something would. */
PROBE_EXPORT int32_t ProbePostHeldAnswer(void) {
  int32_t result = -1;
  pthread_t thread;
  if (g_held.PostAnswer == NULL || pthread_create(&thread, NULL, PostFromThread, &result) != 0) return -1;
  pthread_join(thread, NULL);
  return result;
}

PROBE_EXPORT uint16_t HandleEventHook(REventHookStr* event) {
  ++g_calls;
  memcpy(g_last, event, sizeof g_last);
  if (g_answer == VHOOK_Hold) g_held = *event;
  if (g_hasReply) event->ReplyText = g_reply;
  if (g_setText) memcpy(event->Text, g_text, sizeof g_text);
  return g_answer;
}
