// RRulePlacer: account rules put where they lead on the host. A session
// reaches through a host link on a rule's own folder (or above it) the
// place the link leads to, with that rule's rights; a judge that read the
// rule's text would never see that place. The placer rewrites the fixed
// part of a rule's path (up to its first wildcard) to where the server's
// own mapping (plat::HostLocation, the one a session's opens take) leads,
// and remembers each answer for the judgement it serves.
//
//   RRulePlacer placer;
//   std::vector<std::string> placed;
//   if (!placer.Place(rules, placed)) refuse(placer.unfollowed());
//
// A rule whose folder does not exist yet keeps its text: nothing leads
// anywhere through it until it is made. Looks at the host: never on the
// server thread. One placer per judgement; any one thread.
#pragma once

#include <map>
#include <string>
#include <vector>

class RRulePlacer {
 public:
  // rules with each rule where it leads; false, with unfollowed() set, when
  // a rule leads through a link the server does not follow or to a place
  // on no drive. Lenient, such a rule keeps its text (an administrator's
  // own rules: what it holds by them is never more than their text says).
  bool Place(const std::vector<std::string>& rules, std::vector<std::string>& placed, bool lenient = false);
  // Places the rules of one walk or the other only: a rule in both keeps
  // its text in both, so what did not change reads alike.
  bool PlaceChanged(const std::vector<std::string>& before, const std::vector<std::string>& after,
                    std::vector<std::string>& placedBefore, std::vector<std::string>& placedAfter);
  // The reply for the rule that could not be placed.
  const std::string& unfollowed() const { return unfollowed_; }

 private:
  // The rule where it leads, or empty when it cannot be judged there.
  const std::string& PlaceOne(const std::string& rule);

  std::map<std::string, std::string> placed_;  // by rule text
  std::string unfollowed_;
};
