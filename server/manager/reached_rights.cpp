#include "server/manager/reached_rights.h"

#include "platform/file_reach.h"
#include "server/manager/path_rights.h"

bool RulesGrantReached(const std::vector<std::string>& rules, std::string_view path, std::uint32_t rightTypes,
                       bool anyOne, RReachRefusal* why) {
  RReachRefusal refusal;
  const auto refuse = [&] {
    if (why != nullptr) *why = std::move(refusal);
    return false;
  };
  // The walk's folder tests and the host's answers, as the host is.
  const plat::FileReach none({});
  if (!RulesGrantPath(rules, path, rightTypes, anyOne, &refusal.rule)) return refuse();
  std::string location;
  std::string link;
  // A path the host cannot place yet opens nothing through a link: its
  // text decides.
  if (!plat::LinkedLocation(path, location, link) || link.empty()) return true;
  std::vector<std::string> linkPlaces;
  refusal.link = plat::DrivePlaces(link, linkPlaces) ? linkPlaces.front() : link;
  std::vector<std::string> places;
  if (!plat::DrivePlaces(location, places)) return refuse();
  for (const std::string& place : places) {
    refusal.place = place;
    if (!RulesGrantPath(rules, place, rightTypes, anyOne, &refusal.rule)) return refuse();
  }
  return true;
}
