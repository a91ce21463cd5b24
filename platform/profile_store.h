// ProfileStore: a profile file that its owner changes at the speed of
// memory while a writer thread of the store's own puts the changes on disk.
//
// A settings file of 100,000 accounts takes a second to rewrite, and every
// change rewrites it whole: done by the thread that serves the clients, each
// change would stop them all for that second. Here the owner's changes take
// effect at once for the owner's reads (Current: the file's current
// version with the changes not yet in it on top) and are queued; the writer
// takes every change set queued so far, makes them in one rewrite and
// queues the next rewrite for what came meanwhile.
//
// Each rewrite is what WritePrivateProfileChanges does with the same
// changes: under the writers' flock, on the text the file holds at that
// moment (what another program wrote meanwhile stays; a file nobody else
// touched since the last rewrite is not read again), replaced atomically,
// owner-only. Before the rename the writer hands the new version to every
// reader of this process: the last version it parsed with the change sets
// made since on top, so that nobody parses the file after an own write;
// every kFoldAfter change sets it parses its text anew, once the rewrite
// is told. Readers find the version at the name until the rename, and the
// writer frees the versions it replaced on its own thread.
//
// Completions come back on the owner's thread, through a descriptor the
// owner's event loop watches: WhenWritten's callbacks run once their change
// set is on disk (true) or failed (false). A failed rewrite drops its
// change sets and every change set queued before the owner hears of it,
// since the later ones were made on a view that held the failed ones:
// Current shows the file again, their callbacks get false, and the failure
// callback runs (the owner reloads what it built on the dropped view).
//
// From then on the store refuses every change at once (Submit answers
// nothing), as a database refuses writes while its disk fails: each change
// would fail again and cost the owner another reload. The writer rewrites
// the file as it stands every kRetryAfter; once that works, the store
// takes changes again and the recovery callback runs.
//
// Every callback runs from the owner's event loop, or at once in
// WhenWritten when its change set is settled and nothing else is due;
// never inside WaitWritten, which takes the completions but leaves their
// callbacks for the loop's next turn.
//
// The contract its owner builds on:
// - Nothing is told as written before it is on disk: WhenWritten's callback
//   gets true only once the rename that holds the change set is done.
// - A failed rewrite takes its changes back before anyone hears of it: the
//   failure callback runs (and the owner rebuilds what it made on the
//   dropped view) before any WhenWritten callback gets false. WaitWritten's
//   caller alone hears first: Current already shows the file, and the
//   owner rebuilds the rest at the loop's next turn.
// - No wait runs a callback: a waiting caller's stack holds nothing that
//   another caller's reply (or what it starts) could change under it.
// - Change sets submitted within one group (BeginGroup .. EndGroup) reach
//   the writer together, so one rewrite writes all of them or none: one
//   administration request is one group.
// - What a crash may still lose is what was submitted and not yet written,
//   and nobody was told of: a reply that tells of a change waits for it. The
//   owner's own bookkeeping that tells nobody (an account disabled after
//   failed logins, an address blocked in the last moments, the unused
//   quota reserve given back) is not waited for: losing it to a crash
//   leaves an account enabled or an address unblocked a little earlier
//   than planned, or counts a reserve as used, and waiting for it would
//   hold those sessions for a rewrite of the whole file.
//
//   ProfileStore store("/srv/velto/VeltoDaemon.ini");
//   std::optional<std::uint64_t> n = store.Submit({{"GLOBAL", "Key", "1"}});
//   store.Current();  // reads Key as 1 at once
//   store.WhenWritten(*n, [](bool written) { /* reply now */ });
//
// Made, used and destroyed on one thread (the owner), whose event loop
// runs the callbacks; the destructor waits until everything queued is
// written (or failed) and the writer has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/profile_image.h"

namespace plat {

class ProfileStore {
 public:
  using Done = std::function<void(bool written)>;
  // Change sets a version carries on top of its parse before the writer
  // parses the text anew.
  static constexpr std::size_t kFoldAfter = 32;

  explicit ProfileStore(std::string file);
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  const std::string& file() const { return file_; }

  // The file's current version with every change set not yet known to be in
  // it on top. One stat of the file; a parse only when another program
  // changed it.
  ProfileText Current() const;

  // Queues the changes as one change set and makes them visible to Current
  // at once. Its number, or nothing (and no change) when a name or value is
  // refused, as WritePrivateProfileChanges refuses them, or while the store
  // is not writable. An empty set queues nothing and answers the last
  // number given.
  [[nodiscard]] std::optional<std::uint64_t> Submit(std::vector<ProfileChange> changes);
  // False from the owner's hearing of a failed rewrite until the writer
  // has rewritten the file again: changes are refused meanwhile. False for
  // good when the owner's loop cannot watch the store's wake-up.
  bool writable() const { return writable_; }
  // The number of the last change set queued (0: none yet).
  std::uint64_t LastSubmitted() const { return lastNumber_; }

  // Change sets submitted from BeginGroup to the matching EndGroup are kept
  // from the writer until then and handed to it at once: they land in one
  // rewrite, all or none. Groups nest; the outermost EndGroup hands over.
  // WaitWritten within a group hands over what the group holds so far.
  void BeginGroup() { ++grouping_; }
  void EndGroup();

  // done(written) runs on the owner's thread once change set number and
  // every one before it are on disk or failed: at once when they are, else
  // from the owner's event loop.
  void WhenWritten(std::uint64_t number, Done done);
  // Runs on the owner's thread after a failed rewrite, once Current shows
  // the file without the dropped change sets, before any callback hears of
  // the failure; reason says what failed, dropped the changes taken back
  // (so that the owner rebuilds only what they touched). Once per failure:
  // the changes refused while the store is not writable call nothing.
  using FailureCallback = std::function<void(const std::string& reason, const std::vector<ProfileChange>& dropped)>;
  void OnFailure(FailureCallback failed) { onFailure_ = std::move(failed); }
  // Runs on the owner's thread once the store takes changes again.
  void OnRecovered(std::function<void()> recovered) { onRecovered_ = std::move(recovered); }

  // Waits on the owner's thread until everything queued is on disk or
  // failed. True when all of it was written. Runs no callback: those that
  // fall due meanwhile (other callers' replies, the failure callback) run
  // from the owner's loop afterwards, so the caller may hold what it holds
  // across the wait. For the rare caller that may not go on before (a
  // storage move, a stop).
  [[nodiscard]] bool WaitWritten();

  // How often the writer tries the file again while it cannot be written.
  static constexpr std::chrono::seconds kRetryAfter{5};

  // Test seams: the writer waits before each rewrite until let through;
  // the writer tries the file again now rather than after kRetryAfter.
  void HoldWritesForTest(bool hold);
  void RetryNowForTest();

 private:
  using Batch = profile_internal::ProfileBatch;
  using Overlay = std::vector<std::shared_ptr<const Batch>>;

  struct Completion {
    std::uint64_t number;      // the last change set of the rewrite
    std::uint64_t generation;  // of the failed change sets
    bool written;
    std::string reason;
    bool recovered = false;  // the file was rewritten after failed rewrites
  };

  void WriterLoop();
  // Writes the batches in one rewrite; false with reason when it failed.
  // rewrite: the file is replaced even when the batches change nothing.
  bool Write(const std::vector<std::shared_ptr<const Batch>>& batches, std::string& reason,
             bool rewrite = false);
  // Parses the text last written into the version of its stamp.
  void Fold();
  // Writer thread: keeps versions the writer replaced until the owner's
  // readers are done with them, then frees them (LetGoOfRetired).
  void Retire(std::vector<profile_internal::FileVersion> versions);
  // Frees the retired versions older than kRetiredFor, all when asked.
  void LetGoOfRetired(bool all);
  // Owner thread: takes the writer's completions and queues the callbacks
  // they make due; run: runs them too (the loop's turn), else the loop is
  // woken for them.
  void TakeCompletions(bool run);
  // Owner thread: runs the callbacks due so far, in order.
  void RunDue();
  // Whether a settled change set failed.
  bool Failed(std::uint64_t number) const;
  // Hands the change sets held back by a group to the writer.
  void HandOverGrouped();
  void Wake();

  // Constant after construction.
  std::string file_;
  int wakeFd_ = -1;
  bool watched_ = false;  // the owner's loop watches wakeFd_

  // Owner thread only.
  std::shared_ptr<const Overlay> overlay_;
  std::uint64_t lastNumber_ = 0;
  std::uint64_t settled_ = 0;  // every change set up to it is written or failed
  std::uint64_t generation_ = 0;
  std::uint64_t resets_ = 0;
  std::multimap<std::uint64_t, Done> waiting_;
  std::size_t grouping_ = 0;  // open groups
  std::vector<std::shared_ptr<const Batch>> grouped_;  // held back by them
  std::vector<std::pair<std::uint64_t, std::uint64_t>> failedRanges_;  // (after, up to] failed
  FailureCallback onFailure_;
  std::function<void()> onRecovered_;
  bool writable_ = true;
  std::deque<std::function<void()>> due_;  // callbacks for the loop to run

  // The change sets of the file's version with the owner's own on top, as
  // Current last made them (owner thread).
  mutable std::shared_ptr<const Overlay> readFrom_, readOwn_, readAll_;

  // Writer thread only.
  bool haveWritten_ = false;
  std::string writtenText_;                     // the text it last wrote
  file_internal::FileStamp writtenStamp_;       // and the version that made
  profile_internal::FileVersion writtenVersion_;  // as readers have it
  std::uint64_t deadGeneration_ = 0;  // change sets of it and before are dropped
  bool anyDead_ = false;
  bool failing_ = false;  // the last rewrite failed
  std::chrono::steady_clock::time_point retryAt_;  // the next try while failing
  // Versions the writer replaced. A reader on the owner's thread holds a
  // version only within one call, and may hold the last reference to one
  // the writer replaced meanwhile: freeing the parse of a large file there
  // would hold that thread for tens of milliseconds, so the writer keeps
  // them a while and frees them itself.
  static constexpr std::chrono::milliseconds kRetiredFor{1000};
  std::deque<std::pair<std::chrono::steady_clock::time_point, profile_internal::FileVersion>> retired_;

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;  // a batch queued, a completion, the stop, a hold lifted, a retry
  std::deque<std::shared_ptr<const Batch>> queue_;
  std::deque<Completion> completions_;
  bool stopping_ = false;
  bool hold_ = false;
  bool retryNow_ = false;

  std::thread writer_;  // last: started once everything above exists
};

}  // namespace plat
