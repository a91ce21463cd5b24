#include "server/runtime/perf_count.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "server/runtime/daemon_state.h"

namespace {

std::string TestName() { return "VeltoPerfTest" + std::to_string(getpid()); }

void SessionFigures(RPerfCountBlock& b) {
  b.sessionsStarted = 7;
  b.kilobytesUploaded = 0xffffffffu;
}

TEST(PerfCountTest, TickWritesSourcesAndOfflineStopZeroes) {
  RegisterPerfSource(&SessionFigures);
  auto perf = std::make_unique<RPerfCount>(TestName());
  ASSERT_TRUE(perf->active());
  int fd = shm_open(("/" + TestName()).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  void* view = mmap(nullptr, 68, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(view, MAP_FAILED);
  const auto* values = static_cast<const std::uint32_t*>(view);

  struct Case {
    bool serverOffline, clockOffline;
    std::uint32_t slot;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
  for (const Case& c : cases) {
    ServerOffline = c.serverOffline;
    ClockOffline = c.clockOffline;
    perf->OnTimer();
    EXPECT_EQ(values[16], c.slot) << c.serverOffline << c.clockOffline;
  }
  EXPECT_EQ(values[0], 7u);
  EXPECT_EQ(values[13], 0xffffffffu);
  EXPECT_EQ(values[8], 0u) << "fields without a source read 0";
  ServerOffline = false;
  ClockOffline = false;
  UnregisterPerfSource(&SessionFigures);

  perf.reset();
  unsigned char zeros[68] = {};
  EXPECT_EQ(std::memcmp(view, zeros, 68), 0) << "a reader that holds the block sees zeros";
  munmap(view, 68);
  EXPECT_LT(shm_open(("/" + TestName()).c_str(), O_RDONLY, 0), 0);
}

}  // namespace
