// The session's questions to the security layer: the request every
// question starts from, and the right asked for a path.
#include "server/boundary/security_request.h"
#include "server/filesystem/path_manager.h"
#include "server/runtime/text_utils.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_globals.h"

void RFTPSComInterp::PrepareRequest(RSecRequestStr& request, std::uint8_t type, bool presetGranted) const {
  request = RSecRequestStr{};
  request.Type = type;
  request.Result = presetGranted ? 1 : 0;
  CopyField(request.UserName, sizeof request.UserName, login_.userName);
  CopyField(request.ServerIP, sizeof request.ServerIP, localAddress_);
  request.DomainID = domain_.domainID;
  request.SessionNr = sessionNumber_;
}

bool RFTPSComInterp::Ask(RSecRequestStr& request) const { return AskSecurity(request); }

bool RFTPSComInterp::AskWithText(std::uint8_t type, std::string_view text, std::string& answer,
                                 bool presetGranted) {
  RSecRequestStr request;
  PrepareRequest(request, type, presetGranted);
  SetRequestText(request, text);
  Ask(request);
  answer = RequestText(request);
  return request.Result != 0;
}

bool RFTPSComInterp::Allowed(std::uint8_t type, const std::string& realPath, std::string* reach) const {
  RSecRequestStr request;
  PrepareRequest(request, type, options_.securityOff);
  SetRequestText(request, realPath);
  Ask(request);
  if (request.Result == 0) return false;
  if (reach != nullptr) {
    // Both folders are prefixes of the path: the longer one is the deeper.
    *reach = HomeReach();
    if (!reach->empty() && !IsInsideHome(realPath, *reach)) reach->clear();
    const std::string_view ruleFolder = RequestSecondText(request);
    if (!ruleFolder.empty() && ruleFolder.size() > reach->size() && IsInsideHome(realPath, ruleFolder)) {
      reach->assign(ruleFolder);
    }
  }
  return true;
}
