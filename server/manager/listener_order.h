// The listener order: the one ranking of domain records by listening
// address and port. Records on "0.0.0.0" come first so that a specific
// address on the same port can share their socket; then address text byte
// by byte, then port. The listener rebuild sorts its open queue by it and
// keeps one record per address and port.
//
// Plain functions on values; any thread.
#pragma once

#include <deque>

#include "server/settings/domain_info.h"

inline constexpr char kAnyAddress[] = "0.0.0.0";

// True when a comes before b.
struct RDomainInfoLess {
  bool operator()(const RDomainInfo& a, const RDomainInfo& b) const;
};

// Same address text (byte for byte) and same port.
bool SameListenPoint(const RDomainInfo& a, const RDomainInfo& b);

// Stable sort by RDomainInfoLess, then of each run of records on the same
// address and port only the first is kept.
void SortOpenQueue(std::deque<RDomainInfo>& queue);
