// The one-time-password state of an account and the steps of a login with it.
//
// The state text (the account's SKEYValues) holds five fields separated by
// blanks: lock time, lock owner (session number), key (16 hexadecimal
// digits, the last accepted one-time password), sequence number and seed.
// These functions only compute: the security layer reads the account and
// its clear pass phrase, calls them, puts the new state text into its cached
// record and stores it. Pure functions; called on the server thread.
//
//   auto challenge = OtpGiveChallenge(state, OtpHash::kMd5, passPhrase, session, now);
//   if (challenge.newState) { cache and store *challenge.newState; }
//   reply with challenge.reply;
//   ...
//   auto answer = OtpTakeResponse(state, OtpHash::kMd5, response, session);
//   if (answer.newState) { cache and store *answer.newState; }
//   login succeeds when answer.granted
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/manager/otp.h"

struct OtpState {
  std::int64_t lockTime = 0;     // seconds since 1970 of the last challenge; 0 = not locked
  std::uint32_t lockOwner = 0;   // session number holding the challenge; 0 = none
  std::string key;               // at most 16 characters
  std::uint32_t sequence = 0;    // the number the next challenge names
  std::string seed;              // 1 to 16 characters, no blanks
};

// Reply texts and their numbers among the server's reply texts.
constexpr int kOtpChallengeReplyId = 1172;
constexpr int kOtpLockedReplyId = 1173;
constexpr char kOtpLockedReply[] = "431 Account temporarily locked for other user, please try later.";

// A challenge stays with its session this long against other sessions.
constexpr std::int64_t kOtpLockSeconds = 120;
// A new sequence keeps the key of this step and first names the one below.
constexpr std::uint32_t kOtpSequenceSteps = 1000;
// The seed of the state of an account without a pass phrase.
constexpr char kOtpInvalidSeed[] = "InvalidPassword";

// Empty when the text does not hold the five fields in their forms (a key
// longer than 16 or a seed longer than 16 characters included). Fields after
// the fifth are ignored.
std::optional<OtpState> ParseOtpState(std::string_view text);
std::string FormatOtpState(const OtpState& state);

// "331 Response to otp-md5 999 abed042 required for skey."
std::string FormatOtpChallenge(OtpHash hash, std::uint32_t sequence, std::string_view seed);

// A new seed: a lower-case four-letter dictionary word and three digits,
// derived from `now` and never equal to `oldSeed` (without regard to case).
std::string OtpNewSeed(std::string_view oldSeed, std::int64_t now);

// The state of a new sequence: unlocked, sequence 999, the key of step 1000
// under a new seed. The old seed is only avoided when the old sequence ran
// out normally (old sequence 1). An empty pass phrase gives the placeholder
// state (sequence 0, seed "InvalidPassword"), which no response passes.
OtpState OtpNewSequence(OtpHash hash, std::string_view passPhrase, std::uint32_t oldSequence,
                        std::string_view oldSeed, std::int64_t now);

struct OtpChallenge {
  bool locked = false;                  // another session holds the challenge
  int replyId = kOtpChallengeReplyId;   // kOtpLockedReplyId when locked
  std::string reply;                    // the reply text to send
  std::optional<std::string> newState;  // to cache and store; empty: unchanged
};

// The challenge after USER. Starts a new sequence when the state cannot be
// read or its sequence is below 2, then locks the state for `session` unless
// another session took it less than 120 seconds ago.
OtpChallenge OtpGiveChallenge(std::string_view stateText, OtpHash hash,
                              std::string_view passPhrase, std::uint32_t session,
                              std::int64_t now);

struct OtpAnswer {
  bool granted = false;
  std::optional<std::string> newState;  // to cache and store; empty: unchanged
};

// The check of a response (PASS). Refused without a change when the response
// is empty, the state cannot be read, or `session` does not hold the lock.
// Otherwise the state is unlocked whatever the outcome; an accepted response
// becomes the key and lowers the sequence by one.
OtpAnswer OtpTakeResponse(std::string_view stateText, OtpHash hash, std::string_view response,
                          std::uint32_t session);

// The locked states of the last challenges answered per account. A
// response is refused when the store cannot take its new state, at once or
// when the write fails later and the file is read again: the cache or the
// file then still holds the answered challenge's lock, which must turn
// nobody away. Server thread.
class OtpAnsweredLocks {
 public:
  // account: any key naming the account; lockedState: the state text the
  // response answered.
  void Answered(const std::string& account, std::string_view lockedState);
  // stateText with its lock cleared when it is a state answered lately for
  // the account; otherwise as given.
  std::string Free(const std::string& account, std::string_view stateText) const;

 private:
  // A store that refuses writes may hold an older answered lock than the
  // cache: a few are kept, the oldest goes first.
  static constexpr std::size_t kKept = 4;
  std::unordered_map<std::string, std::deque<std::string>> answered_;
};
