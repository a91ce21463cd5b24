/*
 * Collects marked lines until one with a blank mark ends the request, then splits them into a
 * command line and pairs. After kComplete the collector must be emptied with Take before the next
 * Add, or the next request's lines would join the old ones.
 */
#include "server/admin/admin_request.h"

#include <utility>

#include "server/runtime/text_utils.h"
#include "server/settings/ini_values.h"

RAdminRequestCollector::Step RAdminRequestCollector::Add(std::string_view line) {
  if (line.empty()) return Step::kWaiting;
  const bool last = line.front() == ' ';
  const std::string_view text = line.substr(1);
  if (!tooLarge_) {
    if (lines_.size() + 1 > kMaxLines || bytes_ + text.size() > kMaxBytes) {
      // Nothing of the request will be used; free it now rather than at
      // its end, which a client may put off.
      tooLarge_ = true;
      lines_ = {};
      bytes_ = 0;
    } else {
      lines_.emplace_back(text);
      bytes_ += text.size();
    }
  }
  open_ = !last;
  if (open_) return Step::kWaiting;
  // Reported only at the last line; clearing the flag lets the next request start afresh.
  if (tooLarge_) {
    tooLarge_ = false;
    return Step::kTooLarge;
  }
  return Step::kComplete;
}

std::vector<std::string> RAdminRequestCollector::Take() {
  bytes_ = 0;
  return std::exchange(lines_, {});
}

RAdminRequest::RAdminRequest(std::vector<std::string> lines) {
  // Without this, front() would be undefined and size() - 1 would wrap.
  if (lines.empty()) return;
  commandLine_ = std::move(lines.front());
  pairs_.reserve(lines.size() - 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    RAdminPair pair;
    SplitKeyValue(lines[i], pair.key, pair.value);
    pairs_.push_back(std::move(pair));
  }
}

bool KeyIs(std::string_view key, std::string_view name) { return ini_values::EqualsNoCase(key, name); }

// Missing digits and a real 0 look alike to the caller.
std::int64_t AdminNumber(std::string_view value) { return ini_values::LeadingNumber(value).value_or(0); }

std::int32_t AdminInt32(std::string_view value) { return ini_values::LeadingInt(value).value_or(0); }
