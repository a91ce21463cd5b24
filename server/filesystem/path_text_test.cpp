/*
 * Table-driven tests of the path text functions; they work on strings alone and need no files or
 * folders. Each row holds an input with its full expected result, and the loop under the table
 * runs the function on a fresh copy, because the functions edit their argument in place. Separate
 * cases cover over-long text, a home that contains the home marker, and names longer than the
 * strip limit.
 */
#include "server/filesystem/path_text.h"

#include <gtest/gtest.h>

namespace {

// Every row is joined with C:\home\bob as rootReal; it shows in the results of the '~' row and of
// the locked rows with rooted text.
TEST(PathTextTest, JoinClientPath) {
  struct Case {
    const char* text;
    const char* base;
    bool locked;
    // Passed as checkDevices; con.txt appears with both values, giving CON: with the test on and
    // an ordinary file name with it off.
    bool devices;
    const char* joined;
  } cases[] = {
      {"  ", "C:\\ftp", false, true, "C:\\ftp"},
      {"pub/x.txt", "C:\\ftp", false, true, "C:\\ftp\\pub\\x.txt"},
      {"../..\\../x", "C:\\ftp\\in", false, true, "C:\\x"},
      {"\\..", "C:\\ftp", false, true, "C:\\"},
      {"./a/./b/", "C:\\ftp", false, true, "C:\\ftp\\a\\b"},
      {"/d/x", "C:\\ftp", false, true, "d:\\x"},
      {"/d", "C:\\ftp", false, true, "d:\\"},
      {"/C:/x", "D:\\ftp", false, true, "C:\\x"},
      {"\\x", "C:\\ftp\\in", false, true, "x:\\"},
      {"\\xy", "C:\\ftp\\in", false, true, "C:\\xy"},
      {"\\xy", "\\\\srv\\share\\in", false, true, "\\\\srv\\share\\xy"},
      {"D:", "C:\\ftp", false, true, "D:\\"},
      {"D:x", "C:\\ftp", false, true, "D:\\"},
      {"\\\\srv\\share\\..\\x", "C:\\", false, true, "\\\\srv\\x"},
      {"\\\\\\xy", "C:\\ftp", false, true, "C:\\xy"},
      {"a \\  b\\c", "C:\\ftp", false, true, "C:\\ftp\\a\\b\\c"},
      {"a\\\\b", "C:\\ftp", false, true, "C:\\ftp\\a\\b"},
      {"name.\\x...\\...\\y", "C:\\ftp", false, true, "C:\\ftp\\name\\x\\y"},
      {"ab:c", "C:\\ftp", false, true, "C:\\ftp\\abc"},
      {"x\\con:", "C:\\ftp", false, false, "C:\\ftp\\x\\con:"},
      {"a\\~\\b", "C:\\ftp", false, true, "C:\\home\\bob\\b"},
      {"con.txt", "C:\\ftp", false, true, "CON:"},
      {"x\\com1\\y", "C:\\ftp", false, true, "COM1:"},
      {"x\\Lpt2:", "C:\\ftp", false, true, "LPT2:"},
      {"con.txt", "C:\\ftp", false, false, "C:\\ftp\\con.txt"},
      {"COM10\\CONFIG\\PRNX", "C:\\ftp", false, true, "C:\\ftp\\COM10\\CONFIG\\PRNX"},
      // Locked: rooted texts start at the home, drives are plain names.
      {"/x", "C:\\home\\bob\\in", true, true, "C:\\home\\bob\\x"},
      {"/../../..", "C:\\home\\bob", true, true, "C:\\"},
      {"/d/x", "C:\\home\\bob", true, true, "C:\\home\\bob\\d\\x"},
      {"y", "C:\\home\\bob\\in", true, true, "C:\\home\\bob\\in\\y"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The function takes checkDevices before locked, the reverse of the row's field order; two
    // swapped bools would still compile.
    JoinClientPath(text, c.base, "C:\\home\\bob", c.devices, c.locked);
    // Prints c.text because text already holds the result by now.
    EXPECT_EQ(text, c.joined) << "'" << c.text << "' on " << c.base << (c.locked ? " locked" : "");
  }
}

TEST(PathTextTest, JoinClientPathBoundsLongTextsAndHomeLoops) {
  // Longer than both limits: the input is cut to 2047 characters and the joined path finally to
  // 1948. The cut falls among the 'a's, so no trailing '\' is removed and the size is exactly the
  // limit.
  std::string text(5000, 'a');
  JoinClientPath(text, "C:\\", "C:\\", false, false);
  EXPECT_EQ(text.size(), kJoinResultLimit);
  // A home that holds '~' itself must not loop.
  text = "~\\x";
  JoinClientPath(text, "C:\\", "C:\\~", false, false);
  EXPECT_TRUE(text.starts_with("C:\\")) << text;
}

// The two halves are normalised independently, so a row may pair unrelated texts to cover two
// cases at once.
TEST(PathTextTest, NormalizePathPair) {
  struct Case {
    RPathPair in;
    RPathPair out;
  } cases[] = {
      {{"C:", ""}, {"C:\\", "/"}},
      {{"C:/ftp/", "C:\\ftp\\"}, {"C:\\ftp", "/C:/ftp"}},
      {{"\\\\\\srv\\share\\", "x"}, {"\\\\srv\\share", "/x"}},
      {{"\\C:\\x", "//x//"}, {"C:\\x", "//x/"}},
      {{"C:\\a\\\\b", "/"}, {"C:\\a\\b", "/"}},
      {{"\\", "/a/"}, {"\\", "/a"}},
      {{"", "\\a\\b"}, {"", "/a/b"}},
  };
  for (Case& c : cases) {
    RPathPair pair = c.in;
    NormalizePathPair(pair);
    EXPECT_EQ(pair.real, c.out.real) << c.in.real;
    EXPECT_EQ(pair.virt, c.out.virt) << c.in.virt;
  }
}

TEST(PathTextTest, ComponentOperations) {
  struct Case {
    RPathPair in;
    // "append" adds name to both halves; any other word strips both, and name then just appears in
    // the failure message.
    const char* op;
    const char* name;
    RPathPair out;
  } cases[] = {
      {{"C:\\", "/"}, "append", "/x", {"C:\\x", "/x"}},
      {{"", ""}, "append", "x", {"x", "x"}},
      {{"C:\\ftp", "/C:/ftp"}, "append", "sub/", {"C:\\ftp\\sub", "/C:/ftp/sub"}},
      {{"C:", "/"}, "append", "\\", {"C:\\", "/"}},
      {{"C:\\ftp", "/C:/ftp"}, "append", "", {"C:\\ftp", "/C:/ftp"}},
      {{"C:\\ftp", "/C:/ftp"}, "strip", "", {"C:\\", "/C:"}},
      {{"C:\\", "/x"}, "strip", "", {"C:\\", "/"}},
      {{"\\\\srv\\share\\x", "/"}, "strip", "", {"\\\\srv\\share", "/"}},
      {{"name", "name"}, "strip", "", {"name", "name"}},
  };
  for (Case& c : cases) {
    RPathPair pair = c.in;
    if (std::string(c.op) == "append") {
      AppendRealPathComponent(pair, c.name);
      AppendVirtualPathComponent(pair, c.name);
    } else {
      StripRealPathComponent(pair);
      StripVirtualPathComponent(pair);
    }
    EXPECT_EQ(pair.real, c.out.real) << c.op << " " << c.in.real << " " << c.name;
    EXPECT_EQ(pair.virt, c.out.virt) << c.op << " " << c.in.virt << " " << c.name;
  }
  RPathPair longName{"", "/a/" + std::string(300, 'n')};
  StripVirtualPathComponent(longName);
  // The strip removes the '/' and 254 of the 300 characters behind it, which leaves 46 directly
  // after "/a".
  EXPECT_EQ(longName.virt, "/a" + std::string(46, 'n'));
}

TEST(PathTextTest, RootsAndAbsolutePaths) {
  struct Case {
    // The row C:\ftp with "/" is a root through its virtual half alone; the other rows are decided
    // by the real half.
    RPathPair pair;
    bool root;
  } cases[] = {{{"C:\\", "/C:"}, true},          {{"\\\\srv\\share", "//srv/share"}, true},
               {{"C:\\ftp", "/"}, true},          {{"\\\\srv", "//srv"}, false},
               {{"C:\\ftp", "/C:/ftp"}, false},   {{"\\\\srv\\share\\x", "//srv/share/x"}, false}};
  for (const Case& c : cases) EXPECT_EQ(IsRootPathPair(c.pair), c.root) << c.pair.real << " " << c.pair.virt;
  for (const char* text : {"\\x", "C:", "C:\\x", "\\\\srv"}) EXPECT_TRUE(IsAbsolutePath(text)) << text;
  // "x\C:" has its colon too far back, and "/x" still has the client's separator.
  for (const char* text : {"", "x", "x\\C:", "/x"}) EXPECT_FALSE(IsAbsolutePath(text)) << text;
  // Ä is expected back unchanged: the lowering applies to the ASCII letters here.
  RPathPair pair{"C:\\FTP\\Ä", "/C:/FTP"};
  LowerCasePathPair(pair);
  EXPECT_EQ(pair.real, "c:\\ftp\\Ä");
  EXPECT_EQ(pair.virt, "/c:/ftp");
}

}  // namespace
