/*
 * Runs RIniServerOptions against small settings files and compares the result with a whole
 * settings record or with the exact lines of a section. The read and write tests are tables: each
 * row starts from Defaults(), changes the fields it is about, and leaves the rest to show that
 * nothing else moved. Written rows are mostly read back as well, which ties the writer's defaults
 * to the reader's. The last two tests cover the local administration port and password, including
 * file permissions and a failing write.
 */
#include "server/settings/ini_server_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>

#include "server/runtime/scrambled_value.h"
#include "server/settings/ini_test_fixture.h"

namespace {

// The two sizes differ from each other and from those used in the tables, so a swap of receive and
// send would show.
const SocketBufferDefaults kProbed{131072, 16384};

class ServerOptionsTest : public IniFileTest {
 protected:
  // Starts from a fresh record and a fresh options object, so each call reflects the file as it is
  // at that moment.
  RServerSettings Read() {
    RServerSettings s;
    RIniServerOptions(file_).IniReadServerSettings(s, kProbed);
    return s;
  }
  // The expected result for an empty file. The buffer sizes are set by hand because the reader
  // fills them from the probed values, not from the record's own initial ones.
  static RServerSettings Defaults() {
    RServerSettings s;
    s.SocketRcvBuffer = kProbed.Receive;
    s.SocketSndBuffer = kProbed.Send;
    return s;
  }
};

// PacketTimeOut is the exception among the written keys: the writer keeps it whenever it is above
// 0, so even a record full of defaults leaves that one line.
TEST_F(ServerOptionsTest, EmptyFileGivesDefaultsAndWritesBackOnlyPacketTimeOut) {
  RServerSettings s = Read();
  EXPECT_EQ(s, Defaults());
  // Stated outright because Defaults() takes these from the record's own initial values; the
  // comparison above shows only that reader and record agree, not that these switches are on.
  EXPECT_TRUE(s.Security && s.DirCacheEnable && s.PacketTimeOutDynamic && s.BlockFTPBounceAttack);
  EXPECT_EQ(s.DirListMask, "rw-rw-rw-");
  EXPECT_TRUE(RIniServerOptions(file_).IniWriteServerSettings(s, kProbed));
  EXPECT_EQ(Section("GLOBAL"), std::vector<std::string>{"PacketTimeOut=300"});
  EXPECT_EQ(Read(), s);
}

// One file text and the change it should make to Defaults(). An empty function means that the
// value is refused or equals the default, so the record stays as it was.
struct ReadCase {
  const char* lines;  // [GLOBAL] / [EXTERNAL] fixture text
  std::function<void(RServerSettings&)> expect;
};

// Whole records are compared, so a key that also touched another field, or was read into the wrong
// one, would fail.
TEST_F(ServerOptionsTest, EveryKeyReadsByItsRule) {
  // Refused values stand beside accepted ones. "maybe" is tried on Security, which defaults to
  // true, and on UseAllCiphers, which defaults to false, to show that a bad switch takes its own
  // default and not a fixed value. The first library row has a gap after ClientCheckDLL1: the list
  // ends there and ClientCheckDLL3 is not taken.
  const ReadCase cases[] = {
      {"[GLOBAL]\nSecurity=off\n", [](auto& s) { s.Security = false; }},
      {"[GLOBAL]\nSecurity=maybe\n", [](auto&) {}},
      {"[GLOBAL]\nUseAllCiphers=yes\n", [](auto& s) { s.UseAllCiphers = true; }},
      {"[GLOBAL]\nUseAllCiphers=maybe\n", [](auto&) {}},
      {"[GLOBAL]\nMaxNrUsers=12\n", [](auto& s) { s.MaxNrUsers = 12; }},
      {"[GLOBAL]\nMaxNrUsers=-5\n", [](auto&) {}},
      {"[GLOBAL]\nMaxNrUsers=abc\n", [](auto&) {}},
      {"[GLOBAL]\nCheckAnonPass=ON\n", [](auto& s) { s.CheckAnonPass = true; }},
      {"[GLOBAL]\nLowerCaseFileDir=1\n", [](auto& s) { s.LowerCaseFileDir = true; }},
      {"[GLOBAL]\nDeletePartialUploads=True\n", [](auto& s) { s.DeletePartialUploads = true; }},
      {"[GLOBAL]\nBlockFTPBounceAttack=no\n", [](auto& s) { s.BlockFTPBounceAttack = false; }},
      {"[GLOBAL]\nBlockAntiTimeOut=yes\n", [](auto& s) { s.BlockAntiTimeOut = true; }},
      {"[GLOBAL]\nDirCacheEnable=0\n", [](auto& s) { s.DirCacheEnable = false; }},
      {"[GLOBAL]\nDirCacheSize=1000\n", [](auto& s) { s.DirCacheSize = 250; }},
      {"[GLOBAL]\nDirCacheSize=0\n", [](auto&) {}},
      {"[GLOBAL]\nDirCacheSize=abc\n", [](auto&) {}},
      {"[GLOBAL]\nDirCacheTime=12s\n", [](auto& s) { s.DirCacheTime = 12; }},
      {"[GLOBAL]\nOpenFilesUploadMode=shared\n", [](auto& s) { s.OpenFilesUploadMode = 2; }},
      {"[GLOBAL]\nOpenFilesUploadMode=EXCLUSIVE\n", [](auto& s) { s.OpenFilesUploadMode = 1; }},
      {"[GLOBAL]\nOpenFilesDownloadMode=Shared\n", [](auto&) {}},
      {"[GLOBAL]\nOpenFilesDownloadMode=exclusive\n", [](auto& s) { s.OpenFilesDownloadMode = 1; }},
      {"[GLOBAL]\nDirListMask=rwxr-x\n", [](auto&) {}},
      {"[GLOBAL]\nDirListMask=RW-RW-RW-\n", [](auto&) {}},
      {"[GLOBAL]\nDirListMask=rwxr-xr-x--\n", [](auto& s) { s.DirListMask = "rwxr-xr-x"; }},
      {"[GLOBAL]\nAntiHammer=\n", [](auto&) {}},
      {"[GLOBAL]\nAntiHammer=on\n", [](auto& s) { s.AntiHammer = true; }},
      {"[GLOBAL]\nAntiHammerWindow=0\n", [](auto&) {}},
      {"[GLOBAL]\nAntiHammerWindow=7\n", [](auto& s) { s.AntiHammerWindow = 7; }},
      {"[GLOBAL]\nAntiHammerTries=9\n", [](auto& s) { s.AntiHammerTries = 9; }},
      {"[GLOBAL]\nAntiHammerBlock=60\n", [](auto& s) { s.AntiHammerBlock = 60; }},
      {"[GLOBAL]\nSocketInlineOOB=1\n", [](auto& s) { s.SocketInlineOOB = true; }},
      {"[GLOBAL]\nSocketKeepAlive=1\n", [](auto& s) { s.SocketKeepAlive = true; }},
      {"[GLOBAL]\nSocketNoNagle=1\n", [](auto& s) { s.SocketNoNagle = true; }},
      {"[GLOBAL]\nSocketRcvBuffer=4096\n", [](auto& s) { s.SocketRcvBuffer = 4096; }},
      {"[GLOBAL]\nSocketRcvBuffer=-3\n", [](auto&) {}},
      {"[GLOBAL]\nSocketSndBuffer=8192\n", [](auto& s) { s.SocketSndBuffer = 8192; }},
      {"[GLOBAL]\nPacketTimeOut=0\n", [](auto&) {}},
      {"[GLOBAL]\nPacketTimeOut=45\n", [](auto& s) { s.PacketTimeOut = 45; }},
      {"[GLOBAL]\nPacketTimeOutDynamic=off\n", [](auto& s) { s.PacketTimeOutDynamic = false; }},
      {"[GLOBAL]\nPASVPortStart=5000\n", [](auto& s) { s.PASVPortStart = 5000; }},
      {"[GLOBAL]\nPASVPortRange=-1\n", [](auto&) {}},
      {"[GLOBAL]\nPASVPortRange=100\n", [](auto& s) { s.PASVPortRange = 100; }},
      {"[GLOBAL]\nSpeedLimit=100\n", [](auto& s) { s.SpeedLimitUp = s.SpeedLimitDown = 100; }},
      {"[GLOBAL]\nSpeedLimit=100|20\n", [](auto& s) { s.SpeedLimitUp = s.SpeedLimitDown = 100; }},
      {"[GLOBAL]\nSpeedLimit=20|100\n", [](auto& s) { s.SpeedLimitDown = 100; }},
      {"[GLOBAL]\nSpeedLimit=10|-1\n", [](auto&) {}},
      {"[GLOBAL]\nIPLog=5|C:\\ip.txt\n", [](auto& s) { s.IPLogMinutes = 5, s.IPLogFile = "C:\\ip.txt"; }},
      {"[GLOBAL]\nIPLog=5000|x\n", [](auto& s) { s.IPLogMinutes = 999, s.IPLogFile = "x"; }},
      {"[GLOBAL]\nIPLog=x|C:\\ip.txt\n", [](auto&) {}},
      {"[GLOBAL]\nIPLog=0|C:\\ip.txt\n", [](auto& s) { s.IPLogFile = "C:\\ip.txt"; }},
      {"[GLOBAL]\nIPLog=7\n", [](auto& s) { s.IPLogMinutes = 7; }},
      {"[EXTERNAL]\nClientCheckDLL1=/lib/a.so\nClientCheckDLL3=/lib/c.so\n",
       [](auto& s) { s.ClientCheckDLLs = {"/lib/a.so"}; }},
      {"[EXTERNAL]\nClientCheckDLL1=/lib/a.so\nClientCheckDLL2=/lib/b.so\n",
       [](auto& s) { s.ClientCheckDLLs = {"/lib/a.so", "/lib/b.so"}; }},
  };
  for (const ReadCase& c : cases) {
    // Names the row by its file text when a comparison in the loop fails.
    SCOPED_TRACE(c.lines);
    Put(c.lines);
    RServerSettings expected = Defaults();
    c.expect(expected);
    EXPECT_EQ(Read(), expected);
  }
}

// One change to the defaults, the lines it should leave in [GLOBAL], and whether reading them
// gives the same record again.
struct WriteCase {
  std::function<void(RServerSettings&)> change;
  std::vector<std::string> global;  // the [GLOBAL] lines written
  // False where the reader does not return what was set: a SpeedLimitUp of 10 is stored as "10|-1"
  // but read as -1, and a PacketTimeOut of 0 is deleted and so read as 300.
  bool readsBack;
};

// Each row starts from an empty file, so the lines found are exactly those the writer chose to
// store.
TEST_F(ServerOptionsTest, WriterKeepsOnlyWhatDiffersFromTheDefault) {
  // Expected in nearly every row, since the default timeout is stored too. Its place matters
  // because the lines are compared in order: PacketTimeOutDynamic and the PASV keys are written
  // after it, the others before.
  const std::string timeOut = "PacketTimeOut=300";
  // The values sit close to a limit where there is one: DirCacheSize 26 beside the default 25,
  // AntiHammerTries 5 beside 4, and MaxNrUsers 0, the smallest number that is stored.
  const WriteCase cases[] = {
      {[](auto& s) { s.Security = false; }, {"Security=0", timeOut}, true},
      {[](auto& s) { s.UseAllCiphers = true; }, {"UseAllCiphers=1", timeOut}, true},
      {[](auto& s) { s.MaxNrUsers = 0; }, {"MaxNrUsers=0", timeOut}, true},
      {[](auto& s) { s.CheckAnonPass = true; }, {"CheckAnonPass=1", timeOut}, true},
      {[](auto& s) { s.LowerCaseFileDir = true; }, {"LowerCaseFileDir=1", timeOut}, true},
      {[](auto& s) { s.SpeedLimitUp = 100, s.SpeedLimitDown = 200; }, {"SpeedLimit=100|200", timeOut}, true},
      {[](auto& s) { s.SpeedLimitUp = 10; }, {"SpeedLimit=10|-1", timeOut}, false},
      {[](auto& s) { s.DeletePartialUploads = true; }, {"DeletePartialUploads=1", timeOut}, true},
      {[](auto& s) { s.BlockFTPBounceAttack = false; }, {"BlockFTPBounceAttack=0", timeOut}, true},
      {[](auto& s) { s.BlockAntiTimeOut = true; }, {"BlockAntiTimeOut=1", timeOut}, true},
      {[](auto& s) { s.DirCacheEnable = false; }, {"DirCacheEnable=0", timeOut}, true},
      {[](auto& s) { s.DirCacheSize = 26; }, {"DirCacheSize=26", timeOut}, true},
      {[](auto& s) { s.DirCacheTime = 60; }, {"DirCacheTime=60", timeOut}, true},
      {[](auto& s) { s.OpenFilesUploadMode = 1; }, {"OpenFilesUploadMode=Exclusive", timeOut}, true},
      {[](auto& s) { s.OpenFilesUploadMode = 2; }, {"OpenFilesUploadMode=Shared", timeOut}, true},
      {[](auto& s) { s.OpenFilesDownloadMode = 1; }, {"OpenFilesDownloadMode=Exclusive", timeOut}, true},
      {[](auto& s) { s.DirListMask = "rwx------"; }, {"DirListMask=rwx------", timeOut}, true},
      {[](auto& s) { s.AntiHammer = true; }, {"AntiHammer=1", timeOut}, true},
      {[](auto& s) { s.AntiHammerWindow = 31; }, {"AntiHammerWindow=31", timeOut}, true},
      {[](auto& s) { s.AntiHammerTries = 5; }, {"AntiHammerTries=5", timeOut}, true},
      {[](auto& s) { s.AntiHammerBlock = 301; }, {"AntiHammerBlock=301", timeOut}, true},
      {[](auto& s) { s.SocketInlineOOB = true; }, {"SocketInlineOOB=1", timeOut}, true},
      {[](auto& s) { s.SocketKeepAlive = true; }, {"SocketKeepAlive=1", timeOut}, true},
      {[](auto& s) { s.SocketNoNagle = true; }, {"SocketNoNagle=1", timeOut}, true},
      {[](auto& s) { s.SocketRcvBuffer = 1000; }, {"SocketRcvBuffer=1000", timeOut}, true},
      {[](auto& s) { s.SocketSndBuffer = 2000; }, {"SocketSndBuffer=2000", timeOut}, true},
      {[](auto& s) { s.PacketTimeOut = 0; }, {}, false},
      {[](auto& s) { s.PacketTimeOutDynamic = false; }, {timeOut, "PacketTimeOutDynamic=0"}, true},
      {[](auto& s) { s.PASVPortStart = 6000; }, {timeOut, "PASVPortStart=6000"}, true},
      {[](auto& s) { s.PASVPortRange = 50; }, {timeOut, "PASVPortRange=50"}, true},
  };
  RIniServerOptions options(file_);
  for (const WriteCase& c : cases) {
    RServerSettings s = Defaults();
    c.change(s);
    // The row with PacketTimeOut 0 expects no lines, and front() may not be called on an empty
    // vector.
    SCOPED_TRACE(c.global.empty() ? "(none)" : c.global.front());
    Put("");
    // Stops the test on a failed write, as the file would then say nothing about the row.
    ASSERT_TRUE(options.IniWriteServerSettings(s, kProbed));
    EXPECT_EQ(Section("GLOBAL"), c.global);
    if (c.readsBack) {
      EXPECT_EQ(Read(), s);
    }
  }
}

// The file holds values that differ from the defaults and must go, and SocketRcvBuffer=131072,
// which equals the probed size and must go as well. Version, IPLog and the library list are not
// among the writer's keys and must stay.
TEST_F(ServerOptionsTest, WritingDefaultsDeletesStoredValuesAndLeavesOtherKeys) {
  Put("[GLOBAL]\nVersion=5.2.0.0\nSecurity=0\nUseAllCiphers=1\nMaxNrUsers=3\nSpeedLimit=100\n"
      "DirCacheSize=9\nOpenFilesUploadMode=Shared\nDirListMask=rwxrwxrwx\nAntiHammer=1\n"
      "AntiHammerTries=2\nSocketRcvBuffer=131072\nSocketSndBuffer=1\nPASVPortStart=7000\n"
      "IPLog=5|x\n[EXTERNAL]\nClientCheckDLL1=a.so\n");
  ASSERT_TRUE(RIniServerOptions(file_).IniWriteServerSettings(Defaults(), kProbed));
  // The kept lines hold their old order; PacketTimeOut was not in the file and comes after them.
  EXPECT_EQ(Section("GLOBAL"), (std::vector<std::string>{"Version=5.2.0.0", "IPLog=5|x", "PacketTimeOut=300"}));
  EXPECT_EQ(Section("EXTERNAL"), std::vector<std::string>{"ClientCheckDLL1=a.so"});
}

// Covers a path that cannot be written and an empty path; both must come back as false from the
// final Apply.
TEST_F(ServerOptionsTest, FailedWriteIsReported) {
  RIniFile unwritable(UnwritablePath());
  EXPECT_FALSE(RIniServerOptions(unwritable).IniWriteServerSettings(Defaults(), kProbed));
  RIniFile none("");
  EXPECT_FALSE(RIniServerOptions(none).IniWriteServerSettings(Defaults(), kProbed));
}

TEST_F(ServerOptionsTest, LocalSetupPortAndPassword) {
  const struct {
    const char* value;
    // A null value leaves the key out altogether. The rows stand on both sides of the upper limit,
    // 65535 and 65536, and the leading blank in " 65535" must not spoil the number.
    std::int32_t port;
  } ports[] = {{nullptr, 43958}, {"0", 43958}, {"65536", 43958}, {"abc", 43958}, {"2121", 2121}, {" 65535", 65535}};
  RIniServerOptions options(file_);
  for (const auto& c : ports) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    Put(c.value ? std::string("[GLOBAL]\nLocalSetupPortNo=") + c.value + "\n" : "");
    // No row expects -1, so a reader that left the port alone would be noticed.
    std::int32_t port = -1;
    options.IniReadLocalSetupPort(port);
    EXPECT_EQ(port, c.port);
  }

  // Nothing, or the built-in password of old in either form, is no
  // password at all.
  const struct {
    const char* what;
    std::string global;
    // Also gives the expected answer: an empty password here means that the call must return
    // false.
    std::string password;
  } passwords[] = {
      {"missing", "", ""},
      {"empty", "LocalSetupPassword=\n", ""},
      {"no hexadecimal digits", "LocalSetupPassword=zz\n", ""},
      {"old default, plain", std::string("LocalSetupPassword=") + kDefaultLocalSetupPassword + "\n", ""},
      {"old default, scrambled", "LocalSetupPassword=" + ScrambleValue(kDefaultLocalSetupPassword) + "\n", ""},
      {"stored", "LocalSetupPassword=" + ScrambleValue("s3cret pass") + "\n", "s3cret pass"},
  };
  for (const auto& c : passwords) {
    SCOPED_TRACE(c.what);
    Put("[GLOBAL]\n" + c.global);
    // A refused value must clear the caller's string, not just return false.
    std::string password = "left over";
    EXPECT_EQ(options.IniReadLocalSetupPassword(password), !c.password.empty());
    EXPECT_EQ(password, c.password);
  }
}

// Checks length and character class only, since the text itself is random.
bool IsMadePassword(const std::string& password) {
  if (password.size() != kLocalSetupPasswordChars) return false;
  for (char c : password) {
    // std::isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Without a usable stored password one is made and stored scrambled; a
// stored one stays as it is. A rewritten file is owner-only.
TEST_F(ServerOptionsTest, LocalSetupPasswordIsMadeOnlyWhenNoneIsStored) {
  // Compared further down with the raw text in the file, to show that a usable password is not
  // written again.
  const std::string stored = ScrambleValue("kept pass");
  const struct {
    const char* what;
    std::string global;
    bool made;
  } cases[] = {
      {"no key", "Version=5.2.0.0\n", true},
      {"empty key", "LocalSetupPassword=\nVersion=5.2.0.0\n", true},
      {"old default", "LocalSetupPassword=" + ScrambleValue(kDefaultLocalSetupPassword) + "\nVersion=5.2.0.0\n", true},
      {"key present", "LocalSetupPassword=" + stored + "\nVersion=5.2.0.0\n", false},
  };
  RIniServerOptions options(file_);
  // Holds the password made for the previous row, so that the next one can be compared with it.
  std::string first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("[GLOBAL]\n" + c.global);
    // Opened to group and others beforehand: 0600 afterwards can then only come from the rewrite,
    // and an unchanged 0644 goes with a file that was left alone.
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    // Starts as the opposite of the expected answer, so the call has to set it in either case.
    bool made = !c.made;
    ASSERT_TRUE(options.IniMakeLocalSetupPassword(&made));
    EXPECT_EQ(made, c.made);
    std::string password;
    ASSERT_TRUE(options.IniReadLocalSetupPassword(password));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.made ? 0600u : 0644u);
    // The rewrite must carry the other keys over; Version stands in every row for this.
    EXPECT_EQ(file_.Read("GLOBAL", "Version", "", kShortValue), "5.2.0.0");
    if (!c.made) {
      EXPECT_EQ(file_.Read("GLOBAL", "LocalSetupPassword", "", kLongValue), stored);
      continue;
    }
    EXPECT_TRUE(IsMadePassword(password)) << password;
    // The file must hold the scrambled form, not the password itself.
    EXPECT_EQ(file_.Read("GLOBAL", "LocalSetupPassword", "", kLongValue), ScrambleValue(password));
    EXPECT_NE(password, first) << "each made password is new";
    first = password;
    // The next start keeps it.
    ASSERT_TRUE(options.IniMakeLocalSetupPassword(&made));
    // The first call left this true, so false must come from the second one, which found the
    // password just stored.
    EXPECT_FALSE(made);
    std::string again;
    ASSERT_TRUE(options.IniReadLocalSetupPassword(again));
    EXPECT_EQ(again, password);
  }
  // Without a writable file nothing is made, and that is reported.
  RIniFile unwritable(UnwritablePath());
  // Starts true to show that a failed write also clears it.
  bool made = true;
  EXPECT_FALSE(RIniServerOptions(unwritable).IniMakeLocalSetupPassword(&made));
  EXPECT_FALSE(made);
}

}  // namespace
