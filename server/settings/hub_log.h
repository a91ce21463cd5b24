// The hub's way into the logger, kept in its own file: the logger's kind
// names and the store back-ends' kind constants cannot share one
// translation unit.
//
// Server thread only; does nothing while no logger exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

// kind as StoreLog gives it (kLogSystem, kLogSecurity); domainId -1 = all.
void HubLog(int kind, std::string_view text, int domainId);

class RLogRing;
class RLogSettings;

// Registers the ring with the live logger, or unregisters it when it is
// the one registered.
void AttachLogRing(RLogRing* ring);
void DetachLogRing(RLogRing* ring);

// The per-domain log settings, made and deleted here for the same reason.
std::unique_ptr<RLogSettings, void (*)(RLogSettings*)> NewLogSettings(
    std::function<std::int64_t()> now);
