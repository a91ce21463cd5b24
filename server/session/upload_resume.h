// The upload-resume set: which user, from which client address, uploaded
// which file while lacking the rights to append to it or overwrite it, so
// that this same uploader can continue the upload at its end with the
// write right alone. Records are honoured until an hourly purge finds them
// older than 12 hours. Only the uploader may resume: the key is the
// domain, the user and the exact client address, never a whole network.
// Clients fill the set, so it holds at most kMaxRecords; the oldest record
// makes room for a new one.
//
// A 4-second housekeeping callback purges the set and runs the pending
// server-stop checks that other parts plug in.
//
// Process-wide: made with the callback by the first session
// (StartUploadResumeSet), destroyed at server exit
// (ShutdownUploadResumeSet). Tests may make their own sets. Server thread
// only; no locks.
#pragma once

#include <cstddef>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/held_place.h"
#include "platform/win_files.h"

// The file an upload left at its path, as the host tells it: which file
// (its identity), its size and last-write time. Another file at the name
// since, or this one changed by anyone else, is not the upload's.
struct RUploadFile {
  plat::FileIdentity identity;
  std::int64_t size = 0;
  std::uint64_t lastWrite = 0;
  auto operator<=>(const RUploadFile&) const = default;
};

// The file at place, or the one file holds open; false when there is
// none (nothing, a folder) or it cannot be read.
bool UploadFileAt(const plat::HeldPlace& place, RUploadFile& file);
bool UploadFileOf(plat::FileHandle handle, RUploadFile& file);

struct RUploadKey {
  int domainId = 0;
  std::string user;     // compared without regard to letter case (A-Z)
  std::string address;  // the client's address, exactly
  std::string path;     // real path, byte by byte
  RUploadFile left;     // the file left there, exactly
};

class RUploadResumeSet {
 public:
  static constexpr std::size_t kMaxRecords = 10000;
  static constexpr std::int64_t kKeepSeconds = 43200;

  RUploadResumeSet() = default;
  RUploadResumeSet(const RUploadResumeSet&) = delete;
  RUploadResumeSet& operator=(const RUploadResumeSet&) = delete;

  // now: seconds on the loop clock. A key already present keeps its
  // record and time.
  void Insert(const RUploadKey& key, std::int64_t now);
  bool Contains(const RUploadKey& key) const;
  // Keeps only the records stored later than now - kKeepSeconds.
  void Purge(std::int64_t now);
  std::size_t size() const { return records_.size(); }

 private:
  struct Record {
    std::int64_t stored = 0;
    std::uint64_t sequence = 0;
  };
  using Key = std::tuple<int, std::string, std::string, std::string, RUploadFile>;
  static Key MakeKey(const RUploadKey& key);

  std::map<Key, Record> records_;
  std::map<std::uint64_t, std::map<Key, Record>::iterator> byAge_;  // by insertion
  std::uint64_t nextSequence_ = 0;
};

// Makes the process-wide set and registers TransferHousekeeping every
// 4000 ms; nothing when both exist.
void StartUploadResumeSet();
// Stops the callback and destroys the set.
void ShutdownUploadResumeSet();

// The end of an upload that kept its file while the user had neither the
// append nor the modify right on it. Nothing before StartUploadResumeSet.
void RememberUpload(const RUploadKey& key);
// STOR at the end of a file: true when this uploader left it there, and
// it is still as left (key.left: the file found at the path now).
bool CanResumeUpload(const RUploadKey& key);

// The pending server stops (when no transfers, when no users) live with the
// server commands; they plug their check in here. null removes it.
void SetPendingStopCheck(void (*check)());

// Every 4000 ms: the first call and then about every hour purges the set;
// every call runs the pending-stop check.
void TransferHousekeeping();

// The process-wide set, or null; for the tests and the administration view.
const RUploadResumeSet* UploadResumeSet();
