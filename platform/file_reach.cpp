#include "platform/file_reach.h"

#include <utility>

namespace plat {
namespace {

thread_local const FileReach* innermost = nullptr;
thread_local std::uint64_t lastSerial = 0;

}  // namespace

// Nested reaches share their outermost one's number: the folders checked
// once for a command hold for the reaches it narrows to.
FileReach::FileReach(std::vector<std::string> folders)
    : outer_(innermost), serial_(innermost != nullptr ? innermost->serial_ : ++lastSerial) {
  for (std::string& folder : folders) {
    if (!folder.empty()) folders_.push_back(std::move(folder));
  }
  innermost = this;
}

FileReach::~FileReach() { innermost = outer_; }

const std::vector<std::string>* CurrentReachFolders() {
  return innermost != nullptr ? &innermost->folders_ : nullptr;
}

std::uint64_t CurrentReachSerial() { return innermost != nullptr ? innermost->serial_ : 0; }

}  // namespace plat
