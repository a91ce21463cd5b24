#include "platform/service_launch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/test_folder.h"

namespace plat {
namespace {

// A program that is a script; what it writes on standard error and how it
// ends are the case.
std::string Script(const TestFolder& folder, const std::string& body) {
  const std::string path = folder.path() + "/program";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

TEST(WatchedStartTest, AProgramThatEndsIsToldAtOnceWithItsLastLine) {
  TestFolder folder;
  const struct {
    const char* body;
    bool ends;
    const char* last;
  } cases[] = {
      {"echo first >&2; echo 'VeltoDaemon: refused' >&2; exit 1", true, "VeltoDaemon: refused"},
      {"printf 'no end of line' >&2", true, "no end of line"},
      {"exit 0", true, ""},
      {"exec sleep 60", false, ""},
  };
  // A program that ends is told when it ends, long before the wait's
  // time-out; one that runs on ends the wait at its time-out, long before
  // the program's own end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    int error = 0;
    auto watched = RWatchedStart::Start(Script(folder, c.body), std::nullopt, &error);
    ASSERT_NE(watched, nullptr) << error;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(watched->WaitEnded(c.ends ? 60'000 : 2000), c.ends);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(watched->LastLine(), c.last);
  }
}

// Started again as the account a server ran under, the program keeps only
// the right to bind ports below 1024, as the service's unit grants.
TEST(WatchedStartTest, AsAnAccountItKeepsOnlyThePortRight) {
  if (geteuid() != 0) GTEST_SKIP() << "only root starts a program as another account";
  TestFolder folder;
  chmod(folder.path().c_str(), 0755);
  const std::string program =
      Script(folder, "echo \"$(id -u) $(id -g) $(grep -E '^Cap(Eff|Amb):' /proc/self/status | tr -s '\\t' ' ' | "
                     "tr '\\n' ' ')\" >&2");
  const struct {
    bool lowPorts;
    const char* said;
  } cases[] = {{true, "65534 65534 CapEff: 0000000000000400 CapAmb: 0000000000000400 "},
               // One that ran without the right gets none.
               {false, "65534 65534 CapEff: 0000000000000000 CapAmb: 0000000000000000 "}};
  for (const auto& c : cases) {
    int error = 0;
    auto watched = RWatchedStart::Start(program, ProgramAccount{65534, 65534, c.lowPorts}, &error);
    ASSERT_NE(watched, nullptr) << error;
    ASSERT_TRUE(watched->WaitEnded(5000));
    EXPECT_EQ(watched->LastLine(), c.said);
  }
}

TEST(WatchedStartTest, APortAnswersOnlyWhileSomethingListens) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const int port = ntohs(addr.sin_port);
  EXPECT_FALSE(LoopbackPortAnswers(port, 200)) << "bound, not listening";
  ASSERT_EQ(listen(fd, 1), 0);
  EXPECT_TRUE(LoopbackPortAnswers(port, 200));
  close(fd);
  for (int bad : {0, -1, 65536}) EXPECT_FALSE(LoopbackPortAnswers(bad, 200)) << bad;
}

}  // namespace
}  // namespace plat
