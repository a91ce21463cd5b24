// The one answer to "may this account do these rights at this path", for
// every reader that is not a session's own open: a domain file an
// administrator sets (held_paths.h), a judge's check of what a request
// hands on, a login message's confinement. A session's opens ask the same
// text walk through their reach (server/session/link_judge.h), at the same
// places, spelt by the same function (plat::DrivePlaces).
//
// The rules (a walk: the account's own, then its groups', in order;
// refusing rules included) are walked as text at the path; where a host
// link below the path's drive leads it elsewhere (a folder on the way,
// the home, a rule's folder, a folder a wildcard matched, the file
// itself), they are walked again at every spelling on the drives of the
// place the path finally leads to, and a place no drive holds is granted
// nothing. A link can only narrow: the answer is never more than the text
// alone grants.
//
//   RulesGrantReached({"C:\\outside|", "C:\\data\\sub|RL"}, "C:\\data\\sub\\x.txt", RightBit(kSecReadFile));
//   // false when C:\data\sub is a host link to C:\outside
//
// Any thread; it looks at the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Why RulesGrantReached refused, for a log line or a reply.
struct RReachRefusal {
  std::string link;   // the first host link on the way (spelt on a drive when one holds it); empty: the text refused
  std::string place;  // where it leads, spelt on a drive; empty: no drive holds it
  std::string rule;   // the rule that refused; empty: none applied
};

// Where a path leads, spelt on the drives: the path itself when no host
// link on its way leads elsewhere (or the host cannot place it yet); every
// spelling of the place a link leads it to; none when no drive holds that
// place. link (when given): the first link on the way, spelt on a drive
// where one holds it, empty for none.
std::vector<std::string> ReachedPlaces(std::string_view path, std::string* link = nullptr);

bool RulesGrantReached(const std::vector<std::string>& rules, std::string_view path, std::uint32_t rightTypes,
                       bool anyOne = false, RReachRefusal* why = nullptr);
