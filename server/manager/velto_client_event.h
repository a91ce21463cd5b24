/* The interface of client-event libraries: shared objects that see the
 * security questions of the server's sessions and may answer them.
 *
 * A library exports
 *     int32_t HandleClientEvent(RClientEventStr* event);
 * (or, failing that, "_HandleClientEvent") with the C calling convention.
 * The server calls it on its one server thread, one call at a time, so a
 * library needs no locking for these calls; every session waits while it
 * runs, so it should return quickly.
 *
 * Return 0 when the event is not handled: the server goes on as if the
 * library were absent. Any other value means handled: Flag (0 no, else yes)
 * and Aux are the answer. For value questions Aux carries the value as
 * text; for option questions Aux[0] is 1 (on) or 0 (off) and Flag must be
 * set as well. The record lives only for the duration of the call.
 *
 * Passwords (events VLTO_Password, VLTO_VerifyPasswd, VLTO_PassChange)
 * arrive masked as "******"; for the first two the user name as the client
 * typed it follows the first NUL of Aux.
 *
 * Plain C, for library authors; the server includes it too.
 */
#ifndef VELTO_CLIENT_EVENT_H
#define VELTO_CLIENT_EVENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Event numbers. */
enum VeltoClientEvent {
  VLTO_LoginMesFile = 1,
  VLTO_HomeDir = 2,
  VLTO_Password = 3,
  VLTO_IPAccess = 4,
  VLTO_WriteFile = 5,
  VLTO_ReadFile = 6,
  VLTO_ModifyFile = 7,
  VLTO_ExecProg = 8,
  VLTO_ListDir = 9,
  VLTO_ChangeDir = 10,
  VLTO_DeleteDir = 11,
  VLTO_CreateDir = 12,
  VLTO_HideHidden = 13,
  VLTO_RelPaths = 14,
  VLTO_RatioType = 15,
  VLTO_RatioDown = 16,
  VLTO_RatioUp = 17,
  VLTO_RatioCredit = 18,
  VLTO_RatioFree = 19,
  VLTO_QuotaEnable = 20,
  VLTO_QuotaChange = 21,
  VLTO_QuotaMax = 22,
  VLTO_AlwaysLogin = 23,
  VLTO_OneLoginPerIP = 24,
  VLTO_LogClientIP = 25,
  VLTO_SpeedLimit = 26,
  VLTO_PassChange = 27,
  VLTO_TimeOut = 28,
  VLTO_MaxUsers = 29,
  VLTO_PassChallenge = 30,
  VLTO_Connect = 31, /* answers are ignored; every library sees it */
  VLTO_Close = 32,   /* answers are ignored; every library sees it */
  VLTO_MaxLoginPerIP = 33,
  VLTO_VerifyPasswd = 34,
  VLTO_AppendFile = 35,
  VLTO_SignOnMes = 36,
  VLTO_SignOffMes = 37,
  VLTO_MaintenanceLevel = 38,
  VLTO_SessionTimeOut = 39,
  VLTO_SecureOnly = 40
};

/* 588 bytes; integers in the machine's (little-endian) order. */
typedef struct RClientEventStr {
  int32_t Event;      /* a VeltoClientEvent */
  int32_t Flag;       /* 0 on entry; the library's yes (not 0) or no (0) */
  char User[40];      /* user name, NUL-terminated; "5.2.0.0" for VLTO_Connect */
  char Aux[512];      /* the question's text on entry, the answer on return */
  char ServerIP[16];  /* dotted address the client reached */
  uint32_t Session;   /* session number */
  int32_t DomainID;
  int32_t Port;       /* the domain's listening port */
} RClientEventStr;

typedef int32_t (*HandleClientEventProc)(RClientEventStr* event);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_CLIENT_EVENT_H */
