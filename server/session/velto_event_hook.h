/* The interface of event-hook libraries: shared objects that the server
 * calls at fixed points of every FTP session and that may let the server go
 * on, answer in its place, or hold a command until they answer later.
 *
 * The settings file names the libraries in section [EXTERNAL] as
 * EventHookDLL1, EventHookDLL2, ... (up to the first missing or empty key);
 * the server loads them at start-up, in that order. A library exports
 *     uint16_t HandleEventHook(REventHookStr* event);
 * with the C calling convention. The server calls it on its one server
 * thread, one call at a time, and every session waits while it runs, so it
 * should return quickly. Libraries are called in load order with the same
 * record; the round ends after a library that answers VHOOK_SendReplyText or
 * VHOOK_Hold.
 *
 * Answers (honoured for events 100 to 111 only; for events 1 to 22 every
 * answer means go on):
 *   VHOOK_SendReplyText: do not run the command (or send the reply); send the text
 *     that ReplyText points to instead, as reply lines separated by LF. The
 *     text belongs to the library and must stay readable until the call
 *     returns; the server copies it then. Without a text (ReplyText null or
 *     empty) the answer counts as go on, so that the client gets a reply.
 *   VHOOK_Hold: hold the command; the library answers later, from any
 *     thread, by calling PostAnswer(hWnd, Msg, SessionID). The server then
 *     calls the libraries again with the same record, and that second
 *     answer decides (VHOOK_SendReplyText, or anything else to go on).
 *   Any other value: go on.
 *
 * A library may change Text, Text2 and ReplyText; the server reads these
 * three back after the call (for events 110 and 111 a changed Text is the
 * command or reply the server goes on with; for the file events it is the
 * path). Changes to other fields are not kept. CR and LF in the texts read
 * back become blanks.
 *
 * Passwords never reach a library: a PASS command arrives as "PASS xxxxx"
 * and SITE PSWD as "SITE PSWD xxxxx xxxxx" (the SITE text of event 108 as
 * "PSWD xxxxx xxxxx"). Left unchanged, the server goes on with the command
 * as the client sent it.
 *
 * Plain C, for library authors; the server includes it too.
 */
#ifndef VELTO_EVENT_HOOK_H
#define VELTO_EVENT_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Event numbers. */
enum VeltoHookEvent {
  VHOOK_HostName = 1,         /* Text = the client's host name */
  VHOOK_Connect = 2,          /* Text = the server's version */
  VHOOK_Disconnect = 3,       /* Duration = seconds connected */
  VHOOK_IPRefused = 4,        /* Text = host name when known */
  VHOOK_TooManyUsers = 5,
  VHOOK_TooManyPasswords = 6, /* the session closes */
  VHOOK_TimeOut = 7,          /* the control connection timed out */
  VHOOK_Login = 8,            /* User; Text = anonymous password, upper case */
  VHOOK_UploadStart = 9,      /* Text = real path */
  VHOOK_UploadDone = 10,      /* Duration = ms from the command + 5, size = bytes moved,
                                 Text = real path, Text2 = "ASCII" or "BINARY" */
  VHOOK_DownloadStart = 11,   /* Text = real path */
  VHOOK_DownloadDone = 12,    /* as VHOOK_UploadDone */
  VHOOK_UploadFailed = 13,    /* as VHOOK_UploadDone; SubEvent = reason */
  VHOOK_DownloadFailed = 14,  /* as VHOOK_UploadDone; SubEvent = reason */
  VHOOK_Renamed = 15,         /* Text = from, Text2 = to */
  VHOOK_FileDeleted = 16,     /* Text = real path */
  VHOOK_DirRemoved = 17,      /* Text = real path */
  VHOOK_DirChanged = 18,      /* Text = real path */
  VHOOK_DirCreated = 19,      /* Text = real path */
  VHOOK_UploadProgress = 20,  /* every third second; as VHOOK_UploadDone, but
                                 Duration = ms since the command + 1 */
  VHOOK_DownloadProgress = 21,
  VHOOK_Maintenance = 22,     /* SubEvent = 8 System, 9 Group, 10 Domain, 11 ReadOnly */
  VHOOK_BeforeRETR = 100,     /* Text = real path */
  VHOOK_BeforeSTOR = 101,
  VHOOK_BeforeAPPE = 102,
  VHOOK_BeforeSTOU = 103,
  VHOOK_BeforeRNTO = 104,     /* Text = from, Text2 = to */
  VHOOK_BeforeDELE = 105,
  VHOOK_BeforeRMD = 106,
  VHOOK_BeforeMKD = 107,
  VHOOK_BeforeSITE = 108,     /* Text = the SITE text */
  VHOOK_BeforeCWD = 109,
  VHOOK_Command = 110,        /* Text = the command line as received */
  VHOOK_Reply = 111           /* Text = the reply line */
};

/* SubEvent of VHOOK_UploadFailed and VHOOK_DownloadFailed. */
enum VeltoHookFailure {
  VHOOK_FailWrite = 1,        /* writing the file failed (disk full) */
  VHOOK_FailQuota = 3,        /* insufficient disk quota */
  VHOOK_FailTimeOut = 4,      /* the data connection timed out */
  VHOOK_FailAborted = 5,      /* by client, administrator, server, or MODE Z error */
  VHOOK_FailUnknown = 6,
  VHOOK_FailConnection = 7    /* data connection not opened or closed, or control gone */
};

/* Answers of HandleEventHook. */
enum VeltoHookAnswer {
  VHOOK_GoOn = 0,
  VHOOK_SendReplyText = 2,
  VHOOK_Hold = 3
};

/* Posts a held event's answer to the server; callable from any thread at
 * any time while the server runs. Returns 1 when posted, 0 when not (the
 * server is stopping or its queue is full). */
typedef int32_t (*VeltoPostAnswerProc)(uint32_t hWnd, uint32_t Msg, uint32_t SessionID);

/* The event record: the fields in their order, with natural alignment;
 * integers in the machine's (little-endian) order. 1160 bytes on 64-bit
 * Linux. */
typedef struct REventHookStr {
  int32_t Event;         /* a VeltoHookEvent */
  int32_t SubEvent;      /* reason code for some events, else 0 */
  uint32_t SessionID;    /* session number */
  char User[40];         /* user name, NUL-terminated; empty before USER */
  char ClientIP[16];     /* client address */
  char ServerIP[16];     /* local address of the control connection */
  uint32_t Duration;     /* see the events */
  uint32_t SizeLow;      /* low half of the byte count */
  uint32_t hWnd;         /* where a held answer goes; set before every call */
  uint32_t Msg;          /* message of a held answer; set before every call */
  const char* ReplyText; /* set by a library for VHOOK_SendReplyText; null on entry */
  char Text[512];        /* the event's main text, NUL-terminated */
  char Text2[512];       /* the event's second text, NUL-terminated */
  int32_t ServerPort;    /* local port of the control connection */
  int32_t DomainID;      /* the session's domain */
  uint32_t SizeHigh;     /* high half of the byte count */
  VeltoPostAnswerProc PostAnswer; /* set before every call */
} REventHookStr;

typedef uint16_t (*HandleEventHookProc)(REventHookStr* event);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_EVENT_HOOK_H */
