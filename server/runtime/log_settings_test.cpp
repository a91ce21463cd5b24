/*
 * Checks what RLogSettings hands over and writes when domains are reloaded and when its timer
 * method is called by hand. The fixture supplies a clock that reads now_ and a push callback that
 * stores the clients in pushed_, so a test sets now_, calls Reload or OnTimer, then looks at
 * pushed_ or at files under a temporary folder. The time zone, the drive table and socket tracing
 * reach beyond one settings object, so the code that changes them also puts them back.
 */
#include "server/runtime/log_settings.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/net/win_socket.h"
#include "platform/drive_table.h"
#include "platform/fake_clock.h"
#include "platform/window.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/ftps_window.h"

namespace {

class LogSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
    // expected file names hold calendar dates, so they need a fixed zone, and tzset makes the C
    // library take it up.
    const char* old = ::getenv("TZ");
    if (old != nullptr) oldZone_ = old;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // mkdtemp writes the chosen name over the X characters, so this has to be a modifiable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/velto-logs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    if (oldZone_.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", oldZone_.c_str(), 1);
    ::tzset();
  }
  // Both callbacks capture the fixture, and the clock reads now_ at the moment of the call:
  // assigning now_ is enough to move time for an object that already exists.
  std::unique_ptr<RLogSettings> Make() {
    return std::make_unique<RLogSettings>([this] { return now_; },
                                          [this](std::vector<RFTPSLogClient> c) {
                                            // Counted apart from the contents, so that a test can
                                            // tell a tick that handed over nothing from one that
                                            // handed over an equal list.
                                            ++pushes_;
                                            pushed_ = std::move(c);
                                          });
  }
  static LogDomainSetup Domain(int id, std::uint8_t rotation, std::string tmpl, bool logging = true) {
    LogDomainSetup d;
    d.domainId = id;
    d.description = "d" + std::to_string(id);
    d.file[kLogSystem] = true;
    d.logFile = RLogFile{logging, rotation, std::move(tmpl)};
    return d;
  }
  static std::string Name(const RFTPSLogClient& client) {
    return client.target != nullptr ? client.target->name() : std::string();
  }
  // A missing file reads as "", just like an empty one, so only a comparison with non-empty text
  // proves that something was written.
  std::string Read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  plat::ScopedFakeClock timerClock_;  // the shared tick never fires on its own
  std::string oldZone_;
  std::string dir_;
  std::int64_t now_ = 1078241400;  // Tue 2 March 2004 15:30 UTC
  int pushes_ = 0;
  std::vector<RFTPSLogClient> pushed_;
};

TEST_F(LogSettingsTest, ReloadBuildsSortedClientsWithFileState) {
  auto s = Make();
  // The ids go in as 5, 2, 3, 4 and are expected back as 2, 3, 4, 5. For domain 2, %s becomes the
  // description d2 and %D the day 02, which gives d2-02.log.
  s->Reload({Domain(5, kRotateNone, "a%i.log"), Domain(2, kRotateDaily, "%s-%D.log"),
             Domain(3, kRotateNone, ""), Domain(4, kRotateNone, "x.log", false)},
            {});
  ASSERT_EQ(pushed_.size(), 4u);
  EXPECT_EQ(pushed_[0].domainId, 2);
  EXPECT_EQ(Name(pushed_[0]), "d2-02.log");
  EXPECT_TRUE(pushed_[0].fileActive);
  EXPECT_FALSE(pushed_[1].fileActive);  // logging on, no template
  EXPECT_FALSE(pushed_[2].fileActive);  // template, logging off
  EXPECT_EQ(Name(pushed_[3]), "a5.log");
  EXPECT_TRUE(pushed_[3].file[kLogSystem]);
}

TEST_F(LogSettingsTest, RenamesAtTheBoundaryAndWhenTheClockGoesBack) {
  auto s = Make();
  s->Reload({Domain(1, kRotateDaily, "ftp%Y%N%D.log"), Domain(2, kRotateNone, "n%D.log")}, {});
  const int afterReload = pushes_;
  s->OnTimer();
  EXPECT_EQ(pushes_, afterReload);  // nothing changed: nothing handed over

  now_ = 1078271999;  // 23:59:59
  s->OnTimer();
  EXPECT_EQ(Name(pushed_[0]), "ftp20040302.log");
  now_ += 1;  // midnight
  s->OnTimer();
  EXPECT_EQ(Name(pushed_[0]), "ftp20040303.log");
  EXPECT_EQ(Name(pushed_[1]), "n02.log");  // no rotation: keeps the date of the reload

  // From 3 March 00:00:00, 2 * 86400 seconds back is 1 March 00:00:00. A rename that only looked
  // for a later day would keep 03 here.
  now_ -= 2 * 86400;  // clock set back two days
  s->OnTimer();
  EXPECT_EQ(Name(pushed_[0]), "ftp20040301.log");
}

TEST_F(LogSettingsTest, IPLogWrittenAtFirstTickThenEveryMinutesTimesSixtyPlusOne) {
  const std::string path = dir_ + "/ip.txt";
  int asked = 0;
  struct Case {
    IPLogSetup setup;
    bool on;
  };
  // Zero minutes, negative minutes and an empty file name each switch the IP log off. The address
  // source must not even be asked, and asked has to stay 0 for the counts further down.
  const Case off[] = {{{0, path}, false}, {{5, ""}, false}, {{-1, path}, false}};
  for (const Case& c : off) {
    auto s = Make();
    s->SetLocalAddressSource([&] {
      ++asked;
      return std::vector<std::string>{"10.0.0.2"};
    });
    s->Reload({}, c.setup);
    s->OnTimer();
    EXPECT_EQ(asked, 0) << c.setup.minutes << " " << c.setup.file;
  }

  auto s = Make();
  s->SetLocalAddressSource([&] {
    ++asked;
    return std::vector<std::string>{"10.0.0.2", "192.168.1.4"};
  });
  s->Reload({}, {1, path});
  s->OnTimer();
  EXPECT_EQ(Read(path), "10.0.0.2\n192.168.1.4\n");
  // With minutes at 1 the interval is 1 * 60 + 1 = 61 ticks: these 60 pass without a write and the
  // one after them asks again.
  for (int i = 0; i < 60; ++i) s->OnTimer();
  EXPECT_EQ(asked, 1);
  s->OnTimer();
  EXPECT_EQ(asked, 2);
  // A reload keeps the countdown running.
  s->Reload({}, {1, path});
  // Had the reload restarted the countdown, this tick would write like the first tick of a new
  // object, and asked would be 3.
  s->OnTimer();
  EXPECT_EQ(asked, 2);
}

// Settings name files by Windows paths; the files land where the drive
// table puts that drive.
TEST_F(LogSettingsTest, WindowsFileNamesMapThroughTheDriveTable) {
  plat::SetDriveTable(plat::DriveTable::Parse("C=" + dir_));
  auto s = Make();
  s->SetLocalAddressSource([] { return std::vector<std::string>{"10.0.0.2"}; });
  s->Reload({Domain(7, kRotateNone, "C:\\logs\\d%i.log"), Domain(8, kRotateNone, "D:\\d%i.log")},
            {1, "C:\\ip.txt"});
  s->OnTimer();
  // Made only after the reload: a target opens its folder when a line needs it, so the Append
  // below still finds it.
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/logs"));
  ASSERT_EQ(pushed_.size(), 2u);
  ASSERT_NE(pushed_[0].target, nullptr);
  EXPECT_TRUE(pushed_[0].target->Append("line\n", now_));
  plat::SetDriveTable(plat::DriveTable::FromEnvironment());
  EXPECT_EQ(Read(dir_ + "/logs/d7.log"), "line\n");
  EXPECT_EQ(Name(pushed_[1]), "");  // D: is not mapped: no file
  EXPECT_EQ(Read(dir_ + "/ip.txt"), "10.0.0.2\n");
}

}  // namespace

namespace {

TEST_F(LogSettingsTest, ReloadSwitchesSocketTraceForTheDomainsThatAskForIt) {
  std::vector<std::pair<plat::WPARAM, std::string>> lines;
  const plat::HWND window =
      plat::CreateWindow([&lines](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
        // The text behind l is copied into the pair's string, so the stored line does not depend
        // on the sender's buffer.
        if (m == kMsgTraceLine) lines.emplace_back(w, reinterpret_cast<const char*>(l));
        return plat::DefWindowProc(h, m, w, l);
      });
  {
    // The inner block ends the settings, the sockets and the logger before the window they report
    // to is destroyed.
    RFTPSLogger logger(window, StartUpLogPath(dir_), false);
    RWinSocket screen(0, 0, RWinSocket::kTcp, 1), file(0, 0, RWinSocket::kTcp, 2),
        neither(0, 0, RWinSocket::kTcp, 3);
    auto domain = [](int id, bool screenSwitch, bool fileSwitch) {
      LogDomainSetup d = Domain(id, kRotateNone, "x.log");
      d.screen[kLogWinSock] = screenSwitch;
      d.file[kLogWinSock] = fileSwitch;
      return d;
    };
    auto s = Make();
    s->Reload({domain(1, true, false), domain(2, false, true), domain(3, false, false)}, {});
    // Either switch is enough: domain 1 asks for the screen only, domain 2 for the file only.
    EXPECT_TRUE(screen.trace_on());
    EXPECT_TRUE(file.trace_on());
    EXPECT_FALSE(neither.trace_on());
    RWinSocket later(0, 0, RWinSocket::kTcp, 2);
    EXPECT_TRUE(later.trace_on()) << "a new socket of a traced domain traces from the start";

    // The lines reach the logger's window, tagged with the domain.
    EXPECT_EQ(RWinSocket::TracedHtons(&file, 0x1234), 0x3412);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 2u);
    EXPECT_EQ(lines[0].second, "Sock ID=" + std::to_string(file.id()) + " htons(0x1234) --> 0x3412");

    // Every rebuild starts from nothing.
    s->Reload({domain(1, false, false), domain(3, true, true)}, {});
    EXPECT_FALSE(screen.trace_on());
    EXPECT_FALSE(file.trace_on()) << "a domain gone from the list no longer traces";
    EXPECT_TRUE(neither.trace_on());
  }
  // The last reload switched domain 3 on, so tracing is turned off here before it can carry over
  // into another test.
  RWinSocket::TraceOffAll();
  plat::DestroyWindow(window);
  RWinSocket::ShutdownModule();
}

}  // namespace
