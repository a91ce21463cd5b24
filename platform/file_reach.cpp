/*
 * Keeps the live reaches of each thread as a linked stack: making a FileReach puts it on top,
 * destroying it restores the one below. The current folders, judge and numbers come from the top,
 * while refusals are noted on and taken from the bottom one, so nested reaches share one report.
 * Reaches must therefore end in the reverse order of their making.
 */
#include "platform/file_reach.h"

#include <atomic>
#include <utility>

namespace plat {
namespace {

thread_local const FileReach* innermost = nullptr;
thread_local std::uint64_t lastSerial = 0;
// Shared by all threads; relaxed order is enough because only the number's uniqueness matters, and
// 0 stays free for "no reach".
std::atomic<std::uint64_t> lastId{0};

}  // namespace

// Nested reaches share their outermost one's number: the folders checked
// once for a command hold for the reaches it narrows to.
FileReach::FileReach(std::initializer_list<std::string_view> folders, std::shared_ptr<const LinkJudge> judge)
    : FileReach(std::vector<std::string>(folders.begin(), folders.end()), std::move(judge)) {}

FileReach::FileReach(const std::vector<std::string>& folders, std::shared_ptr<const LinkJudge> judge)
    : judge_(std::move(judge)),
      outer_(innermost),
      serial_(innermost != nullptr ? innermost->serial_ : ++lastSerial),
      id_(lastId.fetch_add(1, std::memory_order_relaxed) + 1) {
  folders_.reserve(folders.size());
  for (const std::string& folder : folders) {
    if (!folder.empty()) folders_.push_back(folder);
  }
  // Comes last, so a throw while copying folders leaves the thread's stack unchanged.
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

std::uint64_t CurrentReachId() { return innermost != nullptr ? innermost->id_ : 0; }

bool ReachStillHolds(std::uint64_t reachId) {
  if (innermost == nullptr || reachId == 0) return innermost == nullptr && reachId == 0;
  for (const FileReach* reach = innermost; reach != nullptr; reach = reach->outer_) {
    if (reach->id_ != reachId) continue;
    // An outer reach's number passes only if the innermost has equal folders in the same order and
    // the same judge object. With reach 7 nested in 6, 7 passes at once, 6 needs that match, and
    // an ended 5 is not found.
    return reach == innermost || (reach->judge_ == innermost->judge_ && reach->folders_ == innermost->folders_);
  }
  return false;
}

}  // namespace plat
