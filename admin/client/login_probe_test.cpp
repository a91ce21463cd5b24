#include "admin/client/login_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "admin/client/scripted_server.h"

namespace {

class LoginProbeTest : public admin_test::AdminWindowFixture {
 protected:
  // listening: a server takes the connection, so its socket's events alone
  // carry the login to its end and the clock stands still (on a busy machine
  // a moving clock could run out the probe's give-up first).
  std::optional<RLoginProbe::Outcome> Probe(std::uint16_t port, const std::string& user, const std::string& password,
                                            bool listening = true) {
    std::optional<RLoginProbe::Outcome> outcome;
    RLoginProbe probe("127.0.0.1", port, user, password, [&](const RLoginProbe::Outcome& o) { outcome = o; });
    if (listening) {
      plat::PumpUntilForTesting([&] { return outcome.has_value(); });
      return outcome;
    }
    // A refused connection is tried again on the timer, once a second.
    for (int i = 0; i < 40 && !outcome; ++i) {
      plat::PumpUntilForTesting([&] { return outcome.has_value(); }, std::chrono::milliseconds(200));
      clock_->Advance(1000);
    }
    return outcome;
  }
};

// A login the server takes is one that works; a refusal comes with the
// server's own words, which say why (a home folder that does not exist).
TEST_F(LoginProbeTest, TellsWhetherTheAccountLogsInAndWhatTheServerSaid) {
  server_->user = "carol";
  server_->password = "pw123";
  const struct {
    const char* user;
    const char* password;
    bool loggedIn;
    const char* said;
  } cases[] = {
      {"carol", "pw123", true, ""},
      {"carol", "wrong", false, "530 Login incorrect"},
      {"dave", "pw123", false, "530 Unknown user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    const auto outcome = Probe(server_->port(), c.user, c.password);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->loggedIn, c.loggedIn);
    EXPECT_TRUE(outcome->connected);
    EXPECT_EQ(outcome->said, c.said);
  }
  EXPECT_EQ(server_->accepted, 3);
}

TEST_F(LoginProbeTest, APortNobodyListensOnIsTriedAgainThenReported) {
  const std::uint16_t port = server_->port();
  server_.reset();  // nothing listens there now
  Settle();
  const auto outcome = Probe(port, "carol", "pw123", false);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->loggedIn);
  EXPECT_FALSE(outcome->connected);
  EXPECT_EQ(outcome->said, "no server answered at 127.0.0.1:" + std::to_string(port));
}

}  // namespace
