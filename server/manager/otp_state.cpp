/*
 * Carries a login through challenge and response, with the account's state passed in and returned
 * as text. OtpGiveChallenge locks the state for a session, first starting a new sequence if the
 * old one is used up or unreadable. OtpTakeResponse listens only to that session, and it unlocks
 * the state whether or not the response is right. Throughout a sequence the key is the value one
 * step after the password that the sequence number asks for, so the two must change together. Only
 * OtpAnsweredLocks remembers anything between calls.
 */
#include "server/manager/otp_state.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "server/manager/otp_dictionary.h"

namespace {

constexpr std::size_t kMaxKey = 16;
constexpr std::size_t kMaxSeed = 16;
constexpr char kPlaceholderKey[] = "0000000000000000";
constexpr int kSeedWordSteps = 10;
// Bounds the search for a seed that differs from the old one; a repeat after
// this many tries is astronomically unlikely, but the loop must end anyway.
constexpr int kSeedTries = 64;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next blank-separated field, or empty at the end of the text.
std::string_view NextField(std::string_view& text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  std::string_view field = text.substr(begin, end - begin);
  // The blank after the field stays in the text; the next call skips it.
  text.remove_prefix(end);
  return field;
}

template <typename T>
bool ParseDecimal(std::string_view field, T& out) {
  // from_chars stops at the first character that does not fit and reports overflow, so the whole
  // field must be consumed: "12x" is refused. It accepts a minus sign for signed types, hence the
  // separate test for one.
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
  return !field.empty() && error == std::errc() && end == field.data() + field.size() &&
         field[0] != '-';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// "%s%03d" with a four-letter dictionary word and a number below 1000.
std::string MakeSeed(std::uint32_t wordPick, std::uint32_t numberPick) {
  // The remainder spreads the pick over the 2048 - 571 = 1477 four-letter words; a pick of 1477 is
  // back at entry 571.
  std::string_view word = OtpWord(kOtpFirstLongWord +
                                  static_cast<int>(wordPick % (kOtpWordCount - kOtpFirstLongWord)));
  char number[8];
  // Zero padding keeps the seed at seven characters: 7 becomes "007".
  std::snprintf(number, sizeof number, "%03u", numberPick % 1000);
  std::string seed;
  for (char c : word) seed += Lower(c);
  return seed + number;
}

}  // namespace

std::optional<OtpState> ParseOtpState(std::string_view text) {
  OtpState state;
  // The declarations are initialised from left to right, each taking the next field off the text,
  // so their order is the order of the format.
  std::string_view lockTime = NextField(text), lockOwner = NextField(text), key = NextField(text),
                   sequence = NextField(text), seed = NextField(text);
  if (!ParseDecimal(lockTime, state.lockTime) || !ParseDecimal(lockOwner, state.lockOwner) ||
      key.empty() || key.size() > kMaxKey || !ParseDecimal(sequence, state.sequence) ||
      seed.empty() || seed.size() > kMaxSeed) {
    return std::nullopt;
  }
  state.key = key;
  state.seed = seed;
  return state;
}

// The result can be parsed again as long as key and seed are neither empty nor hold blanks, since
// blanks alone separate the fields.
std::string FormatOtpState(const OtpState& state) {
  return std::to_string(state.lockTime) + ' ' + std::to_string(state.lockOwner) + ' ' +
         state.key + ' ' + std::to_string(state.sequence) + ' ' + state.seed;
}

std::string FormatOtpChallenge(OtpHash hash, std::uint32_t sequence, std::string_view seed) {
  return "331 Response to otp-md" + std::to_string(static_cast<int>(hash)) + ' ' +
         std::to_string(sequence) + ' ' + std::string(seed) + " required for skey.";
}

std::string OtpNewSeed(std::string_view oldSeed, std::int64_t now) {
  OtpValue value;
  // Dropping the high bits is harmless, as the time serves just as a starting value for the digest
  // steps.
  auto time32 = static_cast<std::uint32_t>(now);
  StoreLe32(value.data(), time32);
  StoreLe32(value.data() + 4, time32);
  std::uint32_t wordPick = 0, numberPick = 0;
  for (int attempt = 0; attempt < kSeedTries; ++attempt) {
    // A further try goes on from the value of the last one, so it arrives at new picks although
    // `now` is the same.
    for (int i = 0; i < kSeedWordSteps; ++i) OtpStep(value, OtpHash::kMd5);
    wordPick = LoadLe32(value.data());
    numberPick = LoadLe32(value.data() + 4);
    std::string seed = MakeSeed(wordPick, numberPick);
    if (!EqualIgnoringCase(seed, oldSeed)) return seed;
  }
  // MakeSeed takes the remainder again, so 41 turns into "042" and 999 wraps to "000".
  return MakeSeed(wordPick, numberPick % 1000 + 1);  // differs in its number
}

OtpState OtpNewSequence(OtpHash hash, std::string_view passPhrase, std::uint32_t oldSequence,
                        std::string_view oldSeed, std::int64_t now) {
  OtpState state;
  if (passPhrase.empty()) {
    // Sequence 0 makes OtpTakeResponse refuse every response. It is also below 2, so the next
    // challenge tries for a real sequence again, which succeeds once there is a pass phrase.
    state.key = kPlaceholderKey;
    state.sequence = 0;
    state.seed = kOtpInvalidSeed;
    return state;
  }
  // Only a sequence that ran out normally hands on its seed to be avoided.
  state.seed = OtpNewSeed(oldSequence == 1 ? oldSeed : std::string_view(), now);
  // The seed is ours (seven letters and digits), so the key is always made.
  state.key = OtpComputeKey(hash, passPhrase, state.seed, kOtpSequenceSteps).value_or(kPlaceholderKey);
  // The stored key is that of step 1000, so the first password asked for is that of step 999, one
  // digest before it.
  state.sequence = kOtpSequenceSteps - 1;
  return state;
}

OtpChallenge OtpGiveChallenge(std::string_view stateText, OtpHash hash,
                              std::string_view passPhrase, std::uint32_t session,
                              std::int64_t now) {
  std::optional<OtpState> read = ParseOtpState(stateText);
  OtpState state;
  // A sequence that starts at 999 serves the numbers 999 down to 2, which is 998 accepted logins.
  // The new state is unlocked, so a lock in the old one is not carried over.
  if (!read || read->sequence < 2) {
    state = OtpNewSequence(hash, passPhrase, read ? read->sequence : 0,
                           read ? std::string_view(read->seed) : std::string_view(), now);
  } else {
    state = *read;
  }

  OtpChallenge challenge;
  // A lock taken at 1000 still holds against other sessions at 1119 and is free at 1120. The owner
  // may ask again at any time, which renews the lock.
  if (state.lockTime != 0 && state.lockOwner != session &&
      state.lockTime > now - kOtpLockSeconds) {
    // newState stays empty here, so the holder's lock is not overwritten.
    challenge.locked = true;
    challenge.replyId = kOtpLockedReplyId;
    challenge.reply = kOtpLockedReply;
    return challenge;
  }
  state.lockTime = now;
  state.lockOwner = session;
  challenge.newState = FormatOtpState(state);
  // The sequence is not lowered by asking, so repeated challenges name the same number until a
  // response is accepted.
  challenge.reply = FormatOtpChallenge(hash, state.sequence, state.seed);
  return challenge;
}

OtpAnswer OtpTakeResponse(std::string_view stateText, OtpHash hash, std::string_view response,
                          std::uint32_t session) {
  OtpAnswer answer;
  std::optional<OtpState> state = ParseOtpState(stateText);
  // Lock owner 0 means nobody asked for a challenge.
  if (response.empty() || !state || state->lockOwner == 0 || state->lockOwner != session) {
    // Returns without a new state, so a session that does not hold the lock cannot clear it for
    // the one that does.
    return answer;
  }
  // Sequence 0 is the placeholder of an account without a pass phrase (and
  // must not wrap below zero).
  if (state->sequence > 0 && OtpCheckResponse(hash, response, state->key)) {
    answer.granted = true;
    // OtpCheckResponse has already put the response into the key. After 999 is accepted, the key
    // is that of step 999 and the next challenge names 998.
    --state->sequence;
  }
  // A wrong response gives up the lock as well, so each challenge allows one try.
  state->lockTime = 0;
  state->lockOwner = 0;
  answer.newState = FormatOtpState(*state);
  return answer;
}

void OtpAnsweredLocks::Answered(const std::string& account, std::string_view lockedState) {
  std::deque<std::string>& kept = answered_[account];
  kept.emplace_back(lockedState);
  // The fifth state pushes out the oldest.
  if (kept.size() > kKept) kept.pop_front();
}

// Compares whole texts, so `lockedState` must have been handed to Answered exactly as stored. A
// lock taken by another session or at another second gives a different text and stays in force.
std::string OtpAnsweredLocks::Free(const std::string& account, std::string_view stateText) const {
  const auto found = answered_.find(account);
  if (found == answered_.end() ||
      std::find(found->second.begin(), found->second.end(), stateText) == found->second.end()) {
    return std::string(stateText);
  }
  std::optional<OtpState> state = ParseOtpState(stateText);
  if (!state) return std::string(stateText);
  // Just the lock goes; key and sequence stay, so the same password is still due.
  state->lockTime = 0;
  state->lockOwner = 0;
  return FormatOtpState(*state);
}
