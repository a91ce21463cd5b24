/*
 * Sorting and binary search both go through one comparison, Less, so the two cannot disagree on
 * the order. FindDomainInfo and FindDomainAt are right only on a list already in that order, so
 * SortDomains has to run after an insert or a change of IP or PortNo and before the next such
 * look-up. Finding an entry or a free number by DomainID works on a list in any order.
 */
#include "server/settings/domain_list.h"

#include <algorithm>

namespace {

bool IsAllAddresses(std::string_view ip) { return ip == kAllAddresses; }

bool Less(std::string_view aIp, std::int32_t aPort, std::string_view bIp, std::int32_t bPort) {
  const bool aAll = IsAllAddresses(aIp);
  // Exactly one of the two is the all-addresses entry here, so a goes first when it is that one.
  // Two of the same kind fall through to the text.
  if (aAll != IsAllAddresses(bIp)) return aAll;
  if (aIp != bIp) return aIp < bIp;  // string_view compares unsigned bytes, shorter first
  return aPort < bPort;
}

template <typename It>
It LowerBound(It first, It last, std::string_view ip, std::int32_t port) {
  // The 0 is a dummy: the comparator ignores it and reads the captured ip and port, which spares
  // building a record just to search.
  return std::lower_bound(first, last, 0, [&](const RDomainInfo& e, int) {
    return Less(e.IP, e.PortNo, ip, port);
  });
}

}  // namespace

bool DomainLess(const RDomainInfo& a, const RDomainInfo& b) { return Less(a.IP, a.PortNo, b.IP, b.PortNo); }

DomainList::iterator FindDomainInfo(DomainList& list, std::string_view ip, std::int32_t port) {
  return LowerBound(list.begin(), list.end(), ip, port);
}

DomainList::const_iterator FindDomainInfo(const DomainList& list, std::string_view ip, std::int32_t port) {
  return LowerBound(list.begin(), list.end(), ip, port);
}

DomainList::iterator FindDomainAt(DomainList& list, std::string_view ip, std::int32_t port) {
  auto it = FindDomainInfo(list, ip, port);
  // A lower bound with no exact match lands on the next entry up, so both fields are checked;
  // end() is tested first because it cannot be dereferenced.
  if (it == list.end() || it->IP != ip || it->PortNo != port) return list.end();
  return it;
}

DomainList::iterator FindDomainById(DomainList& list, std::int32_t id) {
  return std::find_if(list.begin(), list.end(), [id](const RDomainInfo& d) { return d.DomainID == id; });
}

DomainList::const_iterator FindDomainById(const DomainList& list, std::int32_t id) {
  return std::find_if(list.begin(), list.end(), [id](const RDomainInfo& d) { return d.DomainID == id; });
}

void SortDomains(DomainList& list) { std::sort(list.begin(), list.end(), DomainLess); }

std::int32_t SmallestFreeDomainId(const DomainList& list) {
  std::vector<std::int32_t> ids;
  ids.reserve(list.size());
  for (const RDomainInfo& d : list) {
    if (d.DomainID > 0) ids.push_back(d.DomainID);
  }
  std::sort(ids.begin(), ids.end());
  std::int32_t candidate = 1;
  // A repeated ID is already below candidate and passes both branches: 1, 2, 2, 4 moves candidate
  // to 3 and stops at 4.
  for (std::int32_t id : ids) {
    if (id == candidate) ++candidate;
    else if (id > candidate) break;
  }
  return candidate;
}

RDomainInfo LocalSetupDomainInfo(std::int32_t port) {
  RDomainInfo d;
  d.Kind = StorageKind::Local;
  d.IP = kLocalSetupAddress;
  d.Name = kLocalSetupDomainName;
  d.Online = true;
  // Below the range SmallestFreeDomainId hands out, so a new domain numbered by it cannot collide
  // with this one.
  d.DomainID = 0;
  d.ListNumber = -1;
  d.NoUsers = 1;
  d.NoGroups = 0;
  d.PortNo = port;
  d.CacheTTL = kLocalSetupCacheTTL;
  return d;
}

RDomainSettings LocalSetupDomainSettings() {
  RDomainSettings s;
  s.DomainID = 0;
  s.IP = kLocalSetupAddress;
  for (bool* b : {&s.EncryptPasswords, &s.NLSTListDirs, &s.AutoHomedir, &s.URLDecode, &s.DynDNSEnable,
                  &s.MDTMCanChange, &s.MDTMPastOnly, &s.EnablePassive, &s.Logging, &s.LogSystemMes,
                  &s.LogSecurityMes, &s.LogGETs, &s.LogPUTs, &s.LogIPNames, &s.LogFTPCommands,
                  &s.LogFTPReplies, &s.LogWinSock, &s.LogAccessDLL, &s.LogMaintenance, &s.LogODBC,
                  &s.LogFileSystemMes, &s.LogFileSecurityMes, &s.LogFileGETs, &s.LogFilePUTs,
                  &s.LogFileIPNames, &s.LogFileFTPCommands, &s.LogFileFTPReplies, &s.LogFileWinSock,
                  &s.LogFileAccessDLL, &s.LogFileMaintenance, &s.LogFileODBC}) {
    *b = false;
  }
  s.MaxNrUsers = -1;
  s.CacheTTL = kLocalSetupCacheTTL;
  s.LogFileRotation = 0;
  s.IPAccess = {"A|127.0.0.1"};
  return s;
}
