// Where screen-worthy log lines go besides the screen: the administration
// log ring of the settings hub, which implements this and registers itself
// with the logger while it exists. Server thread only.
#pragma once

class RLogRing {
 public:
  virtual ~RLogRing() = default;
  // line is only valid during the call.
  virtual void AddLogLine(const char* line, int domainId) = 0;
};
