// RAccountQuestion: the one security-request record that a quota or ratio
// account prepares when it is bound to a user and reuses for each of its
// questions (quota and ratio values live in the account store and are
// reached only through the security layer).
//
// Every question is preset to refused, also while the server's Security
// switch is off, so that without an answer the account stays disabled and
// every check passes. Owned by its account; server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/boundary/security_request.h"

// Answers a request in place. The default asks RSecurityService::Instance()
// and leaves the request unanswered when there is no security layer;
// tests put a store of their own here.
using SecurityAsker = std::function<void(RSecRequestStr&)>;
void AskSecurityLayer(RSecRequestStr& request);

class RAccountQuestion {
 public:
  explicit RAccountQuestion(SecurityAsker asker);

  // Binds the record to a user: name (cut to 49 characters), domain,
  // session number and the session's local address.
  void Bind(std::string_view userName, int domainId, std::uint32_t sessionNr, std::string_view localAddress);

  // Asks one question with text in the buffer; true when granted, with the
  // answer's text in answer.
  bool Ask(RSecRequestType type, std::string_view text, std::string& answer);
  bool Ask(RSecRequestType type, std::string_view text);

 private:
  SecurityAsker asker_;
  RSecRequestStr request_;
};

// The numbers as they travel in the request buffer.
std::string FormatBytes(std::int64_t bytes);   // "%I64d"
std::string FormatCredit(double credit);        // "%lf"
// Leading blanks, then a number; trailing text is ignored. False when no
// number is there (or, for bytes, it does not fit).
bool ParseBytes(std::string_view text, std::int64_t& bytes);
bool ParseCredit(std::string_view text, double& credit);
