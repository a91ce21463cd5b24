/*
 * Walks a folder tree breadth first and hands matching files to a callback, one slice at a time.
 * Each round of Step opens the next queued folder if none is open, then reads one entry: a folder
 * joins the queue, a file is matched and given out. Reader, queue and counters are members, so a
 * slice can stop between two entries and the next call resumes there. Once Finish has run, Step
 * returns true at once.
 */
#include "server/session/site_index_walk.h"

#include <chrono>
#include <utility>

#include "server/filesystem/path_manager.h"
#include "server/filesystem/path_text.h"
#include "server/filesystem/ftp_dir.h"
#include "server/runtime/text_utils.h"
#include "server/runtime/wildcard_match.h"

namespace {

constexpr std::size_t kNameBytes = 256;
constexpr std::size_t kPatternChars = 100;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// pattern_ is cut from given_, because the parameter has been moved from by then; given_ must
// therefore stay declared before pattern_.
RSiteIndexWalk::RSiteIndexWalk(std::unique_ptr<RFTPDir> reader, const RPathPair& start, std::string pattern,
                               const RSiteIndexLimits& limits)
    : reader_(std::move(reader)),
      given_(std::move(pattern)),
      pattern_(given_.substr(0, kPatternChars)),
      limits_(limits) {
  StrToLower(pattern_);
  queue_.push_back({start, 0});
}

// A walk dropped between two slices may still have a folder open.
RSiteIndexWalk::~RSiteIndexWalk() {
  if (open_) reader_->Close();
}

bool RSiteIndexWalk::OpenNext() {
  if (queue_.empty()) return false;
  if (++folders_ > limits_.maxFolders) {
    cut_ = true;
    return false;
  }
  current_ = std::move(queue_.front());
  queue_.pop_front();
  // The search pattern goes on a copy, as client paths and child folders are built from current_.
  RPathPair search = current_.pair;
  AppendRealPathComponent(search, "*.*");
  reader_->SetDirectory(search);
  open_ = true;
  return true;
}

void RSiteIndexWalk::Finish(bool cut) {
  if (open_) reader_->Close();
  open_ = false;
  ended_ = true;
  cut_ = cut_ || cut;
  queue_.clear();
}

bool RSiteIndexWalk::Step(const std::function<void(const std::string&)>& found) {
  if (ended_) return true;
  const std::int64_t began = NowMs();
  std::string name;
  RStatStruc status;
  for (std::size_t entries = 0;; ++entries) {
    // The clock is read every few entries: a folder read is cheap.
    if (entries % 64 == 63) {
      const std::int64_t now = NowMs();
      if (workedMs_ + (now - began) > limits_.maxMilliseconds) {
        Finish(true);
        return true;
      }
      if (now - began >= limits_.sliceMilliseconds) break;
    }
    if (!open_ && !OpenNext()) {
      Finish(false);
      return true;
    }
    if (!reader_->ReadNext(name, kNameBytes, &status)) {
      reader_->Close();
      open_ = false;
      continue;
    }
    if ((status.mode & 0x4000) != 0) {
      // A host link is not walked through: it could lead back up, or
      // elsewhere in the reach a second time.
      if (name == "." || name == ".." || status.hostLink) continue;
      // With maxDepth 32, a folder at depth 32 is still read but its subfolders are not queued;
      // the walk itself goes on.
      if (current_.depth + 1 > limits_.maxDepth) {
        cut_ = true;
        continue;
      }
      RPathPair child = current_.pair;
      AppendRealPathComponent(child, name);
      AppendVirtualPathComponent(child, name);
      queue_.push_back({std::move(child), current_.depth + 1});
      continue;
    }
    if ((status.mode & 0x1000) != 0) continue;
    std::string lower = name;
    StrToLower(lower);
    // The pattern "note" is found inside notes.txt as it stands; "*.txt" is not, so there the
    // wildcard match decides.
    if (!pattern_.empty() && lower.find(pattern_) == std::string::npos && !WildcardMatch(lower, pattern_)) continue;
    // With maxLines 3 the fourth match ends the walk, so a tree with exactly three is not marked
    // as cut.
    if (++lines_ > limits_.maxLines) {
      Finish(true);
      return true;
    }
    std::string entry = current_.pair.virt;
    if (entry.empty() || entry.back() != '/') entry += '/';
    entry += name;
    if (!reader_->keepCase()) StrToLower(entry);
    found(entry);
  }
  workedMs_ += NowMs() - began;
  return false;
}
