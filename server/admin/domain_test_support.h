// Test support for the domain commands: the one-line replies their tests
// expect.
#pragma once

#include <string>
#include <vector>

namespace domain_replies {

using Lines = std::vector<std::string>;

inline const Lines kSaved = {"220 Domain settings saved"};
inline const Lines kSyntax = {"501 Syntax error in command or parameters"};
inline const Lines kDenied = {"550 Access denied"};
inline const Lines kNotFound = {"505 Domain not found"};
inline const Lines kLoopback = {"500 Cannot change local loopback domain"};
inline const Lines kInUse = {"500 Domain IP/port is already in use"};

}  // namespace domain_replies
