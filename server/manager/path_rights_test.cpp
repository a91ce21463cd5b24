/*
 * Holds the rule walk to tables of rules, requests and expected answers. The matching test is pure
 * text and needs no host. The others run on a fixture that installs a fake file system
 * process-wide, because a few answers depend on whether a path is an existing folder. Two tests
 * fill a request, pass it to CheckPathRules and read back the result, or the texts it carries. The
 * last two ask RulesGrantPath for sets of rights, the final one with its own folder test in place
 * of the fake.
 */
#include "server/manager/path_rights.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/boundary/security_request.h"
#include "server/runtime/system_files.h"

namespace {

// Stands in for the host's file system. Only the paths listed in folders exist, so a lookup of a
// file such as C:\ftp\a.txt fails just as a missing path does.
class FakeFolders final : public SystemFiles {
 public:
  std::vector<std::string> folders;
  bool Stat(std::string_view path, FileStatus& status) override {
    for (const std::string& folder : folders) {
      // The comparison is exact, letter case included, unlike the rules' own. A case that relies
      // on an existing folder must spell it as the fixture does.
      if (folder == path) {
        status = FileStatus{true, false, 0};
        return true;
      }
    }
    return false;
  }
  // Making a folder fails here, yet cases below expect a grant for kSecCreateDir: the answer comes
  // from the rules, not from trying it.
  bool MakeDirectory(std::string_view) override { return false; }
  bool FreeBytes(std::string_view, std::uint64_t&) override { return false; }
};

class PathRightsTest : public ::testing::Test {
 protected:
  // Both folders matter to the answers: a rule without L lets a later rule decide on listing only
  // where the path is an existing folder.
  void SetUp() override {
    files_.folders = {"C:\\ftp", "C:\\ftp\\pub"};
    SetSystemFiles(&files_);
  }
  // The installed pointer refers to a member of this fixture, so it must be withdrawn before the
  // fixture is destroyed.
  void TearDown() override { SetSystemFiles(nullptr); }

  FakeFolders files_;
};

// Without subfolders a rule covers its own path (full) and what lies one component below (inside).
// For C:\ftp, a.txt is inside and x\a.txt is nothing at all; with subfolders, x\a.txt becomes
// full. Above holds for the folder directly over the rule's, which is what lets a user step down
// towards it. Wildcards keep the same depths, since each stands within one component.
TEST(MatchRulePathTest, FullInsideAbove) {
  struct Case {
    const char* rule;
    const char* target;
    bool subfolders;
    bool full, inside, above;
  };
  const Case cases[] = {
      {"\\", "C:\\any\\thing", false, true, true, true},
      {"C:\\ftp", "C:\\FTP", false, true, false, false},
      {"C:\\ftp", "C:\\ftp\\a.txt", false, false, true, false},
      {"C:\\ftp", "C:\\ftp\\x\\a.txt", false, false, false, false},
      {"C:\\ftp", "C:\\ftp\\x\\a.txt", true, true, false, false},
      {"C:\\ftp", "C:\\ftpx", true, false, false, false},  // prefix ends inside a name
      {"C:\\ftp", "C:\\", false, false, false, true},
      {"C:\\ftp\\pub", "C:\\ftp", false, false, false, true},
      {"C:\\", "C:\\anything\\below", true, true, false, false},
      {"C:\\", "C:\\", false, true, false, false},
      {"C:\\ftp\\", "C:\\ftp\\a", true, false, false, false},  // trailing '\' covers nothing below
      {"*.txt", "notes.TXT", false, true, false, false},
      {"C:\\ftp\\j*\\in", "C:\\ftp\\joe\\in\\f.bin", false, false, true, false},
      {"C:\\ftp\\j*\\in", "C:\\ftp\\joe\\in\\sub\\f.bin", false, false, false, false},
      {"C:\\ftp\\j*\\in", "C:\\ftp\\joe\\in\\sub\\f.bin", true, true, false, false},
      {"C:\\ftp\\j*\\in", "C:\\ftp\\joe", false, false, false, true},
      {"C:\\ftp\\j*\\in", "C:\\ftp\\bob\\in", false, false, false, false},
  };
  for (const Case& c : cases) {
    const RulePathMatch match = MatchRulePath(c.rule, c.target, c.subfolders);
    EXPECT_EQ(match.full, c.full) << c.rule << " vs " << c.target;
    EXPECT_EQ(match.inside, c.inside) << c.rule << " vs " << c.target;
    EXPECT_EQ(match.above, c.above) << c.rule << " vs " << c.target;
  }
}

TEST_F(PathRightsTest, RuleListsDecideByFirstApplyingRule) {
  struct Case {
    std::vector<std::string> rules;
    int type;
    const char* path;
    std::uint32_t session;
    int result;
  };
  // Any number other than kNoSession will do; it makes the walk treat the request as a session's
  // and so count inside and above matches.
  const std::uint32_t s = 7;
  // Each row shows one step of the walk. In the first, a.txt is two components below C:\ftp, so
  // that rule does not apply and C:\ftp\pub grants R. Where C:\ftp|R comes before C:\ftp|RW, the
  // first applies and lacks W, so the write is refused without reaching the second. Creating
  // C:\new is judged at C:\new itself, because its last '\' stands at index 2, while C:\ftp\new is
  // judged at C:\ftp.
  const Case cases[] = {
      // Not full and not the parent: the second rule decides.
      {{"C:\\ftp|RL", "C:\\ftp\\pub|RWL"}, kSecReadFile, "C:\\ftp\\pub\\a.txt", s, 1},
      {{"C:\\ftp|RLP"}, kSecReadFile, "C:\\ftp\\x\\y\\z.txt", s, 1},
      {{"C:\\ftp|RLP"}, kSecChangeDir, "C:\\", s, 1},
      {{"C:\\ftp|RLP"}, kSecWriteFile, "C:\\ftp\\x\\a.bin", s, 0},
      {{"C:\\ftp\\pub|L"}, kSecChangeDir, "C:\\ftp", s, 1},
      {{"C:\\ftp\\pub|L"}, kSecListDir, "C:\\ftp", s, 1},
      {{"C:\\ftp\\pub|L"}, kSecListDir, "C:\\ftp\\other", s, 0},
      {{"\\|RL"}, kSecReadFile, "D:\\x\\y.txt", s, 1},
      {{"\\|RL"}, kSecListDir, "D:\\x", s, 1},
      {{"\\|RL"}, kSecWriteFile, "D:\\x\\y.txt", s, 0},
      {{"*.txt|R"}, kSecReadFile, "C:\\any\\where\\notes.TXT", s, 1},
      {{"*.txt|R"}, kSecReadFile, "C:\\any\\where\\notes.doc", s, 0},
      {{"C:\\ftp\\j*\\in|W"}, kSecWriteFile, "C:\\ftp\\joe\\in\\f.bin", s, 1},
      {{"C:\\ftp\\j*\\in|W"}, kSecWriteFile, "C:\\ftp\\joe\\in\\sub\\f.bin", s, 0},
      // The account's own rule comes before its group's.
      {{"C:\\ftp|R", "C:\\ftp|RW"}, kSecWriteFile, "C:\\ftp\\a.txt", s, 0},
      // A rule without L on an existing folder lets a later one grant listing.
      {{"C:\\ftp|R", "C:\\ftp|RL"}, kSecListDir, "C:\\ftp", s, 1},
      {{"C:\\ftp|R", "C:\\ftp|RL"}, kSecListDir, "C:\\ftp", kNoSession, 0},
      // Outside a session only full matches count.
      {{"C:\\ftp|RL"}, kSecReadFile, "C:\\ftp\\a.txt", kNoSession, 0},
      {{"C:\\ftp|RLP"}, kSecReadFile, "C:\\ftp\\a.txt", kNoSession, 1},
      // Folder creation and removal are judged on the parent.
      {{"C:\\ftp|C"}, kSecCreateDir, "C:\\ftp\\new", s, 1},
      {{"C:\\ftp|C"}, kSecCreateDir, "C:\\ftp\\new", kNoSession, 0},
      {{"C:\\new|C"}, kSecCreateDir, "C:\\new", s, 1},
      {{"C:\\ftp|RWAMELC"}, kSecDeleteDir, "C:\\ftp\\old", s, 0},
      {{"C:\\ftp|D"}, kSecDeleteDir, "C:\\ftp\\old", s, 1},
      {{"C:\\ftp|rwamelcdp"}, kSecExecProg, "C:\\ftp\\x\\run.exe", s, 1},
      {{"C:\\ftp|"}, kSecChangeDir, "C:\\ftp", s, 0},
      {{"C:\\ftp|A"}, kSecChangeDir, "C:\\ftp", s, 1},
      {{"C:\\ftp|M"}, kSecModifyFile, "C:\\ftp\\a.txt", s, 1},
      {{"C:\\ftp|A"}, kSecAppendFile, "C:\\ftp\\a.txt", s, 1},
      // Malformed rules never apply.
      {{"C:\\ftp", "|RL", "C:\\ftp|R"}, kSecReadFile, "C:\\ftp\\a.txt", s, 1},
      {{"C:\\ftp", "|RL"}, kSecReadFile, "C:\\ftp\\a.txt", s, 0},
  };
  for (const Case& c : cases) {
    RSecRequestStr request;
    request.Type = static_cast<std::uint8_t>(c.type);
    request.SessionNr = c.session;
    SetRequestText(request, c.path);
    // The rule list is only a view of c.rules, which outlives the call. kAsHostHas sends the
    // folder tests to the installed fake.
    CheckPathRules(c.rules, request, RPathTaken::kAsHostHas);
    std::string rules;
    for (const std::string& rule : c.rules) rules += rule + " ";
    EXPECT_EQ(request.Result, c.result) << rules << "type " << c.type << " " << c.path << " session " << c.session;
  }
}

// One rule per case, so the folder returned can come from nowhere else. It is cut out of the path
// asked about, not copied from the rule: C:\ftp\j*\in yields C:\ftp\joe\in, and the letter case is
// the request's.
TEST_F(PathRightsTest, GrantsCarryTheFolderOfTheirRule) {
  struct Case {
    const char* rule;
    int type;
    const char* path;
    const char* folder;  // the second text after the answer
  };
  const Case cases[] = {
      {"C:\\ftp|RLP", kSecReadFile, "C:\\ftp\\x\\y\\z.txt", "C:\\ftp"},
      {"C:\\FTP|RP", kSecReadFile, "c:\\ftp\\a", "c:\\ftp"},  // in the path's own letters
      {"C:\\ftp|RL", kSecReadFile, "C:\\ftp\\a.txt", "C:\\ftp"},        // just inside
      {"C:\\ftp\\pub|L", kSecChangeDir, "C:\\ftp", "C:\\ftp"},        // just above
      {"C:\\|RP", kSecReadFile, "C:\\a\\b", "C:\\"},
      {"\\\\srv\\share|RP", kSecReadFile, "\\\\srv\\share\\a\\b", "\\\\srv\\share"},
      {"C:\\ftp\\j*\\in|WP", kSecWriteFile, "C:\\ftp\\joe\\in\\sub\\f.bin", "C:\\ftp\\joe\\in"},
      {"C:\\ftp\\j*\\in|W", kSecWriteFile, "C:\\ftp\\joe\\in\\f.bin", "C:\\ftp\\joe\\in"},
      {"C:\\ftp|C", kSecCreateDir, "C:\\ftp\\new", "C:\\ftp"},  // judged on the parent
      {"*.txt|R", kSecReadFile, "C:\\any\\where\\notes.TXT", "C:\\any\\where"},
      {"\\|RL", kSecReadFile, "D:\\x\\y.txt", ""},  // everything: no folder
      {"C:\\ftp|R", kSecWriteFile, "C:\\ftp\\a.txt", ""},  // refused
  };
  for (const Case& c : cases) {
    RSecRequestStr request;
    request.Type = static_cast<std::uint8_t>(c.type);
    request.SessionNr = 7;
    SetRequestText(request, c.path);
    // The temporary vector lives until the end of this statement, which is long enough for the
    // view the call takes of it.
    CheckPathRules(std::vector<std::string>{c.rule}, request, RPathTaken::kAsHostHas);
    // The answer is added after the path, so the path itself must come back unchanged as the first
    // text.
    EXPECT_EQ(RequestText(request), c.path) << c.rule;
    EXPECT_EQ(RequestSecondText(request), c.folder) << c.rule << " on " << c.path;
  }
}

}  // namespace

// The test a host link's end is held to: the account's rules walked as a
// session's request for a set of rights, all of them or any one.
TEST_F(PathRightsTest, RulesGrantAPathForAllOrAnyOfTheRights) {
  // Order carries the meaning. The two narrow rules must precede C:\ftp, whose P covers everything
  // below and would otherwise decide first. The rule without letters still applies, and so refuses
  // everything under C:\ftp\private.
  const std::vector<std::string> rules = {"C:\\ftp\\private|", "C:\\ftp\\listonly|L", "C:\\ftp|RWAMLCDP"};
  // One bit per request type, so a type must be below 32 for the shift to be defined.
  const auto bits = [](std::initializer_list<std::uint8_t> types) {
    std::uint32_t set = 0;
    for (std::uint8_t type : types) set |= 1u << type;
    return set;
  };
  struct Case {
    const char* path;
    std::uint32_t rights;
    bool anyOne;
    bool granted;
  } cases[] = {
      {"C:\\ftp\\pub\\a.txt", bits({kSecReadFile}), false, true},
      {"C:\\ftp\\private\\a.txt", bits({kSecReadFile}), false, false},
      {"C:\\ftp\\private\\new", bits({kSecCreateDir}), false, false},  // judged on its folder
      {"C:\\ftp\\listonly\\a.txt", bits({kSecListDir}), false, true},
      {"C:\\ftp\\listonly\\a.txt", bits({kSecReadFile}), false, false},
      {"C:\\ftp\\listonly\\a.txt", bits({kSecReadFile, kSecListDir}), false, false},
      {"C:\\ftp\\listonly\\a.txt", bits({kSecReadFile, kSecListDir}), true, true},
      {"C:\\ftp\\private", bits({kSecReadFile, kSecListDir, kSecChangeDir}), true, false},
      {"C:\\ftp\\pub", bits({kSecDeleteDir, kSecCreateDir}), false, true},
      {"", bits({kSecReadFile}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RulesGrantPath(rules, c.path, c.rights, c.anyOne), c.granted)
        << c.path << " rights " << c.rights << (c.anyOne ? " any" : " all");
  }
  // The rules would grant this name directly under C:\ftp; it is refused only because it is longer
  // than a request can hold.
  EXPECT_FALSE(RulesGrantPath(rules, "C:\\ftp\\" + std::string(kSecDataSize, 'x'), bits({kSecReadFile}), false));
  // With no rules nothing decides, and that counts as a refusal.
  EXPECT_FALSE(RulesGrantPath({}, "C:\\ftp\\pub\\a.txt", bits({kSecReadFile}), false));
}

// A session removes, renames or changes a folder by its parent's right;
// the first rule that names the folder itself may still refuse it. The one
// question answers both; a file of the same name is judged by the walk.
TEST_F(PathRightsTest, AFoldersOwnRuleRefusesWhatItsParentGrants) {
  // The rules for carol and list come before C:\ftp, so they are the first to name those folders.
  // Deleting C:\ftp\list passes at its parent through D, then fails on the folder's own rule,
  // which has only L. C:\cd has no P and therefore does not name C:\cd\sub, leaving the parent's
  // right to decide.
  const std::vector<std::string> rules = {"C:\\ftp\\carol|", "C:\\ftp\\list|L", "*.key|RL",
                                          "C:\\ftp|RWAMLCDP", "C:\\cd|CD"};
  struct Case {
    const char* folder;
    std::uint8_t type;
    bool granted;      // to the folder
    bool fileGranted;  // to a file of that name
  } cases[] = {
      {"C:\\ftp\\carol", kSecDeleteDir, false, true},
      {"C:\\ftp\\carol", kSecCreateDir, false, true},
      {"C:\\ftp\\list", kSecDeleteDir, false, true},
      {"C:\\ftp\\x.key", kSecDeleteDir, false, false},  // a name rule decides on the name itself
      {"C:\\ftp\\carol\\sub", kSecDeleteDir, false, false},  // carol's own rule refuses below it
      {"C:\\ftp\\pub", kSecDeleteDir, true, true},
      {"C:\\cd\\sub", kSecDeleteDir, true, true},  // no rule names it: its parent's right decides
      {"C:\\other", kSecDeleteDir, false, false},
      {"C:\\ftp\\carol", kSecReadFile, false, false},
      {"", kSecDeleteDir, false, false},
  };
  for (const Case& c : cases) {
    // Each path is asked twice with only the folder flag changed, so a difference between the two
    // answers is due to the folder's own rule. PlaceFolderTest keeps a view of its path, which is
    // sound here because c.folder points to a string literal.
    EXPECT_EQ(RulesGrantPath(rules, c.folder, RightBit(c.type), false, nullptr, PlaceFolderTest(c.folder, true)),
              c.granted)
        << c.folder << " type " << int(c.type);
    EXPECT_EQ(RulesGrantPath(rules, c.folder, RightBit(c.type), false, nullptr, PlaceFolderTest(c.folder, false)),
              c.fileGranted)
        << c.folder << " as a file, type " << int(c.type);
  }
  // The refusal names the folder's own rule.
  std::string refusing;
  // The parent's rule grants D here, so the name reported must be that of the later check, given
  // as the rule's whole text with its '|'.
  EXPECT_FALSE(RulesGrantPath(rules, "C:\\ftp\\carol", RightBit(kSecDeleteDir), false, &refusing,
                              PlaceFolderTest("C:\\ftp\\carol", true)));
  EXPECT_EQ(refusing, "C:\\ftp\\carol|");
}
