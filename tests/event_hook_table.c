/* An event-hook library for the end-to-end tests, driven by files instead
 * of calls: it appends every record it is given to a call file and answers
 * by a table the test writes.
 *
 * VELTO_HOOK_TABLE names the table; the call file is that name + ".calls",
 * one line per call: "event|session|subevent|duration|size|user|text2|text".
 * Table lines
 * "event|prefix|action|argument" apply to a record of that event whose Text
 * starts with prefix; the first match decides:
 *   reply    answer 2 with argument as ReplyText ('\n' written as "\n")
 *   rewrite  answer 0 with Text replaced by argument
 *   hold     answer 3; a thread of the library posts the answer once the
 *            file table + ".release" exists, and the next call for that
 *            session (the server asking again) goes on.
 * No table, or no matching line: go on. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "server/session/velto_event_hook.h"

#define TABLE_EXPORT __attribute__((visibility("default")))

/* Only touched on the server thread, which makes every call. */
static char g_reply[512];
static uint32_t g_heldSession;
static int g_holding;

struct Poster {
  REventHookStr record;
  char releasePath[600];
};

static void* PostWhenReleased(void* argument) {
  struct Poster* poster = argument;
  /* At most 20 s, so that a test that never releases leaves no thread. */
  for (int i = 0; i < 1000 && access(poster->releasePath, F_OK) != 0; ++i) {
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  poster->record.PostAnswer(poster->record.hWnd, poster->record.Msg, poster->record.SessionID);
  free(poster);
  return NULL;
}

static void StartPoster(const REventHookStr* event, const char* table) {
  struct Poster* poster = calloc(1, sizeof *poster);
  if (poster == NULL) return;
  poster->record = *event;
  snprintf(poster->releasePath, sizeof poster->releasePath, "%s.release", table);
  pthread_t thread;
  if (pthread_create(&thread, NULL, PostWhenReleased, poster) != 0) {
    free(poster);
    return;
  }
  pthread_detach(thread);
}

static void RecordCall(const REventHookStr* event, const char* table) {
  char path[600];
  snprintf(path, sizeof path, "%s.calls", table);
  FILE* calls = fopen(path, "a");
  if (calls == NULL) return;
  const uint64_t size = (uint64_t)event->SizeHigh << 32 | event->SizeLow;
  fprintf(calls, "%d|%u|%d|%u|%llu|%.40s|%.512s|%.512s\n", event->Event, event->SessionID, event->SubEvent,
          event->Duration, (unsigned long long)size, event->User, event->Text2, event->Text);
  fclose(calls);
}

/* Copies text to out, turning the two characters "\n" into a line feed. */
static void Unescape(const char* text, char* out, size_t size) {
  size_t n = 0;
  for (; *text != '\0' && n + 1 < size; ++text) {
    if (text[0] == '\\' && text[1] == 'n') {
      out[n++] = '\n';
      ++text;
    } else {
      out[n++] = *text;
    }
  }
  out[n] = '\0';
}

/* Answers one record by the first matching table line. */
static uint16_t Answer(REventHookStr* event, const char* table) {
  FILE* file = fopen(table, "r");
  if (file == NULL) return VHOOK_GoOn;
  char line[1200];
  uint16_t answer = VHOOK_GoOn;
  while (fgets(line, sizeof line, file) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    char* fields[4] = {line, NULL, NULL, NULL};
    for (int i = 1; i < 4; ++i) {
      char* bar = strchr(fields[i - 1], '|');
      if (bar == NULL) break;
      *bar = '\0';
      fields[i] = bar + 1;
    }
    if (fields[3] == NULL || atoi(fields[0]) != event->Event) continue;
    if (strncmp(event->Text, fields[1], strlen(fields[1])) != 0) continue;
    if (strcmp(fields[2], "reply") == 0) {
      Unescape(fields[3], g_reply, sizeof g_reply);
      event->ReplyText = g_reply;
      answer = VHOOK_SendReplyText;
    } else if (strcmp(fields[2], "rewrite") == 0) {
      snprintf(event->Text, sizeof event->Text, "%s", fields[3]);
    } else if (strcmp(fields[2], "hold") == 0) {
      g_holding = 1;
      g_heldSession = event->SessionID;
      StartPoster(event, table);
      answer = VHOOK_Hold;
    }
    break;
  }
  fclose(file);
  return answer;
}

TABLE_EXPORT uint16_t HandleEventHook(REventHookStr* event) {
  const char* table = getenv("VELTO_HOOK_TABLE");
  if (table == NULL || *table == '\0') return VHOOK_GoOn;
  RecordCall(event, table);
  if (g_holding && event->SessionID == g_heldSession) {
    /* The server asks again after the posted answer: go on. */
    g_holding = 0;
    return VHOOK_GoOn;
  }
  return Answer(event, table);
}
