/*
 * Checks the expiry rule behind HasExpired and what RetireExpiredAccounts does with a list of
 * names. The tests pass in a fixed time, a fake deleter and a log that collects its lines, so
 * neither a clock nor a settings file is involved.
 */
#include "server/settings/expired_accounts.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kNow = 1700000000;

// An expiry equal to kNow has already passed, while one second later has not. Zero, negative,
// leading-zero, unreadable and overflowing texts count as not expired.
TEST(ExpiredAccountsTest, ExpiryDateRule) {
  const struct {
    const char* expiry;
    bool expired;
  } cases[] = {
      {"", false},          {"0", false},         {"0999", false},          {"1700000000", true},
      {"1700000001", false}, {"5|junk", true},     {" 5", true},             {"-5", false},
      {"abc", false},        {"99999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiry);
    EXPECT_EQ(HasExpired(c.expiry, kNow), c.expired);
  }
}

TEST(ExpiredAccountsTest, EachDeletionIsLoggedWithItsOutcome) {
  std::vector<std::string> lines;
  StoreLog log = [&](int kind, std::string_view text, int domainId) {
    lines.push_back(std::to_string(kind) + ":" + std::string(text) + ":" + std::to_string(domainId));
  };
  RetireExpiredAccounts({"ann", "bob"}, 4, [](const std::string& name, int) { return name == "ann"; }, log);
  EXPECT_EQ(lines, (std::vector<std::string>{"2:Expired account ann deleted:4",
                                             "2:Expired account bob could not be deleted:4"}));
  // Without a log the deletions still happen.
  int deleted = 0;
  RetireExpiredAccounts({"ann"}, 4, [&](const std::string&, int) { return ++deleted > 0; }, nullptr);
  EXPECT_EQ(deleted, 1);
}

}  // namespace
