// IP rules: whether a client address may connect or log in, and whether it
// is to be logged.
//
// A numeric pattern (parts of '*', a number or a range a-b, separated by
// '.') is compared with the dotted address from the left for as many parts
// as both have, and only with the address: a client's reverse name could
// otherwise pose as an address. A pattern with a letter after its first
// character is a host-name pattern, matched from its end against the
// client's host name (wildcards allowed) and never against the address.
// Pure functions; the caller keeps the host-name flag they raise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

bool IsHostNamePattern(std::string_view pattern);

// Does the pattern match the client? Sets hostNameRulesSeen when the
// pattern is a host-name pattern (never clears it).
bool MatchIPRule(std::string_view pattern, std::string_view address, std::string_view hostName,
                 bool& hostNameRulesSeen);

enum class IPRuleVerdict { kAllow, kDeny, kNoMatch };

// The first of the "A|pattern" or "D|pattern" rules that matches decides:
// 'D' denies, any other first character allows.
// hostNameRulesSeen as for MatchIPRule, for every pattern tried.
IPRuleVerdict CheckIPRules(const std::vector<std::string>& rules, std::string_view address,
                           std::string_view hostName, bool& hostNameRulesSeen);
