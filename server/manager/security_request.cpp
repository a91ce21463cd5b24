// Request types, their client events and the record's text helpers.
#include "server/manager/security_request.h"

#include <algorithm>
#include <cstring>

#include "server/manager/velto_client_event.h"
#include "server/runtime/text_utils.h"

namespace {

// One row serves both lookups: from request type to event, and from event to the name used in the
// trace.
struct TypeEvent {
  int type;
  int event;
  const char* name;
};

// Searched from the top, and the first match wins. A request type added elsewhere needs a row
// here, or ClientEventOfType answers 0 for it and its event has no name.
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

}  // namespace

// A type without a row gives 0, so callers have to expect that value.
int ClientEventOfType(int type) {
  for (const TypeEvent& entry : kTypeEvents) {
    if (entry.type == type) return entry.event;
  }
  return 0;
}

// The result is a string literal or a table entry, so it stays valid for the whole run and must
// not be freed. It is never null.
const char* ClientEventName(int event) {
  for (const TypeEvent& entry : kTypeEvents) {
    if (entry.event == event) return entry.name;
  }
  return "Unknown";
}

// The limit leaves out the last byte of Data, which holds the default mark and is not part of the
// text.
std::string_view RequestText(const RSecRequestStr& request) {
  return FieldText(request.Data, kSecDataSize - 1);
}

// The second text starts right after the first one's NUL: with "ab" in front it begins at offset
// 3.
std::string_view RequestSecondText(const RSecRequestStr& request) {
  const std::size_t first = strnlen(request.Data, kSecDataSize);
  // When the first text leaves no byte behind its NUL there is no second text. Without this test
  // the unsigned length below would wrap around to a huge value.
  if (first + 1 >= kSecDataSize) return {};
  return FieldText(request.Data + first + 1, kSecDataSize - 1 - (first + 1));
}

void SetRequestText(RSecRequestStr& request, std::string_view text) {
  CopyField(request.Data, kSecDataSize, text);
}

// Call this after SetRequestText, since the place of the second text depends on the length of the
// first. A text that does not fit is dropped whole, not cut, and Data stays as it was. Behind "ab"
// there is room for kSecDataSize - 5 characters.
void SetRequestSecondText(RSecRequestStr& request, std::string_view text) {
  const std::size_t first = strnlen(request.Data, kSecDataSize);
  // Both texts with their NULs, and the default mark left alone.
  if (first + 1 + text.size() + 1 > kSecDataSize - 1) return;
  CopyField(request.Data + first + 1, text.size() + 1, text);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has, and
  // would run past the end of a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldUpper(x) == FoldUpper(y); });
}
