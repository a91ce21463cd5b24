// RFTPException and AdminErrorCode: how an administration command fails.
//
// Handlers throw RFTPException; only the dispatcher (RManagerClient::
// ProcessCommand) catches it and answers its one reply line. Plain values;
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

enum AdminErrorCode : int {
  kAdminUnknownCommand = 0,       // "500 Unknown command"
  kAdminSyntaxError = 1,          // "501 Syntax error in command or parameters"
  kAdminDomainNotFound = 2,       // "505 Domain not found"
  kAdminAccessDenied = 3,         // "550 Access denied"
  kAdminDomainInUse = 4,          // "500 Domain IP/port is already in use"
  kAdminDomainIdNotFound = 5,     // "505 Domain ID not found"
  kAdminUserNotFound = 6,         // "505 User not found"
  kAdminUserNameInUse = 7,        // "500 New user name already in use"
  kAdminLocalDomain = 8,          // "500 Cannot change local loopback domain"
  kAdminGroupNotFound = 9,        // "505 Group not found"
  kAdminNoGroupCreate = 10,       // "500 Insufficient privilege to create new group"
  kAdminNoGroupRename = 11,       // "500 Insufficient privilege to change group name"
  kAdminNoGroupDelete = 12,       // "500 Insufficient privilege to delete group"
  kAdminNoSessionLog = 13,        // "501 Server session log file not found."
  kAdminUnknownError = -1,        // "500 Unknown error", as any code not listed
};

// The reply line of a code; "500 Unknown error" for every code not listed.
std::string_view AdminErrorText(int code);

class RFTPException {
 public:
  explicit RFTPException(int code, std::string message = {}) : code_(code), message_(std::move(message)) {}

  int code() const { return code_; }
  // The one reply line: the message when one was given, else the code's.
  std::string ReplyLine() const { return message_.empty() ? std::string(AdminErrorText(code_)) : message_; }

 private:
  int code_;
  std::string message_;
};

// Thrown by a handler, before it changed anything, that needs what the
// server still reads (a domain's roster, after a start or a reload: RManagerClient::DomainRosterKnown) or a verdict the judge worker
// gives later: the dispatcher keeps the request and runs it again then.
struct RAdminReachPending {
  int domainId = 0;
  bool verdict = false;  // waits for the judge worker, not for the domain
};
