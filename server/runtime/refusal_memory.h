// RRefusalMemory: the refusals already logged, so that one that recurs
// (every greeting of a domain whose sign-on file leads out, every line for
// a log file that does) is logged once, not once per session or line.
//
// A subject is what was refused (a setting and its path), a cause why.
// Once the subject works again its causes are forgotten, so a fault that
// comes back is logged again. Bounded: at most kMaxCauses are kept, the
// oldest leaving first, since the paths come from settings that users'
// own message files can multiply.
//
// The process-wide one is Instance(). Server thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

class RRefusalMemory {
 public:
  static constexpr std::size_t kMaxCauses = 128;

  static RRefusalMemory& Instance();

  // True when cause is new for subject: the caller logs it.
  [[nodiscard]] bool FirstTime(std::string_view subject, std::string_view cause);
  // subject was opened: any later refusal of it is news again.
  void Forget(std::string_view subject);

  std::size_t size() const { return causes_.size(); }

 private:
  std::deque<std::pair<std::string, std::string>> causes_;  // oldest first
};
