/*
 * Reads the performance counter's shared memory as an outside reader would, through a read-only
 * mapping of its own and by 32-bit slot number. One test takes a counter through its online,
 * offline and destroyed states, calling OnTimer after each change because the slots are compared
 * only after a tick. The mapping is kept past the counter's end so that the final zeroing can be
 * seen. The other test is a table of kilobyte totals and the 32-bit values they turn into.
 */
#include "server/runtime/perf_count.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/net/win_socket.h"
#include "server/runtime/daemon_state.h"

namespace {

// The process ID keeps test processes that run side by side from opening each other's block.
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
  // 68 bytes are 17 slots of four bytes, so values[16] is the last one. The mapping stays valid
  // after its descriptor is closed.
  void* view = mmap(nullptr, 68, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(view, MAP_FAILED);
  const auto* values = static_cast<const std::uint32_t*>(view);

  struct Case {
    bool serverOffline, clockOffline;
    std::uint32_t slot;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
  // Either flag alone is enough to set slot 16. The last case leaves both flags set, so the source
  // figures checked next are those of a server that is offline.
  for (const Case& c : cases) {
    ServerOffline = c.serverOffline;
    ClockOffline = c.clockOffline;
    perf->OnTimer();
    EXPECT_EQ(values[16], c.slot) << c.serverOffline << c.clockOffline;
  }
  EXPECT_EQ(values[0], 7u);
  EXPECT_EQ(values[13], 0xffffffffu);
  EXPECT_EQ(values[8], 0u) << "fields without a source read 0";

  // The socket layer's figures come from the layer itself.
  {
    // The socket must live through the tick, so that the live count is at least 1.
    RWinSocket socket(0, 0, RWinSocket::kTcp, 0);
    perf->OnTimer();
    EXPECT_EQ(values[14], static_cast<std::uint32_t>(RWinSocket::LiveSockets()));
    EXPECT_GE(values[14], 1u);
    EXPECT_EQ(values[15], RWinSocket::GetMaxSockets());
    EXPECT_GT(values[15], 0u);
    EXPECT_EQ(values[5], RWinSocket::Bandwidth());
  }
  RWinSocket::ShutdownModule();
  perf->OnTimer();
  EXPECT_EQ(values[15], 0u) << "no limit while the layer is down";
  ServerOffline = false;
  ClockOffline = false;
  UnregisterPerfSource(&SessionFigures);

  perf.reset();
  unsigned char zeros[68] = {};
  EXPECT_EQ(std::memcmp(view, zeros, 68), 0) << "a reader that holds the block sees zeros";
  munmap(view, 68);
  // The name must be gone as well, although the mapping above could still be read.
  EXPECT_LT(shm_open(("/" + TestName()).c_str(), O_RDONLY, 0), 0);
}

TEST(PerfCountTest, KilobyteTotalsKeepTheWholePartModulo2To32) {
  struct Case {
    double kilobytes;
    std::uint32_t value;
  } cases[] = {
      {-5.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {0.99, 0},
      {1.0, 1},
      {292.97, 292},
      {4294967295.9, 4294967295u},
      {4294967296.0, 0},
      {4294967297.7, 1},
      {1e20, 1661992960u},
      {std::numeric_limits<double>::infinity(), 0},
  };
  // Whole parts wrap at 4294967296: 4294967297.7 becomes 4294967297, which leaves 1. Negative, NaN
  // and infinite totals give 0.
  for (const Case& c : cases) EXPECT_EQ(PerfKilobytes(c.kilobytes), c.value) << c.kilobytes;
}

}  // namespace
