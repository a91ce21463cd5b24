// Which access rules of a user's or group's save the server did not store
// as sent. A Domain or Group administrator's save is stored with each rule
// cut to the rights the administrator holds on its folder, and a rule left
// with none is left out; the reply says nothing of it, so VeltoAdmin
// compares what it sent with what it reads back. Pure; any thread (the
// text: the user-interface thread).
#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

#include "admin/ui/admin_model.h"

namespace adminui {

// Each rule of sent ("folder|letters") that stored does not hold with all
// its letters, with what stored holds of it (empty: left out). The server
// keeps the sent order and spells folders its own way (StoredPathSpelling),
// so the rules are matched in order by folder, letter case aside; a rule
// stored exactly as sent is never named.
std::vector<std::pair<std::string, std::string>> RulesNotStoredAsSent(const std::vector<std::string>& sent,
                                                                     const std::vector<std::string>& stored);

// The box text that tells the administrator of them.
QString RulesTrimmedText(const RRulesTrimmed& trimmed);

}  // namespace adminui
