/*
 * Starts real shell scripts in a temporary folder and judges the outcome by the files they leave
 * there. The fixture maps drive C to that folder, so one file can be reached by a Windows path
 * through SpawnProgram and by a host path through the other starters. A start does not wait for
 * the program, so the tests poll for its output up to a time limit.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/drive_table.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    SetDriveTable(DriveTable::Parse("C=" + folder_.path()));
    mkdir(folder_.File("work").c_str(), 0755);
    // Prints the folder it runs in, then its first two arguments joined by a bar. The output name
    // is relative, so where out.txt appears also shows the working folder.
    WriteScript("job.sh", "#!/bin/sh\npwd > out.txt\necho \"$1|$2\" >> out.txt\n", 0755);
    WriteScript("plain.txt", "#!/bin/sh\ntouch ran\n", 0644);
  }
  // The drive table outlives the fixture; without this, later tests would still map C to this
  // test's folder.
  void TearDown() override { SetDriveTable(DriveTable::Parse("C=/")); }

  void WriteScript(const std::string& name, const std::string& text, mode_t mode) {
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before anything runs it. A new file gets no execute bit, hence the chmod.
    std::ofstream(folder_.File(name)) << text;
    chmod(folder_.File(name).c_str(), mode);
  }

  // The file's text once it has its two lines, or "" after two seconds.
  std::string WaitForOutput(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      const std::string got = text.str();
      // With a single line end the script is still between its two echo commands, so the text is
      // not yet whole.
      if (std::count(got.begin(), got.end(), '\n') >= 2) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  TestFolder folder_;
};

TEST_F(ProcessTest, RunsTheNamedFileInTheGivenFolderWithItsArguments) {
  DWORD pid = 0;
  // The file on disk is job.sh; the upper-case name also checks that the lookup ignores case.
  ASSERT_EQ(SpawnProgram("C:\\JOB.SH", {"job.sh", "a b", "$HOME"}, "C:\\work", &pid), ERROR_SUCCESS);
  EXPECT_GT(pid, 0u);
  // Arguments reach the program unchanged: no shell splits or expands them.
  EXPECT_EQ(WaitForOutput(folder_.File("work/out.txt")), folder_.File("work") + "\na b|$HOME\n");
}

TEST_F(ProcessTest, RefusesWhatIsNoProgram) {
  const struct {
    const char* path;
    DWORD error;
  } cases[] = {
      {"C:\\missing.sh", 2},
      {"C:\\nofolder\\job.sh", 3},
      {"C:\\work", 5},       // a folder
      {"C:\\plain.txt", 5},  // no execute bit
      {"D:\\job.sh", 3},     // unmapped drive
  };
  for (const auto& c : cases) {
    DWORD pid = 0;
    EXPECT_EQ(SpawnProgram(c.path, {"x"}, "C:\\", &pid), c.error) << c.path;
  }
  // A program wrongly started would run alongside the test, so it gets a moment to leave its mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::ifstream(folder_.File("ran")).good());
}

TEST_F(ProcessTest, StartsAHostPathInTheCallersFolder) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(folder_.File("work").c_str()), 0);
  DWORD pid = 0;
  const DWORD started = StartProgram(folder_.File("job.sh"), {"job.sh", "/n", "/f"}, &pid);
  // The folder is restored before the result is checked, so a failed start does not leave later
  // tests in the wrong place.
  ASSERT_EQ(chdir(here), 0);
  ASSERT_EQ(started, ERROR_SUCCESS);
  EXPECT_EQ(WaitForOutput(folder_.File("work/out.txt")), folder_.File("work") + "\n/n|/f\n");

  const struct {
    std::string path;
    DWORD error;
  } refused[] = {
      {"job.sh", 2},  // relative: no search, no guessing
      {"", 2},
      {folder_.File("missing.sh"), 2},
      {folder_.File("work"), 5},
      {folder_.File("plain.txt"), 5},
  };
  for (const auto& c : refused) EXPECT_EQ(StartProgram(c.path, {"x"}, &pid), c.error) << c.path;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::ifstream(folder_.File("ran")).good());
}

TEST_F(ProcessTest, DetachedProgramRunsAndOnlyThatProgramIsKilled) {
  // The marker lands beside the script because $0 is its path. exec then turns the same process ID
  // from the shell into sleep.
  WriteScript("marker.sh", "#!/bin/sh\ntouch \"$0.ran\"\nexec sleep 30\n", 0755);
  const std::string script = folder_.File("marker.sh");
  DWORD pid = 0;
  ASSERT_EQ(StartDetachedProgram(script, &pid), ERROR_SUCCESS);
  ASSERT_GT(pid, 0u);
  for (int i = 0; i < 200 && !std::ifstream(script + ".ran"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::ifstream(script + ".ran")) << "ran";
  // It now runs sleep, not the script: a kill for the script is refused.
  EXPECT_FALSE(KillProgramProcess(pid, script));
  EXPECT_FALSE(KillProgramProcess(0, "/bin/sleep"));
  // Once the script has run exec, the process is sleep's.
  bool killed = false;
  // The marker is written before exec, so the first rounds may still find the shell and be
  // refused.
  for (int i = 0; i < 200 && !killed; ++i) {
    killed = KillProgramProcess(pid, "/bin/sleep");
    if (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(killed);
  EXPECT_NE(StartDetachedProgram(folder_.File("missing"), &pid), ERROR_SUCCESS);
}

}  // namespace
}  // namespace plat
