/*
 * Remembers uploads for a limited time so that a later command can ask whether one may be resumed,
 * and reads the identity, size and write time of an upload's file. One process-wide set sits
 * behind the free functions; before it is started or after it is shut down, remembering does
 * nothing and the check answers false. The set keeps each record under its key and a second index
 * of iterators by sequence, and both must change together. A repeating timer drives the purge.
 */
#include "server/session/upload_resume.h"

#include <memory>

#include "common/net/timer.h"
#include "platform/timer.h"
#include "server/runtime/text_utils.h"

namespace {

constexpr std::int32_t kHousekeepingMs = 4000;
constexpr int kPurgeEverySeconds = 3600;

std::unique_ptr<RUploadResumeSet> resumeSet;
void (*pendingStopCheck)() = nullptr;
int purgeCountdown = 0;  // seconds; the first call purges

std::int64_t NowSeconds() { return plat::NowMs() / 1000; }

}  // namespace

namespace {

bool Fill(const plat::FileIdentity& identity, const plat::WIN32_FILE_ATTRIBUTE_DATA& data, RUploadFile& file) {
  if (identity.folder) return false;
  file = RUploadFile{identity, plat::FileSizeOf(data), plat::FileTimeValue(data.ftLastWriteTime)};
  return true;
}

}  // namespace

bool UploadFileAt(const plat::HeldPlace& place, RUploadFile& file) {
  plat::FileIdentity identity;
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  return plat::GetFileIdentity(place, &identity, &data) && Fill(identity, data, file);
}

bool UploadFileOf(plat::FileHandle handle, RUploadFile& file) {
  plat::FileIdentity identity;
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  return plat::GetFileIdentity(handle, &identity) && plat::GetFileInformationByHandle(handle, &data) &&
         Fill(identity, data, file);
}

// The user name is lowercased, so "Bob" and "bob" share a record; the other fields are compared as
// given.
RUploadResumeSet::Key RUploadResumeSet::MakeKey(const RUploadKey& key) {
  std::string user = key.user;
  StrToLower(user);
  return Key{key.domainId, std::move(user), key.address, key.path, key.left};
}

void RUploadResumeSet::Insert(const RUploadKey& key, std::int64_t now) {
  Key made = MakeKey(key);
  // A repeated key keeps its first time and sequence, so remembering it again does not prolong it.
  if (records_.count(made) != 0) return;
  if (records_.size() >= kMaxRecords && !byAge_.empty()) {
    // The record goes first, while the index entry still holds the iterator to it.
    records_.erase(byAge_.begin()->second);
    byAge_.erase(byAge_.begin());
  }
  const std::uint64_t sequence = nextSequence_++;
  const auto inserted = records_.emplace(std::move(made), Record{now, sequence}).first;
  byAge_.emplace(sequence, inserted);
}

bool RUploadResumeSet::Contains(const RUploadKey& key) const { return records_.count(MakeKey(key)) != 0; }

void RUploadResumeSet::Purge(std::int64_t now) {
  for (auto entry = byAge_.begin(); entry != byAge_.end();) {
    // A record exactly kKeepSeconds old goes too. The walk passes over younger records instead of
    // stopping there, so it does not rely on the clock never stepping back.
    if (entry->second->second.stored > now - kKeepSeconds) {
      ++entry;
      continue;
    }
    records_.erase(entry->second);
    entry = byAge_.erase(entry);
  }
}

void StartUploadResumeSet() {
  if (resumeSet) return;
  resumeSet = std::make_unique<RUploadResumeSet>();
  purgeCountdown = 0;
  RTimer::StartCallback(TransferHousekeeping, kHousekeepingMs);
}

void ShutdownUploadResumeSet() {
  if (!resumeSet) return;
  // This also ends the timer's calls to pendingStopCheck.
  RTimer::StopCallback(TransferHousekeeping);
  resumeSet.reset();
}

void RememberUpload(const RUploadKey& key) {
  if (resumeSet) resumeSet->Insert(key, NowSeconds());
}

bool CanResumeUpload(const RUploadKey& key) { return resumeSet && resumeSet->Contains(key); }

void SetPendingStopCheck(void (*check)()) { pendingStopCheck = check; }

void TransferHousekeeping() {
  // Each call counts 4 seconds. From 0 the first call reaches -4 and purges; after that, 3600
  // takes 900 calls to run down.
  purgeCountdown -= kHousekeepingMs / 1000;
  if (purgeCountdown <= 0 && resumeSet) {
    resumeSet->Purge(NowSeconds());
    purgeCountdown = kPurgeEverySeconds;
  }
  if (pendingStopCheck != nullptr) pendingStopCheck();
}

// Null while no set is started; the pointer must not be kept past ShutdownUploadResumeSet.
const RUploadResumeSet* UploadResumeSet() { return resumeSet.get(); }
