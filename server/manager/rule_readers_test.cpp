// One reader of rules: what an account may do at a path is answered by
// CheckPathRules alone. Applying one rule is private to path_rights.cpp,
// so no other file can walk rules itself from that step; the match of a
// rule's path is public (the delegation judge sorts its places by it), so
// its callers are listed here and a new one fails this test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// The text of a source with its // comments left out.
std::string CodeOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string code, line;
  while (std::getline(in, line)) code += line.substr(0, line.find("//")) + "\n";
  return code;
}

const std::regex kMatchCall(R"(\bMatchRulePath\s*\()");

// The files that may match a rule's path against a place, and why.
const std::set<std::string> kAllowed = {
    "server/settings/rule_path_match.h",    // the match itself
    "server/settings/rule_path_match.cpp",
    "server/manager/path_rights.cpp",       // the one reader
    "server/admin/delegation_judge.cpp",    // sorts places into classes; answers come from the reader
    "server/admin/access_screening.cpp",    // whether rules decide all below a folder: no right is answered
};

bool IsSource(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const bool source = name.ends_with(".cpp") || name.ends_with(".h") || name.ends_with(".c");
  return source && !name.ends_with("_test.cpp") && name.find("test") == std::string::npos;
}

TEST(RuleReaders, OnlyTheListedFilesMatchRulePaths) {
  const std::filesystem::path root(VELTO_SOURCE_ROOT);
  int read = 0;
  std::set<std::string> callers;
  for (const char* top : {"server", "admin", "cfgmigrate", "common", "perfcount", "platform", "tray", "fuzz"}) {
    if (!std::filesystem::exists(root / top)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      ++read;
      if (!std::regex_search(CodeOf(entry.path()), kMatchCall)) continue;
      const std::string relative = entry.path().lexically_relative(root).generic_string();
      callers.insert(relative);
      EXPECT_EQ(kAllowed.count(relative), 1u)
          << relative << " matches rule paths itself; ask CheckPathRules (server/manager/path_rights.h)";
    }
  }
  EXPECT_GT(read, 200);
  // The list stays current: every allowed file still calls it.
  for (const std::string& allowed : kAllowed) EXPECT_EQ(callers.count(allowed), 1u) << allowed;
}

TEST(RuleReaders, TheScanFindsACall) {
  EXPECT_TRUE(std::regex_search(std::string("const RulePathMatch m = MatchRulePath(rule, path, true);"), kMatchCall));
  EXPECT_FALSE(std::regex_search(std::string("RulePathMatch m;"), kMatchCall));
}

}  // namespace
