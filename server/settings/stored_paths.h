// SpelledRule, SpellStoredPaths: the paths of accounts and domain settings
// in the one spelling in which every store hands them out
// (StoredPathSpelling), whatever a hand-written settings file, a registry
// file or a database row holds, so that the session's rule walk, the
// domain's reach and message confinement all read one rule alike. Each
// store calls them once, when it loads a record; the hub when it saves one.
//
//   SpelledRule("C:/d1/private/|");        // "C:\d1\private|"
//   SpelledRule("C:\\d1\\x\\..\\pub|RLP");  // "C:\d1\pub|RLP"
//   SpelledRule("*.tmp|");                 // as it is: a rule on names
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "server/settings/domain_settings.h"
#include "server/settings/group_settings.h"
#include "server/settings/user_settings.h"

// "<path>|<flags>": the path before the last '|' (where every reader cuts
// it) in the one spelling, the flags as they are. A text without a path
// before a '|' is no rule to any reader and stays as it is.
std::string SpelledRule(std::string_view rule);

// The home folder and the access rules.
void SpellStoredPaths(RUserSettings& user);
// The access rules.
void SpellStoredPaths(RGroupSettings& group);
// The physical folder of each virtual folder ("<folder>|<mapped to>|<name>")
// and the destination of each link ("<folder>|<name>|<destination>");
// entries of fewer fields, which make none, stay as they are.
void SpellStoredPaths(RDomainSettings& settings);
