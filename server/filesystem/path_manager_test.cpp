#include "server/filesystem/path_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "server/filesystem/filesystem_test_fixture.h"
#include "server/runtime/text_utils.h"

namespace {

struct ResolveCase {
  const char* path;
  const char* real;
  const char* virt;
};

std::string lowered(std::string text) { return StrToLower(text); }

bool HasDotComponent(const std::string& virt) {
  std::string padded = virt + "/";
  return padded.find("/../") != std::string::npos || padded.find("/./") != std::string::npos;
}

void ExpectResolves(const RPathManager& paths, const ResolveCase& c) {
  RPathPair pair = paths.Resolve(c.path);
  EXPECT_EQ(pair.real, c.real) << "'" << c.path << "'";
  EXPECT_EQ(pair.virt, c.virt) << "'" << c.path << "'";
}

class PathManagerTest : public FilesystemTest {
 protected:
  void SetUp() override {
    FilesystemTest::SetUp();
    MakeFolders({"c/FTP/pub", "c/FTP/sub", "d/tmp", "c/FTP/Bob/pub", "c/FTP/Alice", "c/FTP/Bobby", "c/Program~1",
                 "d/Data/in", "e/Public", "c/Program Files/Tools"});
    WriteFile("c/FTP/x.txt");
    WriteFile("c/FTP/Alice/secret.txt");
    WriteFile("c/FTP/Alice/secret~");
    WriteFile("c/FTP/Tools.lnk", ShortcutBytes{.local = "C:\\Program Files\\Tools"}.Build());
    source.Set(1,
               {"C:\\ftp|pubx|E:\\Public", "C:\\ftp|tobin|..\\bin", "C:\\ftp|loop|loop", "C:\\FTP\\Bob|out|E:\\Public",
                "C:\\FTP\\Bob|outrel|..\\Alice", "C:\\FTP\\Bob|outhome|~\\..\\Alice", "C:\\FTP\\Bob|outunc|\\\\srv\\share",
                "C:\\FTP\\Bob|outdrive|/C:/FTP/Alice", "C:\\FTP\\Bob|outdots|pub\\..\\..\\Alice",
                "C:\\FTP\\Bob|chain|outrel", "C:\\FTP\\Bob\\pub|up|..\\..\\Alice", "|anywhere|..\\..\\..\\..",
                "C:\\FTP\\Bob|inside|pub"},
               {"D:\\Data|C:\\ftp|data", "E:\\Public|C:\\FTP\\Bob|pubmap", "D:\\Data|C:\\FTP\\Bob|data"});
    Rebuild();
  }

  RPathManager Unlocked() {
    RPathManager paths(1, keepCase);
    paths.SetHome(1, "admin", "C:\\", false);
    paths.current = RPathPair{"C:\\ftp", "/C:/ftp"};
    return paths;
  }
  RPathManager LockedBob() {
    RPathManager paths(1, keepCase);
    paths.SetHome(1, "bob", "C:\\FTP\\Bob", true);
    return paths;
  }
};

TEST_F(PathManagerTest, StateAcrossResetLoginAndFolderChange) {
  RPathManager paths(1, keepCase);
  EXPECT_EQ(paths.current.real, "C:\\");
  EXPECT_EQ(paths.current.virt, "/C:");
  paths = LockedBob();
  EXPECT_EQ(paths.root.real, "C:\\FTP\\Bob");
  EXPECT_EQ(paths.root.virt, "/C:/FTP/Bob");
  EXPECT_EQ(paths.current.virt, "/");
  EXPECT_TRUE(paths.lockInHome);
  EXPECT_EQ(paths.Resolve("").virt, "/");  // empty: the current folder as it is
  paths.SetCurrentDir(paths.Resolve("PUB/"));
  EXPECT_EQ(paths.current.virt, "/pub");
  EXPECT_EQ(paths.current.real, "c:\\ftp\\bob\\pub");
  paths.Reset();
  EXPECT_FALSE(paths.lockInHome);
  EXPECT_EQ(paths.root.real, "C:\\");
  keepCase = false;
  paths.Reset();
  EXPECT_EQ(paths.current.virt, "/c:");
}

TEST_F(PathManagerTest, UnlockedResolution) {
  RPathManager paths = Unlocked();
  const ResolveCase cases[] = {
      {"pub/../x.txt", "C:\\ftp\\x.txt", "/C:/ftp/x.txt"},
      {"/", "C:\\", "/C:"},
      {"/d", "d:\\", "/d:"},
      {"/d/tmp", "d:\\tmp", "/d:/tmp"},
      {"/D:/tmp", "D:\\tmp", "/D:/tmp"},
      {"D:report", "D:\\", "/D:"},
      {"  pub  ", "C:\\ftp\\pub", "/C:/ftp/pub"},
      {"pub. ", "C:\\ftp\\pub", "/C:/ftp/pub"},
      {"pub...", "C:\\ftp\\pub", "/C:/ftp/pub"},
      {"ab:c", "C:\\ftp\\abc", "/C:/ftp/abc"},
      {"   ", "C:\\ftp", "/C:/ftp"},
      {"con", "CON:", "/CON:"},
      {"CON.txt", "CON:", "/CON:"},
      {"sub/aux/x", "AUX:", "/AUX:"},
      {"console", "C:\\ftp\\console", "/C:/ftp/console"},
      {"com10", "C:\\ftp\\com10", "/C:/ftp/com10"},
      {"data/report.txt", "D:\\Data\\report.txt", "/C:/ftp/data/report.txt"},
      {"pubx/a.txt", "E:\\Public\\a.txt", "/E:/Public/a.txt"},
      {"tobin", "C:\\bin", "/C:/bin"},
      {"loop/x", "C:\\ftp\\loop\\x", "/C:/ftp/loop/x"},
      {"/C:/FTP/Tools/x.txt", "C:\\Program Files\\Tools\\x.txt", "/C:/Program Files/Tools/x.txt"},
      {"/C:/program~1/x", "C:\\Program~1\\x", "/C:/program~1/x"},
      {"/C:/nothing~1/x", "C:\\nothing~1\\x", "/C:/nothing~1/x"},
      {"//srv/share/..", "", "//srv"},
  };
  for (const ResolveCase& c : cases) ExpectResolves(paths, c);

  keepCase = false;
  ExpectResolves(paths, {"pub/../x.txt", "C:\\ftp\\x.txt", "/c:/ftp/x.txt"});
  ExpectResolves(paths, {"con", "CON:", "/con:"});
}

// Each manager reads the switch of its own server: a second server with
// LowerCaseFileDir on in the same process changes nothing for the first.
TEST_F(PathManagerTest, EachManagerReadsItsOwnServersLetterCaseSwitch) {
  const bool otherServerKeepsCase = false;
  RPathManager kept = Unlocked();
  RPathManager lowered(1, otherServerKeepsCase);
  lowered.SetHome(1, "admin", "C:\\", false);
  lowered.current = kept.current;
  ExpectResolves(kept, {"pub/../x.txt", "C:\\ftp\\x.txt", "/C:/ftp/x.txt"});
  ExpectResolves(lowered, {"pub/../x.txt", "C:\\ftp\\x.txt", "/c:/ftp/x.txt"});
  // A settings change reaches a running session's paths at once.
  keepCase = false;
  ExpectResolves(kept, {"pub/../x.txt", "C:\\ftp\\x.txt", "/c:/ftp/x.txt"});
}

TEST_F(PathManagerTest, LockedResolution) {
  RPathManager paths = LockedBob();
  const ResolveCase cases[] = {
      {"../../Windows", "C:\\FTP\\Bob", "/"},
      {"../Bobby", "C:\\FTP\\Bob", "/"},
      {"/C:/Windows", "C:\\FTP\\Bob\\C\\Windows", "/C/Windows"},
      {"pub", "C:\\FTP\\Bob\\pub", "/pub"},
      {"out", "C:\\FTP\\Bob", "/"},
      {"pubmap", "E:\\Public", "/pubmap"},
      {"pubmap/x", "E:\\Public\\x", "/pubmap/x"},
      {"inside/x", "C:\\FTP\\Bob\\pub\\x", "/pub/x"},
      {"~", "C:\\FTP\\Bob", "/"},
      {"x/~/pub", "C:\\FTP\\Bob\\pub", "/pub"},
  };
  for (const ResolveCase& c : cases) ExpectResolves(paths, c);
  // Link targets in listings resolve without the lock.
  EXPECT_EQ(paths.ResolveWithBase("E:\\Public", "", false).real, "E:\\Public");
  EXPECT_EQ(paths.ResolveWithBase("x", "pub", true).real, "C:\\FTP\\Bob\\pub\\x");
}

// Whatever a locked client types, the real path names the home, the
// mapped folder inside it, or nothing that can be opened.
TEST_F(PathManagerTest, EscapeAttemptsNeverLeaveALockedHome) {
  std::vector<std::string> attempts = {
      // drive letters and FTP drive forms
      "C:", "C:/", "C:\\", "c:..", "/C:/FTP/Alice", "C:\\FTP\\Alice\\secret.txt", "/c/FTP/Alice", "\\c\\FTP\\Alice",
      "D:", "/D:/Data", "E:/", "/e", "C:../Alice", "/C:/../Alice", "C:/FTP/Bob/../Alice",
      // share and device namespace forms
      "\\\\srv\\share", "//srv/share/x", "\\\\?\\C:\\FTP\\Alice", "\\\\.\\C:\\", "\\\\localhost\\c$\\FTP",
      "///FTP/Alice", "\\\\\\FTP\\Alice", "//../Alice",
      // device names
      "CON", "con.txt", "NUL", "aux:", "COM1/../x", "LPT1.txt", "prn", "x/clock$/y",
      // links and mappings pointing out
      "out", "out/x", "outrel", "outrel/secret.txt", "outhome/secret.txt", "outunc/x", "outdrive/secret.txt",
      "outdots", "chain/secret.txt", "pub/up/secret.txt", "anywhere", "anywhere/FTP/Alice", "data/../../Alice",
      "data/in/../../../Alice", "pubmap/../Alice", "data/.?/x~", "data/.*/secret~",
      // short-name rebuilding and wildcards
      ".?/Alice/secret~", "pub/.?/.?/Alice/secret~", "*/Alice/secret~", "?/x~", ".?~/x~", "..?/Alice/secret~",
      // case variants
      "../../ftp/alice", "../../FTP/ALICE/SECRET.TXT", "/../BOB/../Alice", "../bob/../Alice", "../BOBBY",
      "../Bob/../Bobby", "/../bobby/x",
  };
  // URL-encoded forms, raw and as a session with URL decoding hands them over.
  for (const char* encoded : {"%2e%2e/%2e%2e/Alice", "..%2f..%2fAlice", "%2e%2e%5c%2e%2e%5cAlice", "%2E%2E/Bobby",
                              "%252e%252e/Alice", "..%5c..%5c..%5cFTP%5cAlice", "%2e%2e%2f%2e%3f/Alice/secret~"}) {
    attempts.push_back(encoded);
    std::string decoded = encoded;
    UrlDecode(decoded.data());
    attempts.push_back(decoded.c_str());
  }
  // '..' in every spelling and separator, before every target.
  for (const char* up : {"..", "../..", "../../..", "..\\..\\..", "..//..//..", "./../.", "...", "....", ". .", ".. ",
                         " ..", "..\t", "~/..", "~/../..", "pub/../../..", "\\..\\..", "/..", "pub\\..\\..",
                         "..\\/..", "pub/./../.."}) {
    for (const char* target : {"", "Alice", "Alice/secret.txt", "Bobby", "../etc/passwd"}) {
      attempts.push_back(std::string(up) + "/" + target);
    }
  }
  // A real path cut at its length limit must not end in "..".
  attempts.push_back(std::string(286, 'p') + "/..x/../Alice");
  attempts.push_back("data/" + std::string(286, 'p') + "/..x");
  attempts.push_back(std::string(287, 'p') + "/..x");
  ASSERT_GE(attempts.size(), 100u);

  auto table = plat::CurrentDriveTable();
  for (bool keep : {true, false}) {
    keepCase = keep;
    RPathManager paths = LockedBob();
    for (RPathPair base : {RPathPair{"C:\\FTP\\Bob", "/"}, RPathPair{"C:\\FTP\\Bob\\pub", "/pub"}}) {
      paths.current = base;
      for (const std::string& attempt : attempts) {
        RPathPair pair = paths.Resolve(attempt);
        plat::MappedPath mapped;
        bool inside = table->Map(pair.real, mapped) != 0;  // nothing there to open
        if (!inside && mapped.hostRoot == Host("c") && mapped.components.size() >= 2) {
          inside = lowered(mapped.components[0]) == "ftp" && lowered(mapped.components[1]) == "bob";
        }
        if (!inside && mapped.hostRoot == Host("d") && !mapped.components.empty()) {
          inside = lowered(mapped.components[0]) == "data";
        }
        if (!inside && mapped.hostRoot == Host("e") && !mapped.components.empty()) {
          inside = lowered(mapped.components[0]) == "public";  // the mapping pubmap
        }
        EXPECT_TRUE(inside) << "'" << attempt << "' from " << base.virt << " gave " << pair.real;
        EXPECT_TRUE(pair.virt.starts_with("/") && !HasDotComponent(pair.virt))
            << "'" << attempt << "' gave " << pair.virt;
      }
    }
  }
}

TEST_F(PathManagerTest, VirtualPathTakesTheCaseOfTheListing) {
  MakeFolders({"c/FTP/Public"});
  RPathManager paths = Unlocked();
  struct Case {
    const char* real;
    const char* virt;
    const char* matched;
  } cases[] = {
      {"C:\\FTP\\Public", "/c:/ftp/public", "/c:/FTP/Public"},
      {"C:\\FTP\\none", "/C:/ftp/NONE", "/c:/FTP/none"},
      {"C:\\ftp\\data", "/C:/FTP/DATA", "/c:/FTP/data"},  // a mapped name in its configured case
      {"C:\\FTP\\pubx", "/C:/ftp/PUBX", "/c:/FTP/pubx"},  // a link
  };
  for (const Case& c : cases) {
    RPathPair pair{c.real, c.virt};
    MatchVirtualPathCase(pair, paths);
    EXPECT_EQ(pair.virt, c.matched) << c.virt;
    EXPECT_EQ(pair.real, lowered(c.real)) << c.virt;
  }
  RPathPair share{"\\\\srv", "//srv"};
  MatchVirtualPathCase(share, paths);
  EXPECT_EQ(share.real, "\\\\srv");  // no share name: left exactly as it was

  RPathManager locked = LockedBob();
  RPathPair pair{"C:\\FTP\\Bob\\PUB", "/PUB/Out"};
  MatchVirtualPathCase(pair, locked);
  EXPECT_EQ(pair.virt, "/pub/out");
}

// Going down from the current folder matches only the names added; any
// other change of folder matches the whole path again.
TEST_F(PathManagerTest, AFolderBelowTheCurrentOneKeepsTheCaseOfItsPath) {
  MakeFolders({"c/FTP/Public/Sub/Deep"});
  RPathManager paths(1, keepCase);
  paths.SetHome(1, "admin", "C:\\", false);
  paths.SetCurrentDir(paths.Resolve("/c:/ftp/public"));
  EXPECT_EQ(paths.current.virt, "/c:/FTP/Public");
  // The folders above are renamed in letter case only: names still match.
  ASSERT_EQ(::rename(Host("c/FTP").c_str(), Host("c/Ftp").c_str()), 0);
  paths.SetCurrentDir(paths.Resolve("SUB"));
  EXPECT_EQ(paths.current.virt, "/c:/FTP/Public/Sub");
  paths.SetCurrentDir(paths.Resolve("deep"));
  EXPECT_EQ(paths.current.virt, "/c:/FTP/Public/Sub/Deep");
  paths.SetCurrentDir(paths.Resolve(".."));
  EXPECT_EQ(paths.current.virt, "/c:/Ftp/Public/Sub");
  paths.SetCurrentDir(paths.Resolve("/C:/FTP/PUBLIC/sub/deep"));
  EXPECT_EQ(paths.current.virt, "/c:/Ftp/Public/Sub/Deep");
}

// An absent name is looked at once to place it: the walk that looks for
// mapped names and links on its way does not ask again for the whole path
// it just found absent. Its folders are still asked on the way, and a
// mapped name or a link of that name still answers.
TEST_F(PathManagerTest, AnAbsentNameIsLookedAtOnce) {
  struct Counting : PlatformFiles {
    std::map<std::string, int> asked;
    bool Stat(std::string_view path, FileStatus& status) override {
      ++asked[lowered(std::string(path))];
      return PlatformFiles::Stat(path, status);
    }
  } counting;
  SetSystemFiles(&counting);
  const RPathManager paths = Unlocked();
  struct Case {
    const char* path;
    const char* real;
  };
  const Case cases[] = {
      {"new.txt", "C:\\ftp\\new.txt"},
      {"pub/new.txt", "C:\\ftp\\pub\\new.txt"},
      {"data", "D:\\Data"},                       // a mapped name
      {"tools", "C:\\Program Files\\Tools"},    // a shortcut file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    counting.asked.clear();
    EXPECT_EQ(lowered(paths.Resolve(c.path).real), lowered(c.real));
    std::string whole = std::string("c:\\ftp\\") + c.path;
    std::replace(whole.begin(), whole.end(), '/', '\\');
    EXPECT_EQ(counting.asked[whole], 1);
  }
  SetSystemFiles(&files_);
}

}  // namespace
