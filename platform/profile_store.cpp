#include "platform/profile_store.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/profile_edit.h"
#include "platform/profile_image.h"
#include "platform/profile_overlay.h"
#include "platform/window.h"

namespace plat {

using file_internal::Edit;
using file_internal::FileStamp;
using profile_internal::ProfileBatch;
using profile_internal::ProfileEditor;
using profile_internal::ProfileImage;

ProfileStore::ProfileStore(std::string file)
    : file_(std::move(file)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      overlay_(std::make_shared<const Overlay>()) {
  watched_ = wakeFd_ >= 0 && WatchFd(wakeFd_, kFdRead, [this](std::uint32_t) { TakeCompletions(true); });
  // Without its wake-up no callback could come back but from inside a
  // wait: the store takes no change, as while its file cannot be written.
  writable_ = watched_;
  writer_ = std::thread([this] { WriterLoop(); });
}

ProfileStore::~ProfileStore() {
  HandOverGrouped();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The writer empties the queue before it ends: nothing queued is lost by
  // a stop. Callbacks due now are dropped, their owner is going.
  writer_.join();
  if (watched_) UnwatchFd(wakeFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

ProfileText ProfileStore::Current() const {
  profile_internal::FileVersion version = profile_internal::CurrentVersion(file_);
  // The version's own change sets, then the owner's that it lacks (those it
  // holds read alike either way); made again only when either changed.
  if (version.batches != readFrom_ || overlay_ != readOwn_) {
    auto all = std::make_shared<Overlay>();
    std::uint64_t newest = 0;
    if (version.batches) {
      *all = *version.batches;
      if (!all->empty()) newest = all->back()->number();
    }
    for (const auto& batch : *overlay_) {
      if (batch->number() > newest) all->push_back(batch);
    }
    readFrom_ = version.batches;
    readOwn_ = overlay_;
    readAll_ = std::move(all);
  }
  return ProfileText(std::move(version.image), readAll_, resets_);
}

std::optional<std::uint64_t> ProfileStore::Submit(std::vector<ProfileChange> changes) {
  for (const ProfileChange& change : changes) {
    if (!profile_internal::AcceptableChange(change)) return std::nullopt;
  }
  if (changes.empty()) return lastNumber_;
  if (!writable_) return std::nullopt;
  auto batch = std::make_shared<const Batch>(++lastNumber_, generation_, std::move(changes));
  auto overlay = std::make_shared<Overlay>(*overlay_);
  overlay->push_back(batch);
  overlay_ = std::move(overlay);
  if (grouping_ > 0) {
    grouped_.push_back(std::move(batch));
    return lastNumber_;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(batch));
  }
  changed_.notify_all();
  return lastNumber_;
}

void ProfileStore::EndGroup() {
  if (grouping_ > 0 && --grouping_ == 0) HandOverGrouped();
}

void ProfileStore::HandOverGrouped() {
  if (grouped_.empty()) return;
  {
    // One lock: the writer takes all of them or none of them yet.
    std::lock_guard lock(mutex_);
    for (auto& batch : grouped_) queue_.push_back(std::move(batch));
  }
  grouped_.clear();
  changed_.notify_all();
}

bool ProfileStore::Failed(std::uint64_t number) const {
  for (const auto& [from, to] : failedRanges_) {
    if (number > from && number <= to) return true;
  }
  return false;
}

void ProfileStore::WhenWritten(std::uint64_t number, Done done) {
  if (number > lastNumber_) number = lastNumber_;
  if (number > settled_) {
    waiting_.emplace(number, std::move(done));
    return;
  }
  const bool written = !Failed(number);
  if (due_.empty()) {
    done(written);
    return;
  }
  // Behind what is due already (a failure's rebuild comes first).
  due_.emplace_back([done = std::move(done), written] { done(written); });
  Wake();
}

bool ProfileStore::WaitWritten() {
  // Held back, they would never be written: the wait would not end.
  HandOverGrouped();
  const std::uint64_t from = settled_;
  const std::uint64_t target = lastNumber_;
  while (settled_ < target) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !completions_.empty(); });
    }
    TakeCompletions(false);
  }
  for (const auto& [failedFrom, failedTo] : failedRanges_) {
    if (failedTo > from && failedFrom < target) return false;
  }
  return true;
}

void ProfileStore::HoldWritesForTest(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

void ProfileStore::RetryNowForTest() {
  {
    std::lock_guard lock(mutex_);
    retryNow_ = true;
  }
  changed_.notify_all();
}

void ProfileStore::TakeCompletions(bool run) {
  if (wakeFd_ >= 0) {
    std::uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  std::deque<Completion> completions;
  {
    std::lock_guard lock(mutex_);
    completions.swap(completions_);
  }
  std::optional<std::string> failure;
  std::vector<ProfileChange> dropped;
  bool recovered = false;
  for (const Completion& c : completions) {
    if (c.recovered) {
      writable_ = true;
      recovered = true;
      continue;
    }
    auto overlay = std::make_shared<Overlay>();
    if (c.written) {
      // The file holds them now; a view reads them from there.
      for (const auto& batch : *overlay_) {
        if (batch->number() > c.number) overlay->push_back(batch);
      }
    } else {
      failedRanges_.emplace_back(settled_, c.number);
      for (const auto& batch : *overlay_) {
        if (batch->generation() > c.generation) {
          overlay->push_back(batch);
        } else if (onFailure_) {
          dropped.insert(dropped.end(), batch->changes().begin(), batch->changes().end());
        }
      }
      // Change sets made from now on are made on the file as it is; the
      // writer drops those of the failed generation still to come, which
      // left the view with this first notice.
      if (generation_ <= c.generation) {
        generation_ = c.generation + 1;
        ++resets_;
        failure = c.reason;
        writable_ = false;
      }
    }
    overlay_ = std::move(overlay);
    if (c.number > settled_) settled_ = c.number;
  }
  // The owner rebuilds what it made on the dropped view before anyone is
  // told how their change sets went.
  if (failure && onFailure_) {
    due_.emplace_back([this, reason = std::move(*failure), dropped = std::move(dropped)] { onFailure_(reason, dropped); });
  }
  while (!waiting_.empty() && waiting_.begin()->first <= settled_) {
    auto first = waiting_.begin();
    due_.emplace_back([done = std::move(first->second), written = !Failed(first->first)] { done(written); });
    waiting_.erase(first);
  }
  if (recovered && onRecovered_) due_.emplace_back([this] { onRecovered_(); });
  if (run) {
    RunDue();
  } else if (!due_.empty()) {
    // The loop's next turn runs them, once the waiting caller is done.
    Wake();
  }
}

void ProfileStore::RunDue() {
  // What the callbacks make due (a reply that starts the next request,
  // which waits again) waits for the next turn.
  std::deque<std::function<void()>> now;
  now.swap(due_);
  for (auto& callback : now) callback();
  if (!due_.empty()) Wake();
}

void ProfileStore::Wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void ProfileStore::WriterLoop() {
  for (;;) {
    LetGoOfRetired(false);
    std::vector<std::shared_ptr<const Batch>> batches;
    bool retry = false;
    {
      std::unique_lock lock(mutex_);
      const auto due = [this] { return stopping_ || (!hold_ && (!queue_.empty() || (failing_ && retryNow_))); };
      // Freeing what was retired and trying a failing file again wait for
      // their time.
      std::optional<std::chrono::steady_clock::time_point> until;
      if (!retired_.empty()) until = retired_.front().first + kRetiredFor;
      if (failing_ && (!until || retryAt_ < *until)) until = retryAt_;
      if (!until) {
        changed_.wait(lock, due);
      } else if (!changed_.wait_until(lock, *until, due)) {
        if (!failing_ || hold_ || std::chrono::steady_clock::now() < retryAt_) continue;
        retry = true;
      }
      if (retryNow_) {
        retryNow_ = false;
        retry = failing_;
      }
      if (queue_.empty() && !retry) {
        // Stopping, and all is written.
        lock.unlock();
        LetGoOfRetired(true);
        return;
      }
      batches.assign(queue_.begin(), queue_.end());
      queue_.clear();
    }
    std::vector<Completion> done;
    // Change sets made on a view that held a failed one are dropped too;
    // generations only grow, so they come first.
    std::size_t live = 0;
    while (live < batches.size() && anyDead_ && batches[live]->generation() <= deadGeneration_) ++live;
    if (live > 0) {
      done.push_back({batches[live - 1]->number(), deadGeneration_, false, "an earlier write of it failed"});
    }
    batches.erase(batches.begin(), batches.begin() + static_cast<std::ptrdiff_t>(live));
    if (!batches.empty() || retry) {
      // A try of a failing file rewrites it as it stands: whatever failed
      // (space, a read-only or immutable file) fails the same way.
      std::string reason;
      const bool written = Write(batches, reason, batches.empty());
      if (!batches.empty() && written) {
        done.push_back({batches.back()->number(), 0, true, {}});
      } else if (!batches.empty()) {
        anyDead_ = true;
        deadGeneration_ = batches.back()->generation();
        done.push_back({batches.back()->number(), deadGeneration_, false, reason});
      }
      if (written && failing_) done.push_back({0, 0, true, {}, true});
      failing_ = !written;
      if (failing_) retryAt_ = std::chrono::steady_clock::now() + kRetryAfter;
    }
    {
      std::lock_guard lock(mutex_);
      for (Completion& c : done) completions_.push_back(std::move(c));
    }
    changed_.notify_all();
    Wake();
    // Once the owner is told: the next rewrite waits for the parse, not this
    // one's reply.
    Fold();
  }
}

bool ProfileStore::Write(const std::vector<std::shared_ptr<const Batch>>& batches, std::string& reason,
                         bool rewrite) {
  // The version the rewrite builds on: the one it wrote last, or the one
  // another program left (as this process's readers have it, if they do).
  profile_internal::FileVersion base;
  bool own = false;
  FileStamp origin;  // none when there is no file yet
  FileStamp atName;  // the version the rewrite replaces; none when there is no file
  std::uint64_t serial = 0;
  profile_internal::FileVersion made;
  file_internal::EditHooks hooks;
  hooks.known = [&](const FileStamp& now, std::string& text) {
    atName = now;
    if (haveWritten_ && now == writtenStamp_) {
      own = true;
      base = writtenVersion_;
      text = std::move(writtenText_);
      haveWritten_ = false;
      return true;
    }
    base = profile_internal::KeptVersion(file_, now);
    if (!base.image) {
      // Nobody here parsed that version: its stamp is the new origin, one
      // of its own when it cannot be told from a later version's.
      origin = now;
      if (!file_internal::StampSettled(now)) serial = profile_internal::UniqueOriginSerial();
    }
    return false;
  };
  hooks.beforeRename = [&](const std::string& text, const FileStamp& stamp) {
    if (base.image) {
      // The base's parse with these change sets on top reads as the text.
      auto list = std::make_shared<Overlay>();
      if (base.batches) *list = *base.batches;
      list->insert(list->end(), batches.begin(), batches.end());
      made = {base.image, std::move(list)};
    } else {
      made = {std::make_shared<const ProfileImage>(text, origin, serial), nullptr};
    }
    Retire(profile_internal::PublishVersion(file_, stamp, made, atName));
    writtenStamp_ = stamp;
  };
  hooks.replaced = [&](std::string&& text) {
    // Nobody finds the old version at the name any more.
    Retire(profile_internal::RetireVersion(file_, atName, writtenStamp_));
    writtenText_ = std::move(text);
    writtenVersion_ = std::move(made);
    haveWritten_ = true;
  };
  std::optional<std::string> unchanged;
  errno = 0;
  const bool ok = file_internal::EditFileLocked(
      file_,
      [&](std::string& text, bool existed) {
        ProfileEditor editor(text);
        for (const auto& batch : batches) profile_internal::ApplyToEditor(editor, batch->changes());
        if (editor.changed()) {
          text = editor.Text();
          return Edit::kReplace;
        }
        // A file that is gone is not made anew, empty, by a try.
        if (rewrite && existed) return Edit::kReplace;
        if (own) unchanged = std::move(text);
        return Edit::kKeep;
      },
      file_internal::KeepMode::kOwnerOnly, hooks);
  if (unchanged) {
    // The file is as it was: so is what the writer knows of it.
    writtenText_ = std::move(*unchanged);
    haveWritten_ = true;
  }
  if (!ok) {
    // The text it took over is gone with the failed edit: the next
    // rewrite reads the file.
    haveWritten_ = false;
    reason = errno != 0 ? std::strerror(errno) : "the file could not be rewritten";
    return false;
  }
  return true;
}

void ProfileStore::Fold() {
  if (!haveWritten_ || !writtenVersion_.batches || writtenVersion_.batches->size() < kFoldAfter) return;
  const ProfileImage& base = *writtenVersion_.image;
  profile_internal::FileVersion folded{
      std::make_shared<const ProfileImage>(writtenText_, base.origin(), base.originSerial()), nullptr};
  Retire({std::exchange(writtenVersion_, folded)});
  // Equal to the version published for the stamp; readers that hold that
  // one keep it.
  Retire(profile_internal::RefreshVersion(file_, writtenStamp_, std::move(folded)));
}

void ProfileStore::Retire(std::vector<profile_internal::FileVersion> versions) {
  const auto now = std::chrono::steady_clock::now();
  for (profile_internal::FileVersion& version : versions) retired_.emplace_back(now, std::move(version));
}

void ProfileStore::LetGoOfRetired(bool all) {
  const auto now = std::chrono::steady_clock::now();
  while (!retired_.empty() && (all || now - retired_.front().first >= kRetiredFor)) retired_.pop_front();
}

}  // namespace plat
