#include <gtest/gtest.h>

#include <string>

#include "server/manager/otp.h"
#include "server/manager/otp_state.h"
#include "server/manager/password_digest.h"
#include "server/manager/ftps_security_test_fixture.h"
#include "server/runtime/scrambled_value.h"

namespace {

using namespace std::string_literals;

class PasswordCheckTest : public SecurityFixture {
 protected:
  // PASS data: the password, a NUL, the user name as typed.
  static std::string Pass(const std::string& password, const std::string& typed = "joe") {
    return password + '\0' + typed;
  }
};

TEST_F(PasswordCheckTest, StoredFormsOfRegularPasswords) {
  struct Case {
    const char* what;
    bool encrypted;
    std::string stored;
    std::string given;
    int result;
    int mark;
  };
  const std::string md5 = HashPasswordMD5("secret", "ab");
  std::string md5Lower = md5;
  for (char& c : md5Lower) c = FoldLower(c);
  const std::string crypt = CryptPassword("secret", "ab");
  std::string cryptFlipped = crypt;
  for (char& c : cryptFlipped) c = std::isupper(static_cast<unsigned char>(c)) ? FoldLower(c) : FoldUpper(c);
  const Case cases[] = {
      {"plain", false, "Secret", "Secret", 1, 0},
      {"plain, case counts", false, "Secret", "secret", 0, 0},
      {"plain stored, hash given", false, md5, "secret", 0, 0},
      {"salted MD5", true, md5, "secret", 1, 0},
      {"salted MD5 in lower case", true, md5Lower, "secret", 1, 0},
      {"salted MD5, wrong password", true, md5, "secreT", 0, 0},
      {"crypt", true, crypt, "secret", 1, 0},
      {"crypt counts 8 characters", true, CryptPassword("password", "xy"), "password123", 1, 0},
      {"crypt compared exactly", true, cryptFlipped, "secret", 0, 0},
      {"one-character stored value", true, "a", "a", 0, 0},
      {"empty stored, empty given", true, "", "", 1, 1},
      {"empty stored, empty given, plain", false, "", "", 1, 1},
      {"empty stored, any given", false, "", "anything", 0, 0},
  };
  for (const Case& c : cases) {
    DomainSettings().EncryptPasswords = c.encrypted;
    store_.AddUser("joe", kDomain).Password = c.stored;
    Security().FlushCache();
    RSecRequestStr request = Request(kSecPassword, "JOE", Pass(c.given));
    request.Data[kSecDefaultMark] = 1;  // the handler owns the mark
    Security().HandleRequest(request);
    EXPECT_EQ(request.Result, c.result) << c.what;
    EXPECT_EQ(request.Data[kSecDefaultMark], c.mark) << c.what;
  }
}

TEST_F(PasswordCheckTest, StoredValueNoPasswordCanMatchIsLogged) {
  struct Case {
    const char* what;
    bool encrypted;
    std::string stored;
    std::string given;
    bool logged;
  } cases[] = {
      {"plain under encryption", true, "alicepw", "alicepw", true},
      {"plain under encryption, other password", true, "alicepw", "wrong-pw", true},
      {"salted MD5, wrong password", true, HashPasswordMD5("secret", "ab"), "alicepw", false},
      {"crypt, wrong password", true, CryptPassword("secret", "ab"), "alicepw", false},
      {"plain, encryption off, wrong password", false, "alicepw", "wrong-pw", false},
      {"plain under encryption, USER's empty probe", true, "alicepw", "", false},
  };
  for (const Case& c : cases) {
    DomainSettings().EncryptPasswords = c.encrypted;
    store_.AddUser("joe", kDomain).Password = c.stored;
    Security().FlushCache();
    log_.clear();
    EXPECT_EQ(Ask(kSecPassword, "Joe", Pass(c.given)), 0) << c.what;
    if (!c.logged) {
      EXPECT_TRUE(log_.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(log_.size(), 1u) << c.what;
    EXPECT_EQ(log_[0].rfind("3:3:Login of Joe refused: its stored password is neither salted MD5 nor crypt", 0), 0u)
        << log_[0];
    EXPECT_NE(log_[0].find("EncryptPasswords=FALSE"), std::string::npos) << log_[0];
    EXPECT_EQ(log_[0].find(c.stored), std::string::npos) << "no password in " << log_[0];
    EXPECT_EQ(log_[0].find(c.given), std::string::npos) << "no password in " << log_[0];
  }
}

TEST_F(PasswordCheckTest, AccountsThatMayNotLogIn) {
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.Password = "pw";
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass("pw")), 1);
  EXPECT_EQ(Ask(kSecPassword, "BOB", Pass("pw")), 0);
  store_.users["JOE|3"].Disabled = true;
  Security().FlushCache();
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass("pw")), 0);
  store_.users["JOE|3"].Disabled = false;
  store_.users["JOE|3"].Expire = now_ + 5;
  Security().FlushCache();
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass("pw")), 1);
  now_ += 5;
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass("pw")), 0);  // expired while cached
  // A domain without a record refuses every account but the anonymous one.
  store_.AddUser("joe", 9).Password = "pw";
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass("pw"), 9), 0);
}

TEST_F(PasswordCheckTest, AnonymousLogins) {
  store_.AddUser("anonymous", kDomain).Password = "ignored";
  struct Case {
    bool checkAnonPass;
    const char* password;
    int result;
  };
  const Case cases[] = {
      {false, "", 1},
      {false, "anything", 1},
      {true, "a@b.cd", 1},
      {true, "a@b.c", 0},       // 5 characters
      {true, "@ab.cde", 0},     // "@" first
      {true, "a.b@cdef", 0},    // the only "." before the "@"
      {true, "joe@example", 0},
      {true, "", 0},
  };
  for (const Case& c : cases) {
    store_.server.CheckAnonPass = c.checkAnonPass;
    store_.Changed();
    EXPECT_EQ(Ask(kSecPassword, "ANONYMOUS", Pass(c.password, "anonymous")), c.result)
        << c.checkAnonPass << " " << c.password;
    EXPECT_EQ(Ask(kSecPassword, "AnOnYmOuS", Pass(c.password, "anonymous")), c.result) << c.password;
  }
  store_.users["ANONYMOUS|3"].Disabled = true;
  Security().FlushCache();
  EXPECT_EQ(Ask(kSecPassword, "ANONYMOUS", Pass("a@b.cd")), 0);
}

TEST_F(PasswordCheckTest, LocalAdministrationDomainComparesExactly) {
  store_.AddDomain(0, RDomainSettings{});
  store_.AddUser("LocalAdministrator", 0).Password = "Abc";
  EXPECT_EQ(Ask(kSecPassword, "LOCALADMINISTRATOR", Pass("Abc"), 0), 1);
  EXPECT_EQ(Ask(kSecPassword, "LOCALADMINISTRATOR", Pass("abc"), 0), 0);
  // Without a stored password no password logs in, an empty one neither.
  store_.users["LOCALADMINISTRATOR|0"].Password = "";
  Security().FlushCache();
  EXPECT_EQ(Ask(kSecPassword, "LOCALADMINISTRATOR", Pass(""), 0), 0);
  EXPECT_EQ(Ask(kSecPassword, "LOCALADMINISTRATOR", Pass("x"), 0), 0);
}

TEST_F(PasswordCheckTest, VerifyThenChangePassword) {
  DomainSettings().EncryptPasswords = true;
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.Password = HashPasswordMD5("old", "qq");
  joe.ChangePassword = false;
  EXPECT_EQ(Ask(kSecVerifyPassword, "JOE", Pass("old")), 1);
  EXPECT_EQ(Ask(kSecVerifyPassword, "JOE", Pass("new")), 0);
  EXPECT_EQ(Ask(kSecPassChange, "JOE", "newpass"), 0);  // the switch is off
  EXPECT_TRUE(store_.writes.empty());

  store_.users["JOE|3"].ChangePassword = true;
  Security().FlushCache();
  EXPECT_EQ(Ask(kSecPassChange, "JOE", ""), 0);
  EXPECT_EQ(Ask(kSecPassChange, "ANONYMOUS", "newpass"), 0);
  EXPECT_EQ(Ask(kSecPassChange, "JOE", "newpass"), 1);
  const std::string stored = store_.users["JOE|3"].Password;
  ASSERT_EQ(stored.size(), 34u);
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(stored[0])) &&
              std::islower(static_cast<unsigned char>(stored[1])));
  EXPECT_EQ(stored, HashPasswordMD5("newpass", stored.substr(0, 2)));
  // The cached account went, so the new password counts at once.
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass("newpass")), 1);
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass("old")), 0);

  // A write the store refuses is no success.
  store_.failWrites = true;
  EXPECT_EQ(Ask(kSecPassChange, "JOE", "third"), 0);
}

TEST_F(PasswordCheckTest, VerifyWithEmptyOrPlainPasswords) {
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.Password = "";
  EXPECT_EQ(Ask(kSecVerifyPassword, "JOE", Pass("")), 1);
  EXPECT_EQ(Ask(kSecVerifyPassword, "JOE", Pass("x")), 0);
  EXPECT_EQ(Ask(kSecVerifyPassword, "ANONYMOUS", Pass("")), 0);
  store_.users["JOE|3"].Password = "Plain";
  Security().FlushCache();
  EXPECT_EQ(Ask(kSecVerifyPassword, "JOE", Pass("Plain")), 1);
  EXPECT_EQ(Ask(kSecVerifyPassword, "JOE", Pass("plain")), 0);
}

class SKeyTest : public PasswordCheckTest {
 protected:
  static constexpr char kPhrase[] = "This is a test.";

  void SetUp() override {
    DomainSettings().EncryptPasswords = true;
    RUserSettings& joe = store_.AddUser("joe", kDomain);
    joe.PasswordType = 2;  // S/KEY MD5
    joe.Password = ScrambleValue(kPhrase);
    joe.ChangePassword = true;
  }

  // The challenge reply for a session.
  std::string Challenge(std::uint32_t session) {
    RSecRequestStr request = Request(kSecPassChallenge, "JOE", "", kDomain, session);
    Security().HandleRequest(request);
    return request.Result == 1 ? std::string(RequestText(request)) : "";
  }
  // The sequence and seed a challenge names.
  static std::pair<std::uint32_t, std::string> Named(const std::string& reply) {
    char seed[32] = {};
    unsigned sequence = 0;
    EXPECT_EQ(std::sscanf(reply.c_str(), "331 Response to otp-md5 %u %31s", &sequence, seed), 2) << reply;
    return {sequence, seed};
  }
  static std::string Response(std::uint32_t sequence, const std::string& seed) {
    return *OtpComputeKey(OtpHash::kMd5, kPhrase, seed, sequence);
  }
};

TEST_F(SKeyTest, ChallengeAndSequence) {
  const auto [sequence, seed] = Named(Challenge(11));
  EXPECT_EQ(sequence, 999u);
  ASSERT_EQ(seed.size(), 7u);
  EXPECT_TRUE(std::all_of(seed.begin(), seed.begin() + 4, [](char c) { return std::islower(static_cast<unsigned char>(c)); }));
  EXPECT_TRUE(std::all_of(seed.begin() + 4, seed.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(store_.users["JOE|3"].SKEYValues.rfind(std::to_string(now_) + " 11 ", 0), 0u);
  // The same session asks again: same sequence and seed.
  EXPECT_EQ(Named(Challenge(11)), std::make_pair(999u, seed));

  // A session that never asked is refused and changes nothing.
  const std::string before = store_.users["JOE|3"].SKEYValues;
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(999, seed)), kDomain, 12), 0);
  EXPECT_EQ(store_.users["JOE|3"].SKEYValues, before);

  // Another session within 120 seconds is turned away.
  now_ += 119;
  EXPECT_EQ(Challenge(12), kOtpLockedReply);

  // A wrong response unlocks and keeps the sequence.
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(997, seed)), kDomain, 11), 0);
  EXPECT_EQ(Named(Challenge(12)).first, 999u);
  // The right one (hexadecimal of step 999) logs in; the next names 998.
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(999, seed)), kDomain, 12), 1);
  EXPECT_EQ(store_.users["JOE|3"].SKEYValues.find(Response(999, seed)), 4u);
  EXPECT_EQ(Named(Challenge(12)).first, 998u);
  // The USER step's empty password never logs an S/KEY account in.
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(""), kDomain, 12), 0);
}

TEST_F(SKeyTest, SequenceRunsOutIntoANewSeed) {
  store_.users["JOE|3"].SKEYValues = "0 0 " + Response(3, "abed042") + " 2 abed042";
  EXPECT_EQ(Named(Challenge(5)), std::make_pair(2u, std::string("abed042")));
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(2, "abed042")), kDomain, 5), 1);
  const auto [sequence, seed] = Named(Challenge(5));
  EXPECT_EQ(sequence, 999u);
  EXPECT_NE(seed, "abed042");
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(999, seed)), kDomain, 5), 1);
}

// Another server sharing the store moves the state on behind this
// server's cache: a challenge starts from the stored state, and a response
// counts only when the stored state is still the one it answers.
TEST_F(SKeyTest, AStateMovedOnElsewhereIsTakenFromTheStore) {
  const auto [sequence, seed] = Named(Challenge(5));
  ASSERT_EQ(Ask(kSecPassword, "JOE", Pass(Response(sequence, seed)), kDomain, 5), 1);
  // The other server logs in with the next password; this cache still
  // names sequence 998.
  const std::string spent = Response(998, seed);
  store_.users["JOE|3"].SKEYValues = "0 0 " + spent + " 997 " + seed;
  EXPECT_EQ(Named(Challenge(6)).first, 997u);
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(spent), kDomain, 6), 0) << "spent on the other server";
  EXPECT_EQ(Named(Challenge(6)).first, 997u);

  // The other server takes the challenge over and logs in before this
  // session answers: the right answer to this session's challenge is
  // refused, the stored state kept.
  const std::string other = "0 0 " + Response(997, seed) + " 996 " + seed;
  store_.users["JOE|3"].SKEYValues = other;
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(997, seed)), kDomain, 6), 0);
  EXPECT_EQ(store_.users["JOE|3"].SKEYValues, other);
  EXPECT_EQ(Named(Challenge(6)).first, 996u);
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(996, seed)), kDomain, 6), 1);

  // A response the store could not record as spent logs nobody in.
  Challenge(7);
  store_.failWrites = true;
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(995, seed)), kDomain, 7), 0);
}

// A right response that the store cannot record as spent moves nothing:
// the challenge names the same sequence, the stored state stays, and the
// same response logs in once the store takes writes again.
TEST_F(SKeyTest, ARefusedResponseSpendsNothing) {
  for (const bool owned : {true, false}) {
    SCOPED_TRACE(owned ? "a store one server owns" : "a store servers share");
    store_.ownedByOneServer = owned;
    const auto [sequence, seed] = Named(Challenge(5));
    const std::string stored = store_.users["JOE|3"].SKEYValues;
    store_.failWrites = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(sequence, seed)), kDomain, 5), 0);
      EXPECT_EQ(Named(Challenge(5)), std::make_pair(sequence, seed));
      EXPECT_EQ(store_.users["JOE|3"].SKEYValues, stored);
    }
    store_.failWrites = false;
    EXPECT_EQ(Named(Challenge(5)).first, sequence);
    EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(sequence, seed)), kDomain, 5), 1);
    EXPECT_EQ(Named(Challenge(5)).first, sequence - 1);
  }
}

// A response refused because the store cannot record it frees the
// challenge for every other session at once, while the store refuses and
// after: the refusal must not turn the account away until the lock runs
// out. The store refuses at once, or takes the write and loses it later
// (the file read again still holds the answered challenge's lock).
TEST_F(SKeyTest, AResponseTheStoreRefusedLeavesTheChallengeFree) {
  struct Case {
    const char* name;
    bool owned;            // one server owns the store, or servers share it
    bool failAtChallenge;  // the store refuses from the challenge on, or only the response
    bool lostLater;        // the response's write is taken, then lost
    bool rightResponse;
  };
  const Case cases[] = {
      {"owned, refused from the response, right", true, false, false, true},
      {"owned, refused from the challenge, right", true, true, false, true},
      {"owned, refused from the challenge, wrong", true, true, false, false},
      {"owned, lost after the response, right", true, false, true, true},
      {"shared, refused from the response, right", false, false, false, true},
      {"shared, refused from the challenge, wrong", false, true, false, false},
      {"shared, lost after the response, wrong", false, false, true, false},
  };
  std::uint32_t session = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.ownedByOneServer = c.owned;
    store_.failWrites = c.failAtChallenge;
    const std::uint32_t first = ++session;
    const auto [sequence, seed] = Named(Challenge(first));
    const std::string response = c.rightResponse ? Response(sequence, seed) : std::string(16, '0');
    if (c.lostLater) {
      const std::string locked = store_.users["JOE|3"].SKEYValues;
      EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(response), kDomain, first), c.rightResponse ? 1 : 0);
      // The write fails on disk: the file holds the challenge again and
      // every cached account is read anew.
      store_.users["JOE|3"].SKEYValues = locked;
      Security().FlushCache();
      store_.failWrites = true;
    } else {
      store_.failWrites = true;
      EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(response), kDomain, first), 0);
    }
    // Another session, still while the store refuses: the same challenge.
    const std::uint32_t during = ++session;
    EXPECT_EQ(Named(Challenge(during)), std::make_pair(sequence, seed));
    EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(sequence, seed)), kDomain, during), 0);
    // The store takes writes again: a third session logs in at once.
    store_.failWrites = false;
    const std::uint32_t after = ++session;
    EXPECT_EQ(Named(Challenge(after)), std::make_pair(sequence, seed));
    EXPECT_EQ(Ask(kSecPassword, "JOE", Pass(Response(sequence, seed)), kDomain, after), 1);
    now_ += 1;
  }
}

TEST_F(SKeyTest, PassPhraseChecksAndChanges) {
  EXPECT_EQ(Ask(kSecVerifyPassword, "JOE", Pass(kPhrase)), 1);
  EXPECT_EQ(Ask(kSecVerifyPassword, "JOE", Pass("this is a test.")), 0);
  Challenge(5);
  EXPECT_EQ(Ask(kSecPassChange, "JOE", "another phrase"), 1);
  EXPECT_EQ(UnscrambleValue(store_.users["JOE|3"].Password), "another phrase");
  EXPECT_TRUE(store_.users["JOE|3"].SKEYValues.empty());

  // Without a pass phrase: the placeholder challenge at every USER, no login.
  store_.users["JOE|3"].Password = "";
  Security().FlushCache();
  const std::string reply = Challenge(5);
  EXPECT_NE(reply.find(" 0 InvalidPassword "), std::string::npos) << reply;
  EXPECT_EQ(Ask(kSecPassword, "JOE", Pass("0000000000000000"), kDomain, 5), 0);
  // A regular account gets no challenge.
  store_.users["JOE|3"].PasswordType = 0;
  Security().FlushCache();
  EXPECT_EQ(Challenge(5), "");
}

}  // namespace
