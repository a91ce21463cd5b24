#include "platform/file_reach.h"

#include <utility>

namespace plat {
namespace {

thread_local const FileReach* innermost = nullptr;

}  // namespace

FileReach::FileReach(std::vector<std::string> folders) : outer_(innermost) {
  for (std::string& folder : folders) {
    if (!folder.empty()) folders_.push_back(std::move(folder));
  }
  innermost = this;
}

FileReach::~FileReach() { innermost = outer_; }

const std::vector<std::string>* CurrentReachFolders() {
  return innermost != nullptr ? &innermost->folders_ : nullptr;
}

}  // namespace plat
