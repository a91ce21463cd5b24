// The numbered texts of VeltoAdmin that the client library shows or
// stores: tree names, defaults, prompts and validation messages. The
// desktop windows hold the rest of the program's texts.
// Thread rule: constant data; any thread.
#pragma once

#include <string_view>

// The text of a number; empty for a number this library does not use.
std::string_view AdminText(int number);

inline constexpr int kTextServersRoot = 3000;
inline constexpr int kTextLocalServer = 3001;
inline constexpr int kTextUsers = 3002;
inline constexpr int kTextGroups = 3003;
inline constexpr int kTextDomains = 3004;
inline constexpr int kTextSettings = 3005;
inline constexpr int kTextActivity = 3013;
inline constexpr int kTextWizardDomain = 4069;
inline constexpr int kTextWizardAccount = 4070;
inline constexpr int kTextPasswordPrompt = 2005;
inline constexpr int kTextAnyAddress = 4056;
inline constexpr int kTextKBps = 4015;
inline constexpr int kTextNumberOrBlank = 2007;
inline constexpr int kTextNumber = 2008;
inline constexpr int kTextPositiveOrZero = 2009;
inline constexpr int kTextPositive = 2010;
inline constexpr int kTextBadAddress = 2011;
inline constexpr int kTextBadHomeFolder = 2019;
inline constexpr int kTextBadRuleFolder = 2056;
inline constexpr int kTextBadFilePath = 2043;
