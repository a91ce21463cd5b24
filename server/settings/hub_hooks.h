// What the settings hub tells other parts of the server after a change:
// one change notification, and narrow calls into the subsystems that keep
// their own copies of settings (connection manager, security layer, listing
// cache, path mappings and links, reply texts).
//
// The daemon's composition root fills the calls; the hub makes them on the
// server thread. Each call is optional: a subsystem that does not exist
// leaves its call empty and the hub skips it.
#pragma once

#include <functional>

struct RHubHooks {
  // The server options, the domain list or a domain's settings changed:
  // the connection manager re-applies them on its next tick (listeners,
  // anti-hammer, passive ports, reply overrides), the security layer
  // rebuilds its per-domain rules before its next answer.
  std::function<void()> SettingsChanged;
  // The same at once, not on the next tick: after a failed write took
  // changes back, before its failure is answered.
  std::function<void()> ApplySettingsNow;
  std::function<void()> FlushSecurityCache;     // the security layer's own account records
  std::function<void()> FlushListingCache;
  std::function<void()> ConfigureListingCache;  // from the new server settings
  std::function<void()> RebuildMappings;        // virtual-path mappings of every domain
  std::function<void()> RebuildLinks;           // links of every domain
  std::function<void()> FlushReplyTexts;        // message files and per-domain overrides
  // The connection manager's listener state of a domain.
  std::function<void(int domainId, bool online)> ManagerSetDomainOnline;
  // A deleted domain's sessions end, so that a reused ID inherits none.
  std::function<void(int domainId)> EndDomainSessions;
};
