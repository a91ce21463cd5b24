/*
 * Takes the one-time-password state through whole logins in its text form, a line of lock time,
 * lock owner, key, sequence and seed. Each call reads that line and may hand back a new one;
 * Account keeps it, so a challenge locks the state and the response after it meets that lock. The
 * login tests depend on this order: Challenge, then Password, then Respond. Times are passed in as
 * numbers, so no result hangs on the clock.
 */
#include "server/manager/otp_state.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

constexpr std::int64_t kNow = 1700000000;
constexpr char kPhrase[] = "a long pass phrase";

TEST(OtpState, ParseAndFormat) {
  // Five fields parted by blanks or tabs are needed, and text after the fifth is ignored. An owner
  // of 4294967295 is the largest that fits 32 bits; one more is refused. A key may be shorter than
  // 16 characters, as KEY shows, but not longer.
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {"0 0 D1854218EBBB0B51 999 abed042", true},
      {"1700000000 4294967295 D1854218EBBB0B51 2 alpha1 extra fields", true},
      {"  0\t0  KEY 5 s\r\n", true},
      {"0 0 D1854218EBBB0B51 999", false},          // four fields
      {"", false},
      {"x 0 D1854218EBBB0B51 999 abed042", false},
      {"-1 0 D1854218EBBB0B51 999 abed042", false},
      {"0 4294967296 D1854218EBBB0B51 999 abed042", false},  // owner beyond 32 bits
      {"0 0 D1854218EBBB0B51 -1 abed042", false},
      {"0 0 D1854218EBBB0B51A 999 abed042", false},          // key of 17 characters
      {"0 0 D1854218EBBB0B51 999 abcdefghijklmnopq", false}, // seed of 17 characters
  };
  for (const auto& c : cases) {
    auto state = ParseOtpState(c.text);
    ASSERT_EQ(state.has_value(), c.readable) << '"' << c.text << '"';
    if (state) {
      // The input may carry extra fields or odd spacing, so the round trip compares formatted text
      // with formatted text, not with the input.
      auto again = ParseOtpState(FormatOtpState(*state));
      ASSERT_TRUE(again) << c.text;
      EXPECT_EQ(FormatOtpState(*again), FormatOtpState(*state)) << c.text;
    }
  }
  auto state = ParseOtpState("1700000000 7 D1854218EBBB0B51 998 abed042");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->lockTime, 1700000000);
  EXPECT_EQ(state->lockOwner, 7u);
  EXPECT_EQ(state->key, "D1854218EBBB0B51");
  EXPECT_EQ(state->sequence, 998u);
  EXPECT_EQ(state->seed, "abed042");
  EXPECT_EQ(FormatOtpState(*state), "1700000000 7 D1854218EBBB0B51 998 abed042");
}

// Accepts four lower-case letters followed by three digits, such as abed042. The size check comes
// first because the loops index up to position 6.
bool IsServerSeed(const std::string& seed) {
  if (seed.size() != 7) return false;
  for (int i = 0; i < 4; ++i) {
    // The cast matters: a negative char passed to islower or isdigit is undefined behaviour.
    if (!std::islower(static_cast<unsigned char>(seed[i]))) return false;
  }
  for (int i = 4; i < 7; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(seed[i]))) return false;
  }
  return true;
}

TEST(OtpState, NewSeedsAreWordAndNumberAndAvoidTheOldOne) {
  // Covers time zero, two neighbouring seconds and a time beyond 32 bits.
  for (std::int64_t now : {std::int64_t{0}, kNow, kNow + 1, std::int64_t{1} << 40}) {
    std::string seed = OtpNewSeed("", now);
    EXPECT_TRUE(IsServerSeed(seed)) << seed;
    EXPECT_EQ(OtpNewSeed("", now), seed);  // depends on the time only
    // At the same time the same seed would come out again, so a different result can only come
    // from the old seed passed in. Giving it in capitals shows that the comparison ignores case.
    std::string upper = seed;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string other = OtpNewSeed(upper, now);
    EXPECT_TRUE(IsServerSeed(other)) << other;
    EXPECT_NE(other, seed);
  }
}

// One account's state as the security layer would keep it between requests.
struct Account {
  OtpHash hash = OtpHash::kMd5;
  std::string phrase = kPhrase;
  std::string state;

  OtpChallenge Challenge(std::uint32_t session, std::int64_t now) {
    OtpChallenge c = OtpGiveChallenge(state, hash, phrase, session, now);
    // A refusal because of another session's lock brings no new state, so the stored line then
    // stays as it was.
    if (c.newState) state = *c.newState;
    return c;
  }
  OtpAnswer Respond(std::uint32_t session, std::string_view response) {
    OtpAnswer a = OtpTakeResponse(state, hash, response, session);
    if (a.newState) state = *a.newState;
    return a;
  }
  // value() throws on an unreadable line, so an account that starts empty needs a Challenge before
  // this is called.
  OtpState Current() const { return ParseOtpState(state).value(); }
  // The right response for the current challenge.
  std::string Password() const {
    // The sequence is the step to be answered, while the key belongs to the step above it. Take
    // the password before Respond: after a granted login the same call yields the next password
    // down.
    OtpState s = Current();
    return OtpComputeKey(hash, phrase, s.seed, s.sequence).value();
  }
};

TEST(OtpState, LoginsWalkDownTheSequence) {
  for (OtpHash hash : {OtpHash::kMd4, OtpHash::kMd5}) {
    Account account;
    account.hash = hash;
    OtpChallenge first = account.Challenge(1, kNow);
    ASSERT_FALSE(first.locked);
    OtpState state = account.Current();
    EXPECT_TRUE(IsServerSeed(state.seed)) << state.seed;
    // A new sequence stores the key of step 1000 and asks for step 999, so one more hash of the
    // right answer gives the stored key.
    EXPECT_EQ(state.sequence, 999u);
    EXPECT_EQ(state.lockOwner, 1u);
    EXPECT_EQ(state.lockTime, kNow);
    EXPECT_EQ(state.key, OtpComputeKey(hash, kPhrase, state.seed, 1000));
    EXPECT_EQ(first.reply, FormatOtpChallenge(hash, 999, state.seed));
    EXPECT_EQ(first.reply, std::string("331 Response to otp-md") +
                               (hash == OtpHash::kMd4 ? "4" : "5") + " 999 " + state.seed +
                               " required for skey.");

    // USER again from the same session: same challenge, lock renewed.
    EXPECT_EQ(account.Challenge(1, kNow + 30).reply, first.reply);
    EXPECT_EQ(account.Current().lockTime, kNow + 30);

    std::string password = account.Password();
    OtpAnswer answer = account.Respond(1, password);
    EXPECT_TRUE(answer.granted);
    state = account.Current();
    // The accepted password becomes the stored key and the sequence drops from 999 to 998. Owner 0
    // with time 0 means that nobody holds the lock.
    EXPECT_EQ(state.key, password);
    EXPECT_EQ(state.sequence, 998u);
    EXPECT_EQ(state.lockOwner, 0u);
    EXPECT_EQ(state.lockTime, 0);

    // The accepted password does not pass again, even after a new challenge.
    account.Challenge(1, kNow + 40);
    // The old password is step 999 and hashes to step 1000, but the stored key is now step 999
    // itself. The failed try uses up no step.
    EXPECT_FALSE(account.Respond(1, password).granted);
    EXPECT_EQ(account.Current().sequence, 998u);
  }
}

TEST(OtpState, WrongResponseUnlocksAndKeepsTheSequence) {
  Account account;
  account.Challenge(1, kNow);
  OtpState before = account.Current();
  OtpAnswer answer = account.Respond(1, "0123456789ABCDEF");
  EXPECT_FALSE(answer.granted);
  // A wrong answer is refused but still brings a new state, because it gives up the lock.
  ASSERT_TRUE(answer.newState);
  OtpState after = account.Current();
  EXPECT_EQ(after.sequence, before.sequence);
  EXPECT_EQ(after.key, before.key);
  EXPECT_EQ(after.lockOwner, 0u);
  // Unlocked: another session gets a challenge at once.
  EXPECT_FALSE(account.Challenge(2, kNow + 1).locked);
}

TEST(OtpState, ResponsesFromSessionsWithoutTheLockChangeNothing) {
  Account account;
  account.Challenge(1, kNow);
  // The cases run against this copy through OtpTakeResponse directly, so none of them changes the
  // state that the next one sees.
  std::string locked = account.state;
  std::string password = account.Password();
  struct Case {
    std::uint32_t session;
    // The first two send the right password from a session that does not hold the lock. The last
    // is an empty response from the holder, which, unlike a wrong one, leaves the lock standing.
    std::string response;
  } cases[] = {{2, password}, {0, password}, {1, ""}};
  for (const auto& c : cases) {
    OtpAnswer answer = OtpTakeResponse(locked, OtpHash::kMd5, c.response, c.session);
    EXPECT_FALSE(answer.granted) << c.session << " " << c.response;
    EXPECT_FALSE(answer.newState) << c.session << " " << c.response;
  }
  // A state nobody locked is answered by no session, not even session 0.
  account.Respond(1, "wrong");
  // The wrong answer above set the owner to 0, so session 0 now equals the owner field and must
  // still be refused.
  EXPECT_FALSE(OtpTakeResponse(account.state, OtpHash::kMd5, password, 0).granted);
  EXPECT_FALSE(OtpTakeResponse("0 0 KEY 5 seed", OtpHash::kMd5, "x", 0).newState);
  EXPECT_FALSE(OtpTakeResponse("garbage", OtpHash::kMd5, "x", 1).newState);
}

TEST(OtpState, OtherSessionsWaitTwoMinutes) {
  Account account;
  account.Challenge(1, kNow);
  std::string held = account.state;
  // One second before the limit the lock still holds; at exactly kOtpLockSeconds it is free for
  // others.
  OtpChallenge second = account.Challenge(2, kNow + kOtpLockSeconds - 1);
  EXPECT_TRUE(second.locked);
  EXPECT_EQ(second.replyId, kOtpLockedReplyId);
  EXPECT_EQ(second.reply, "431 Account temporarily locked for other user, please try later.");
  EXPECT_FALSE(second.newState);
  // A refused session must not renew the lock, or repeated tries would keep it alive.
  EXPECT_EQ(account.state, held);

  OtpChallenge later = account.Challenge(2, kNow + kOtpLockSeconds);
  EXPECT_FALSE(later.locked);
  EXPECT_EQ(account.Current().lockOwner, 2u);
  // The first session lost its challenge.
  EXPECT_FALSE(account.Respond(1, account.Password()).granted);
}

TEST(OtpState, ExhaustedSequenceStartsANewOne) {
  Account account;
  // Built by hand with the key of step 3 and sequence 2, the same distance of one step as in a
  // fresh state.
  account.state = "0 0 " + OtpComputeKey(OtpHash::kMd5, kPhrase, "abed042", 3).value() + " 2 abed042";
  EXPECT_EQ(account.Challenge(1, kNow).reply, "331 Response to otp-md5 2 abed042 required for skey.");
  ASSERT_TRUE(account.Respond(1, account.Password()).granted);
  EXPECT_EQ(account.Current().sequence, 1u);

  // With the sequence at 1 the challenge does not ask for step 1 but starts again at 999. The seed
  // has to change with it, or the new sequence would repeat passwords already used.
  account.Challenge(1, kNow + 5);
  OtpState fresh = account.Current();
  EXPECT_EQ(fresh.sequence, 999u);
  EXPECT_NE(fresh.seed, "abed042");
  EXPECT_TRUE(account.Respond(1, account.Password()).granted);
}

TEST(OtpState, UnreadableStatesStartANewSequence) {
  // The first three cannot be parsed. The last has all five fields, but its sequence of 0 leaves
  // no step to ask for.
  for (const char* text : {"", "0 0 KEY", "junk junk junk junk junk", "0 0 KEY 0 seed"}) {
    Account account;
    account.state = text;
    EXPECT_FALSE(account.Challenge(3, kNow).locked) << text;
    EXPECT_EQ(account.Current().sequence, 999u) << text;
    EXPECT_TRUE(account.Respond(3, account.Password()).granted) << text;
  }
}

TEST(OtpState, AccountWithoutPassPhraseNeverLogsIn) {
  Account account;
  account.phrase = "";
  // The second round starts from the state that the first one left behind, which must not open the
  // account either.
  for (int round = 0; round < 2; ++round) {
    OtpChallenge challenge = account.Challenge(1, kNow + round);
    EXPECT_EQ(challenge.reply, "331 Response to otp-md5 0 InvalidPassword required for skey.");
    OtpState state = account.Current();
    // Tries a hex form, a valid six-word form and the state's own stored key. `state` is a copy,
    // so the pointer from c_str() stays valid throughout the loop.
    for (const char* response : {"0000000000000000", "INCH SEA ANNE LONG AHEM TOUR", state.key.c_str()}) {
      // Going past Respond keeps the lock in place, so each response is judged as coming from the
      // lock's holder.
      std::string saved = account.state;
      EXPECT_FALSE(OtpTakeResponse(saved, OtpHash::kMd5, response, 1).granted) << response;
    }
    EXPECT_FALSE(account.Respond(1, "0000000000000000").granted);
    EXPECT_EQ(account.Current().sequence, 0u);
  }
}

}  // namespace
