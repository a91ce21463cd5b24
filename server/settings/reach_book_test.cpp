#include "server/settings/reach_book.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// A change that leaves the grants as they were keeps the shared reach: at
// 100,000 distinct folders, making it again takes tens of milliseconds of
// the server thread, and a Domain administrator who saves passwords in a
// loop would have it made again for every path check. A change of a grant
// makes it again.
TEST(ReachBookTest, AChangeThatKeepsTheGrantsKeepsTheReach) {
  RReachBook book;
  book.SetGroup("crew", {"C:\\crew|RL"});
  book.SetUser("ann", {"C:\\ftp\\ann|RLP"}, {"crew"});
  book.SetUser("ben", {"C:\\ftp\\ben|RLP"}, {});
  struct Step {
    const char* what;
    std::function<void()> change;
    bool kept;
  };
  const Step steps[] = {
      {"a user saved as it was", [&] { book.SetUser("ANN", {"C:\\ftp\\ann|RLP"}, {"crew"}); }, true},
      {"its rule in another letter case", [&] { book.SetUser("ben", {"C:\\FTP\\Ben|RLP"}, {}); }, true},
      {"a user's only grant moved", [&] { book.SetUser("ben", {"C:\\ftp\\bob|RLP"}, {}); }, false},
      {"a group saved as it was", [&] { book.SetGroup("Crew", {"C:\\crew|RL"}); }, true},
      {"a group no user is in", [&] { book.SetGroup("idle", {"C:\\idle|RL"}); }, true},
      {"a user's own grant narrowed", [&] { book.SetUser("ann", {"C:\\ftp\\ann|RL"}, {"crew"}); }, false},
      {"a user's group dropped", [&] { book.SetUser("ann", {"C:\\ftp\\ann|RL"}, {}); }, false},
      {"a user gone", [&] { book.RemoveUser("ben"); }, false},
      {"a user gone that was not there", [&] { book.RemoveUser("ben"); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::shared_ptr<const RDomainReach> before = book.Reach(RReachRight::kReadOrList);
    step.change();
    EXPECT_EQ(book.Reach(RReachRight::kReadOrList) == before, step.kept);
  }
  EXPECT_EQ(book.grants(), 1u);
}

}  // namespace
