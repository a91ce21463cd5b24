// Loading, calling and tracing client-event libraries.
#include "server/manager/client_event_library.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "server/boundary/security_request.h"
#include "server/manager/domain_rules.h"
#include "server/runtime/external_library.h"
#include "server/runtime/log_kinds.h"

// The record is an external interface: its layout must not move.
static_assert(sizeof(RClientEventStr) == 588);
// Together these offsets fix the field sizes a library relies on: 40 bytes for User (8 to 48), 512
// for Aux (48 to 560) and 16 for ServerIP (560 to 576), followed by three 4-byte numbers up to
// 588.
static_assert(offsetof(RClientEventStr, Event) == 0);
static_assert(offsetof(RClientEventStr, Flag) == 4);
static_assert(offsetof(RClientEventStr, User) == 8);
static_assert(offsetof(RClientEventStr, Aux) == 48);
static_assert(offsetof(RClientEventStr, ServerIP) == 560);
static_assert(offsetof(RClientEventStr, Session) == 576);
static_assert(offsetof(RClientEventStr, DomainID) == 580);
static_assert(offsetof(RClientEventStr, Port) == 584);

namespace {

struct TypeEvent {
  int type;
  int event;
  const char* name;
};

// Searched from the top in both directions, by type and by event, and the first match wins. A type
// without a row here yields event 0.
constexpr TypeEvent kTypeEvents[] = {
    {kSecWriteFile, VLTO_WriteFile, "VLTO_WriteFile"},
    {kSecAppendFile, VLTO_AppendFile, "VLTO_AppendFile"},
    {kSecReadFile, VLTO_ReadFile, "VLTO_ReadFile"},
    {kSecModifyFile, VLTO_ModifyFile, "VLTO_ModifyFile"},
    {kSecIPAccess, VLTO_IPAccess, "VLTO_IPAccess"},
    {kSecChangeDir, VLTO_ChangeDir, "VLTO_ChangeDir"},
    {kSecDeleteDir, VLTO_DeleteDir, "VLTO_DeleteDir"},
    {kSecCreateDir, VLTO_CreateDir, "VLTO_CreateDir"},
    {kSecPassword, VLTO_Password, "VLTO_Password"},
    {kSecLoginMesFile, VLTO_LoginMesFile, "VLTO_LoginMesFile"},
    {kSecHomeDir, VLTO_HomeDir, "VLTO_HomeDir"},
    {kSecExecProg, VLTO_ExecProg, "VLTO_ExecProg"},
    {kSecListDir, VLTO_ListDir, "VLTO_ListDir"},
    {kSecHideHidden, VLTO_HideHidden, "VLTO_HideHidden"},
    {kSecRelPaths, VLTO_RelPaths, "VLTO_RelPaths"},
    {kSecSecureOnly, VLTO_SecureOnly, "VLTO_SecureOnly"},
    {kSecRatioType, VLTO_RatioType, "VLTO_RatioType"},
    {kSecRatioDown, VLTO_RatioDown, "VLTO_RatioDown"},
    {kSecRatioUp, VLTO_RatioUp, "VLTO_RatioUp"},
    {kSecRatioCredit, VLTO_RatioCredit, "VLTO_RatioCredit"},
    {kSecRatioFree, VLTO_RatioFree, "VLTO_RatioFree"},
    {kSecQuotaEnable, VLTO_QuotaEnable, "VLTO_QuotaEnable"},
    {kSecQuotaChange, VLTO_QuotaChange, "VLTO_QuotaChange"},
    {kSecQuotaMax, VLTO_QuotaMax, "VLTO_QuotaMax"},
    {kSecAlwaysLogin, VLTO_AlwaysLogin, "VLTO_AlwaysLogin"},
    {kSecOneLoginPerIP, VLTO_OneLoginPerIP, "VLTO_OneLoginPerIP"},
    {kSecMaxLoginPerIP, VLTO_MaxLoginPerIP, "VLTO_MaxLoginPerIP"},
    {kSecLogClientIP, VLTO_LogClientIP, "VLTO_LogClientIP"},
    {kSecSpeedLimit, VLTO_SpeedLimit, "VLTO_SpeedLimit"},
    {kSecVerifyPassword, VLTO_VerifyPasswd, "VLTO_VerifyPasswd"},
    {kSecPassChange, VLTO_PassChange, "VLTO_PassChange"},
    {kSecTimeOut, VLTO_TimeOut, "VLTO_TimeOut"},
    {kSecSessionTimeOut, VLTO_SessionTimeOut, "VLTO_SessionTimeOut"},
    {kSecMaxUsers, VLTO_MaxUsers, "VLTO_MaxUsers"},
    {kSecPassChallenge, VLTO_PassChallenge, "VLTO_PassChallenge"},
    {kSecConnect, VLTO_Connect, "VLTO_Connect"},
    {kSecClose, VLTO_Close, "VLTO_Close"},
    {kSecSignOnMes, VLTO_SignOnMes, "VLTO_SignOnMes"},
    {kSecSignOffMes, VLTO_SignOffMes, "VLTO_SignOffMes"},
    // The maintenance level raises an event that the trace has no name for.
    {kSecMaintenanceLevel, VLTO_MaintenanceLevel, "Unknown"},
};


constexpr char kIndent[] = "               ";
// Handed to libraries in the User field of a connect event; with its zero it takes 8 of the 40
// bytes there.
constexpr char kServerVersion[] = "5.2.0.0";

bool IsPasswordEvent(int event) {
  return event == VLTO_Password || event == VLTO_PassChange || event == VLTO_VerifyPasswd;
}

// Events whose Aux text is worth printing before the call. Numbers in HasSecondAux must also be
// listed here, or the trace would show a second parameter without a first.
bool HasFirstAux(int event) {
  switch (event) {
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
    case 18: case 19: case 21: case 25: case 27: case 31: case 34: case 35:
      return true;
    default:
      return false;
  }
}

bool HasSecondAux(int event) { return event == 3 || event == 4 || event == 34; }

// Events whose answer is text in Aux. The list shares no number with ReturnsOption, where the
// answer is a single byte; an event in neither list, such as 3, gets just the flag line in the
// trace.
bool ReturnsValue(int event) {
  switch (event) {
    case 1: case 2: case 15: case 16: case 17: case 18: case 21: case 22: case 26:
    case 28: case 29: case 30: case 33: case 36: case 37: case 39:
      return true;
    default:
      return false;
  }
}

bool ReturnsOption(int event) { return event == 13 || event == 14 || event == 20 || event == 23 || event == 24; }

std::string Quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

const char* TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

}  // namespace

int ClientEventOfType(int type) {
  for (const TypeEvent& entry : kTypeEvents) {
    if (entry.type == type) return entry.event;
  }
  return 0;
}

const char* ClientEventName(int event) {
  for (const TypeEvent& entry : kTypeEvents) {
    if (entry.event == event) return entry.name;
  }
  return "Unknown";
}

// The record starts zeroed, so the port stays 0 until Offer fills it in.
RClientEventStr MakeClientEvent(const RSecRequestStr& request, int event) {
  RClientEventStr record{};
  record.Event = event;
  record.Flag = 0;
  CopyField(record.User, sizeof record.User, FieldText(request.UserName, kSecUserNameSize));
  // Copied as raw bytes rather than as text, because some events carry two strings one after the
  // other and a text copy would stop at the first zero.
  std::memcpy(record.Aux, request.Data, sizeof record.Aux);
  CopyField(record.ServerIP, sizeof record.ServerIP, FieldText(request.ServerIP, kSecServerIPSize));
  record.Session = request.SessionNr;
  record.DomainID = request.DomainID;
  // A connect event carries the server version in place of a user name, so this must come after
  // the user name has been copied.
  if (event == VLTO_Connect) std::memcpy(record.User, kServerVersion, sizeof kServerVersion);
  return record;
}

// Entry pointers become invalid once their module is freed, so the list is cleared along with it.
// A second call finds the list empty and does nothing, which lets both Load and the destructor
// call this freely.
void RClientLibraries::Unload() {
  for (const RClientLibStr& library : libraries_) plat::FreeLibrary(library.module);
  libraries_.clear();
}

void RClientLibraries::Load(const std::vector<std::string>& paths) {
  Unload();
  for (const std::string& path : paths) {
    std::string line;
    // Either export name is accepted, with or without the leading underscore. The call also fills
    // in the log line, which is why the line is written below for a failed load as well as a good
    // one.
    const RExternalLibrary library = LoadExternalLibrary(path, {"HandleClientEvent", "_HandleClientEvent"}, line);
    if (library.module != nullptr) {
      libraries_.push_back({library.module, reinterpret_cast<HandleClientEventProc>(library.entry), path});
    }
    if (log_) log_(kLogKindStartUp, line, -1);
  }
}

// Asks the libraries in load order until one handles the event, then copies its answer into the
// request. If none does, the request stays as it was, since the libraries work on a separate
// record.
void RClientLibraries::Offer(RSecRequestStr& request, int event, const RDomSecInfo& domain) {
  if (request.DomainID <= 0) return;
  // One record serves the whole round: whatever a library changes in it before declining is what
  // the next library sees.
  RClientEventStr record = MakeClientEvent(request, event);
  record.Port = domain.PortNo;
  // Connect and close are news for every library, never questions.
  const bool newsOnly = event == VLTO_Connect || event == VLTO_Close;
  bool handled = false;
  for (const RClientLibStr& library : libraries_) {
    if (domain.LogClientEvents) LogClientEvent(record, library, request.DomainID);
    // The call stands left of the && so that it happens for news events too; their return value is
    // then dropped, and the loop goes on to the remaining libraries.
    handled = library.entry(&record) != 0 && !newsOnly;
    if (domain.LogClientEvents) LogClientAnswer(record, handled, request.DomainID);
    if (handled) break;
  }
  if (!handled) return;
  // Any nonzero flag becomes 1, so the request's result is 0 or 1 whatever number the library
  // stored.
  request.Result = record.Flag != 0 ? 1 : 0;
  // All 512 bytes go back, not just a string, because an answer may be a single byte value in
  // Aux[0].
  std::memcpy(request.Data, record.Aux, sizeof record.Aux);
}

// Runs before the library is called, so the trace shows the record as this library receives it,
// including changes left by earlier ones.
void RClientLibraries::LogClientEvent(const RClientEventStr& record, const RClientLibStr& library, int domainId) {
  if (!log_) return;
  char line[256];
  std::snprintf(line, sizeof line, "(%06" PRIu32 ") Access DLL event=%s DLL=", record.Session,
                ClientEventName(record.Event));
  // The path is appended outside the fixed buffer, so a long one is not cut at 255 characters. The
  // user name below is added the same way.
  log_(kLogKindAccessDll, line + library.path, domainId);
  std::snprintf(line, sizeof line, "%sDomain IP=%s Domain port=%" PRId32 " Domain ID=%" PRId32 " Flag=%s User=",
                kIndent, std::string(FieldText(record.ServerIP, sizeof record.ServerIP)).c_str(), record.Port,
                record.DomainID, TrueFalse(record.Flag > 0));
  log_(kLogKindAccessDll, line + Quoted(FieldText(record.User, sizeof record.User)), domainId);
  if (HasFirstAux(record.Event)) {
    const std::string_view first =
        IsPasswordEvent(record.Event) ? std::string_view(kMaskedSecret) : FieldText(record.Aux, sizeof record.Aux);
    log_(kLogKindAccessDll, std::string(kIndent) + "First  Aux[] parameter=" + Quoted(first), domainId);
  }
  if (HasSecondAux(record.Event)) {
    // The second string starts right after the first one's zero. With "C:\a" in front, firstLength
    // is 4, the second text starts at Aux[5] and has at most 507 bytes.
    const std::size_t firstLength = strnlen(record.Aux, sizeof record.Aux);
    std::string_view second;
    // A first text of 511 or 512 characters leaves no room behind it, and the second parameter is
    // then printed as an empty pair of quotes.
    if (firstLength + 1 < sizeof record.Aux) {
      second = FieldText(record.Aux + firstLength + 1, sizeof record.Aux - firstLength - 1);
    }
    log_(kLogKindAccessDll, std::string(kIndent) + "Second Aux[] parameter=" + Quoted(second), domainId);
  }
}

// Uses the verdict computed in Offer, not the library's raw return value, so connect and close
// events are traced as not handled even when the library returned nonzero.
void RClientLibraries::LogClientAnswer(const RClientEventStr& record, bool handled, int domainId) {
  if (!log_) return;
  if (!handled) {
    log_(kLogKindAccessDll, std::string(kIndent) + "Not handled", domainId);
    return;
  }
  log_(kLogKindAccessDll, std::string(kIndent) + "DLL HANDLED EVENT, Flag=" + TrueFalse(record.Flag > 0), domainId);
  if (ReturnsValue(record.Event)) {
    log_(kLogKindAccessDll,
         std::string(kIndent) + "Aux[] return parameter=" + Quoted(FieldText(record.Aux, sizeof record.Aux)),
         domainId);
  } else if (ReturnsOption(record.Event)) {
    // Compares the byte value, not a character: a library that stores the digit '1' (49) is
    // reported as an illegal value.
    const char* value = record.Aux[0] == 1 ? "TRUE" : record.Aux[0] == 0 ? "FALSE" : "??? (illegal return value)";
    log_(kLogKindAccessDll, std::string(kIndent) + "Aux[0] return parameter=" + value, domainId);
  }
}
