/*
 * Puts quota and ratio questions to an asker through one reused record and converts the numbers
 * they carry to and from text. Bind fills in the user fields; each Ask then overwrites type,
 * result and text, calls the asker and reads verdict and answer back from the same record.
 */
#include "server/session/account_question.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "server/boundary/session_boundary.h"

void AskSecurityLayer(RSecRequestStr& request) {
  if (RSecurityService* security = RSecurityService::Instance()) security->HandleRequest(request);
}

RAccountQuestion::RAccountQuestion(SecurityAsker asker) : asker_(std::move(asker)) {
  request_.DomainID = -1;
  request_.SessionNr = kNoSession;
}

void RAccountQuestion::Bind(std::string_view userName, int domainId, std::uint32_t sessionNr,
                            std::string_view localAddress) {
  CopyField(request_.UserName, sizeof request_.UserName, userName);
  CopyField(request_.ServerIP, sizeof request_.ServerIP, localAddress);
  request_.DomainID = domainId;
  request_.SessionNr = sessionNr;
}

bool RAccountQuestion::Ask(RSecRequestType type, std::string_view text, std::string& answer) {
  request_.Type = type;
  // The record still holds the previous verdict, so without this reset an old 1 would pass as a
  // grant when the asker leaves the request untouched.
  request_.Result = 0;
  SetRequestText(request_, text);
  if (asker_) asker_(request_);
  const bool granted = request_.Result == 1;
  // A refusal empties answer, because the buffer may still hold the question's own text.
  answer.assign(granted ? RequestText(request_) : std::string_view());
  return granted;
}

bool RAccountQuestion::Ask(RSecRequestType type, std::string_view text) {
  std::string ignored;
  return Ask(type, text, ignored);
}

std::string FormatBytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, bytes);
  return text;
}

std::string FormatCredit(double credit) {
  char text[400];  // %f of a huge double is long
  std::snprintf(text, sizeof text, "%f", credit);
  return text;
}

bool ParseBytes(std::string_view text, std::int64_t& bytes) {
  const std::string copy(text);
  char* after = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  const long long value = std::strtoll(copy.c_str(), &after, 10);
  if (after == copy.c_str() || errno == ERANGE) return false;
  bytes = value;
  return true;
}

bool ParseCredit(std::string_view text, double& credit) {
  const std::string copy(text);
  char* after = nullptr;
  const double value = std::strtod(copy.c_str(), &after);
  if (after == copy.c_str()) return false;
  credit = value;
  return true;
}
