/*
 * Tests the local control without a real server: one test plays the server by creating its event
 * and block, the other puts a shell script where the program is expected. The fixture points the
 * runtime directory into a test folder, where both sides look for their names.
 */
#include "admin/ui/local_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/named_event.h"
#include "platform/runtime_scope.h"
#include "platform/shared_memory.h"
#include "platform/test_folder.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/perf_count_block.h"

namespace adminui {
namespace {

class LocalControlTest : public ::testing::Test {
 protected:
  // The last argument replaces a value inherited from the environment.
  void SetUp() override { setenv("VELTO_RUNTIME_DIR", folder.File("run").c_str(), 1); }
  void TearDown() override { unsetenv("VELTO_RUNTIME_DIR"); }
  plat::TestFolder folder;
};

TEST_F(LocalControlTest, SeesTheServerOfItsRuntimeFolderAndStopsIt) {
  RPlatformLocalControl control(folder.path());
  EXPECT_FALSE(control.HasDaemon());
  EXPECT_FALSE(control.IsDaemonRunning());
  EXPECT_EQ(control.DaemonOffline(), -1);
  EXPECT_FALSE(control.Start());  // nothing to start

  // A running server: its event, then its block.
  plat::NamedEvent::CreateResult result{};
  int error = 0;
  auto event = plat::NamedEvent::CreateEvent(kDaemonEventName, &result, &error);
  ASSERT_TRUE(event);
  EXPECT_TRUE(control.IsDaemonRunning());
  // The event alone proves a running server; without the block its offline state stays unknown.
  EXPECT_EQ(control.DaemonOffline(), -1);
  auto block = plat::SharedMemory::CreateFileMapping(PerfBlockName(plat::ConfiguredRuntimeDirectory()),
                                                     sizeof(RPerfCountBlock));
  ASSERT_TRUE(block);
  EXPECT_EQ(control.DaemonOffline(), 0);
  // Written straight into the mapping; the next query opens a view of its own and must see the
  // change.
  static_cast<RPerfCountBlock*>(block->data())->serverOffline = 1;
  EXPECT_EQ(control.DaemonOffline(), 1);
  EXPECT_TRUE(control.Start());  // runs already

  // Stop asks through the event, as the server's tick expects.
  EXPECT_FALSE(event->IsSet());
  control.Stop(false);
  EXPECT_TRUE(event->IsSet());
  // Releasing the event plays the server's end.
  event.reset();
  EXPECT_FALSE(control.IsDaemonRunning());
}

TEST_F(LocalControlTest, StartsTheProgramBesideIt) {
  const std::string marker = folder.File("started");
  {
    // The inner scope closes the stream, so the whole script is written before it is started.
    std::ofstream script(folder.File("VeltoDaemon"));
    script << "#!/bin/sh\ntouch '" << marker << "'\n";
  }
  // HasDaemon() asks for execute permission, which a newly written file lacks.
  ASSERT_EQ(chmod(folder.File("VeltoDaemon").c_str(), 0700), 0);
  RPlatformLocalControl control(folder.path());
  EXPECT_TRUE(control.HasDaemon());
  EXPECT_TRUE(control.Start());
  struct stat st {};
  // The script runs in a process of its own, so the marker may appear late: 100 waits of 20 ms
  // allow about two seconds.
  for (int i = 0; i < 100 && stat(marker.c_str(), &st) != 0; ++i) usleep(20000);
  EXPECT_EQ(stat(marker.c_str(), &st), 0);
}

}  // namespace
}  // namespace adminui
