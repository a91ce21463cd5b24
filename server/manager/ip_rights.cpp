// Matching client addresses and host names against IP rules.
#include "server/manager/ip_rights.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "server/runtime/wildcard_match.h"

namespace {

// A decimal number as the C library's scan reads one: leading blanks, an
// optional sign, at least one digit; anything after the digits is ignored,
// so "1*" reads as 1.
std::optional<std::int64_t> ReadNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digitsStart = i;
  std::int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Capping at 2^40 on each digit keeps the product far inside 64 bits, so a digit run of any
    // length cannot overflow; larger numbers all read as the cap.
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), 1LL << 40);
  }
  if (i == digitsStart) return std::nullopt;
  return negative ? -value : value;
}

// "*" is tested before any number is read, so it matches even an empty or unreadable address part.
bool PartMatches(std::string_view patternPart, std::string_view addressPart) {
  if (patternPart == "*") return true;
  const auto address = ReadNumber(addressPart);
  const std::size_t dash = patternPart.find('-');
  if (dash != std::string_view::npos) {
    // "10-20" gives 10 and 20, both ends included. "-20" splits into an empty low end and 20, so
    // it matches nothing rather than meaning minus 20.
    const auto low = ReadNumber(patternPart.substr(0, dash));
    const auto high = ReadNumber(patternPart.substr(dash + 1));
    return low && high && address && *low <= *address && *address <= *high;
  }
  const auto wanted = ReadNumber(patternPart);
  return wanted && address && *wanted == *address;
}

bool MatchNumeric(std::string_view pattern, std::string_view address) {
  // The added '.' closes the last part, so it is cut out like the others. An empty pattern becomes
  // one empty part, which holds no number and matches no address.
  const std::string a = std::string(address) + '.';
  const std::string p = std::string(pattern) + '.';
  std::size_t ai = 0;
  std::size_t pi = 0;
  // Each pass consumes a '.' of both texts, so the loop ends.
  for (;;) {
    const std::size_t aDot = a.find('.', ai);
    if (aDot == std::string::npos) return true;
    const std::size_t pDot = p.find('.', pi);
    if (pDot == std::string::npos) return true;
    if (!PartMatches(std::string_view(p).substr(pi, pDot - pi), std::string_view(a).substr(ai, aDot - ai))) {
      return false;
    }
    ai = aDot + 1;
    pi = pDot + 1;
  }
}

}  // namespace

bool IsHostNamePattern(std::string_view pattern) {
  // The size test must come first, as begin() + 1 is not valid on an empty pattern.
  return pattern.size() > 1 && std::any_of(pattern.begin() + 1, pattern.end(), [](char c) {
           return std::isalpha(static_cast<unsigned char>(c)) != 0;
         });
}

bool MatchIPRule(std::string_view pattern, std::string_view address, std::string_view hostName,
                 bool& hostNameRulesSeen) {
  if (IsHostNamePattern(pattern)) {
    // Raised before the empty-name test, so the caller learns of the rule even when there was no
    // name to compare.
    hostNameRulesSeen = true;
    if (hostName.empty()) return false;
    // Matched from the end: "*.example.org" covers any depth of labels.
    const std::string name(hostName.rbegin(), hostName.rend());
    const std::string reversed(pattern.rbegin(), pattern.rend());
    return WildcardMatch(name, reversed);
  }
  return MatchNumeric(pattern, address);
}

IPRuleVerdict CheckIPRules(const std::vector<std::string>& rules, std::string_view address,
                           std::string_view hostName, bool& hostNameRulesSeen) {
  for (const std::string& rule : rules) {
    // Drops the action letter and the character after it; a rule of two characters or fewer leaves
    // an empty pattern, which never matches.
    const std::string_view pattern = rule.size() > 2 ? std::string_view(rule).substr(2) : std::string_view();
    if (MatchIPRule(pattern, address, hostName, hostNameRulesSeen)) {
      return !rule.empty() && rule[0] == 'D' ? IPRuleVerdict::kDeny : IPRuleVerdict::kAllow;
    }
  }
  return IPRuleVerdict::kNoMatch;
}
