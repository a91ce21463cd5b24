#include "platform/file_reach.h"

#include <utility>

namespace plat {
namespace {

thread_local const FileReach* innermost = nullptr;
thread_local std::uint64_t lastSerial = 0;

}  // namespace

// Nested reaches share their outermost one's number: the folders checked
// once for a command hold for the reaches it narrows to.
FileReach::FileReach(std::initializer_list<std::string_view> folders, std::shared_ptr<const LinkJudge> judge)
    : FileReach(std::vector<std::string>(folders.begin(), folders.end()), std::move(judge)) {}

FileReach::FileReach(const std::vector<std::string>& folders, std::shared_ptr<const LinkJudge> judge)
    : judge_(std::move(judge)),
      outer_(innermost), serial_(innermost != nullptr ? innermost->serial_ : ++lastSerial) {
  folders_.reserve(folders.size());
  for (const std::string& folder : folders) {
    if (!folder.empty()) folders_.push_back(folder);
  }
  innermost = this;
}

FileReach::~FileReach() { innermost = outer_; }

const FileReach& FileReach::Outermost() const {
  const FileReach* reach = this;
  while (reach->outer_ != nullptr) reach = reach->outer_;
  return *reach;
}

std::optional<RefusedLink> FileReach::TakeRefusedLink() const { return Outermost().refused_.Take(); }

std::optional<std::string> FileReach::TakeHostRefusedFolder() const { return Outermost().hostRefused_.Take(); }

void NoteRefusedLink(RefusedLink link) {
  if (innermost != nullptr) innermost->Outermost().refused_.Note(std::move(link));
}

void NoteHostRefusedFolder(std::string hostPath) {
  if (innermost != nullptr) innermost->Outermost().hostRefused_.Note(std::move(hostPath));
}

const std::vector<std::string>* CurrentReachFolders() {
  return innermost != nullptr ? &innermost->folders_ : nullptr;
}

const LinkJudge* CurrentReachJudge() { return innermost != nullptr ? innermost->judge_.get() : nullptr; }

std::uint64_t CurrentReachSerial() { return innermost != nullptr ? innermost->serial_ : 0; }

}  // namespace plat
