// What a failed rewrite of the settings file took back, as the hub needs
// to know it: whether the dropped changes touched only figures of user
// accounts that nothing else is built from, so that only those accounts
// are read again instead of every setting (at 100,000 accounts a full
// reload holds the server thread for seconds).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile.h"

// A user account: its name and domain ID.
using RAccountRef = std::pair<std::string, int>;

// The user accounts the changes touched, when every change sets or
// deletes a key of a user's section (as the settings file names it) that
// holds one of the figures a user's own actions change (password,
// one-time-password state, quota used, ratio credit); nothing otherwise.
std::optional<std::vector<RAccountRef>> AccountFiguresOnly(const std::vector<plat::ProfileChange>& changes);
