/*
 * Ranks domain records by listening point and reduces a queue to one record per point, using the
 * same two fields for order and equality.
 */
#include "server/manager/listener_order.h"

#include <algorithm>

bool RDomainInfoLess::operator()(const RDomainInfo& a, const RDomainInfo& b) const {
  const bool anyA = a.IP == kAnyAddress;
  const bool anyB = b.IP == kAnyAddress;
  if (anyA != anyB) return anyA;
  // std::string compares as unsigned bytes, a prefix first.
  if (a.IP != b.IP) return a.IP < b.IP;
  return a.PortNo < b.PortNo;
}

bool SameListenPoint(const RDomainInfo& a, const RDomainInfo& b) {
  return a.PortNo == b.PortNo && a.IP == b.IP;
}

void SortOpenQueue(std::deque<RDomainInfo>& queue) {
  std::stable_sort(queue.begin(), queue.end(), RDomainInfoLess{});
  // std::unique drops only neighbouring duplicates, so the sort must run first.
  queue.erase(std::unique(queue.begin(), queue.end(), SameListenPoint), queue.end());
}
