#include "server/manager/reached_rights.h"

#include "platform/file_reach.h"
#include "server/manager/path_rights.h"

std::vector<std::string> ReachedPlaces(std::string_view path, std::string* link) {
  if (link != nullptr) link->clear();
  // The host's answers, as the host is.
  const plat::FileReach none({});
  std::string location;
  std::string first;
  // A path the host cannot place yet opens nothing through a link: its
  // text stands.
  if (!plat::LinkedLocation(path, location, first) || first.empty()) return {std::string(path)};
  std::vector<std::string> spelt;
  if (link != nullptr) *link = plat::DrivePlaces(first, spelt) ? spelt.front() : first;
  std::vector<std::string> places;
  if (!plat::DrivePlaces(location, places)) places.clear();
  return places;
}

bool RulesGrantReached(const std::vector<std::string>& rules, std::string_view path, std::uint32_t rightTypes,
                       bool anyOne, RReachRefusal* why) {
  RReachRefusal refusal;
  const auto refuse = [&] {
    if (why != nullptr) *why = std::move(refusal);
    return false;
  };
  // The walk's folder tests see the host as it is.
  const plat::FileReach none({});
  if (!RulesGrantPath(rules, path, rightTypes, anyOne, &refusal.rule)) return refuse();
  const std::vector<std::string> places = ReachedPlaces(path, &refusal.link);
  if (refusal.link.empty()) return true;
  if (places.empty()) return refuse();
  for (const std::string& place : places) {
    refusal.place = place;
    if (!RulesGrantPath(rules, place, rightTypes, anyOne, &refusal.rule)) return refuse();
  }
  return true;
}
