// Client-event libraries: shared objects named in the server settings that
// see the security questions of sessions and may answer them.
//
// RClientLibraries loads them (in the order the settings list them), offers
// them each question the security layer's own handlers left open, and
// traces every call in the domain's log when the domain asks for it. The
// record they receive is RClientEventStr (velto_client_event.h); passwords
// in it are masked.
//
// Owned by RFTPSSecurity; loading, unloading and every call happen on the
// server thread, one call at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "server/manager/velto_client_event.h"

struct RDomSecInfo;
struct RSecRequestStr;

// Where the layer's log lines go: (log kind, text, domain ID).
using SecurityLogSink = std::function<void(int kind, const std::string& text, int domainId)>;

struct RClientLibStr {
  plat::HMODULE module = nullptr;
  HandleClientEventProc entry = nullptr;
  std::string path;  // as the settings name it, for the trace
};

// The text a library sees in place of a password.
inline constexpr char kMaskedSecret[] = "******";

class RClientLibraries {
 public:
  explicit RClientLibraries(SecurityLogSink log) : log_(std::move(log)) {}
  ~RClientLibraries() { Unload(); }
  RClientLibraries(const RClientLibraries&) = delete;
  RClientLibraries& operator=(const RClientLibraries&) = delete;

  // Unloads the current libraries, then loads each of paths; one that does
  // not load or lacks the entry is logged and left out.
  void Load(const std::vector<std::string>& paths);
  void Unload();
  bool empty() const { return libraries_.empty(); }
  const std::vector<RClientLibStr>& libraries() const { return libraries_; }

  // Offers the request as client event `event` of the domain. When a
  // library handles it, the request's result and the first 512 bytes of
  // its data become the library's answer. The local administration domain
  // (ID 0) raises no events.
  void Offer(RSecRequestStr& request, int event, const RDomSecInfo& domain);

 private:
  void LogClientEvent(const RClientEventStr& record, const RClientLibStr& library, int domainId);
  void LogClientAnswer(const RClientEventStr& record, bool handled, int domainId);

  SecurityLogSink log_;
  std::vector<RClientLibStr> libraries_;  // in load order
};

// The client-event number of a request type, or 0 for a type that raises
// no client event (the unassigned ones).
int ClientEventOfType(int type);
// The name the client-event trace prints for an event number; "Unknown"
// for 38 and for numbers outside 1 to 40.
const char* ClientEventName(int event);

// The record for a request, before its port is set; passwords masked.
RClientEventStr MakeClientEvent(const RSecRequestStr& request, int event);
