// One reader of rules: what an account may do at a path is answered by
// CheckPathRules alone. Applying one rule is private to path_rights.cpp,
// so no other file can walk rules itself from that step; the match of a
// rule's path and the question's entries are public, so their callers are
// listed here and a new one fails this test. A session reaches rules only
// by a request to the security service (and its link judges by the
// service's RuleTest): nothing in server/session names the question, and
// each of its questions carries the session's number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// The text of a source with its // comments left out.
std::string CodeOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string code, line;
  while (std::getline(in, line)) code += line.substr(0, line.find("//")) + "\n";
  return code;
}

bool IsSource(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const bool source = name.ends_with(".cpp") || name.ends_with(".h") || name.ends_with(".c");
  return source && !name.ends_with("_test.cpp") && name.find("test") == std::string::npos;
}

// A call of name, and the files that may make it.
struct Reader {
  const char* name;
  std::set<std::string> allowed;
};

const Reader kReaders[] = {
    {"MatchRulePath",
     {
         "server/settings/rule_path_match.h",  // the match itself
         "server/settings/rule_path_match.cpp",
         "server/manager/path_rights.cpp",     // the one reader
         "server/admin/delegation_judge.cpp",  // sorts places into classes; answers come from the reader
         "server/admin/access_screening.cpp",  // whether rules decide all below a folder: no right is answered
     }},
    {"CheckPathRules",
     {
         "server/manager/path_rights.h",  // the question
         "server/manager/path_rights.cpp",
         "server/manager/ftps_security_rights.cpp",  // a session's or a listing's request
         "server/admin/delegation_judge.cpp",        // the judge at its places
         "server/admin/testing/judge_cases.cpp",     // the judge's oracle
     }},
    {"RulesGrantPath",
     {
         "server/manager/path_rights.h",  // the question for a set of rights
         "server/manager/path_rights.cpp",
         "server/manager/ftps_security_rights.cpp",  // RuleTest: a session's link judge
         "server/manager/reached_rights.cpp",        // the same where a link leads
         "server/admin/testing/judge_link_chain.cpp",  // the link judge's oracle
     }},
};

std::regex CallOf(const std::string& name) { return std::regex("\\b" + name + "\\s*\\("); }

// A question asked outside any session gets only the rules that name its
// path; every session's question, a listing's list right of each entry
// included, is asked with the session's number. The files that may ask
// outside a session, and why.
const std::set<std::string> kOutsideSession = {
    "server/boundary/security_request.h",   // the number itself
    "server/manager/path_rights.cpp",       // a folder's own rule, and the walk's session test
    "server/session/account_question.cpp",  // an account's questions before its session binds them
    "server/daemon/daemon_server_control.cpp",  // an administrator's own right for an administration request
};

const std::regex kOutsideSessionMark(
    "\\bkNoSession\\b|SessionNr\\s*=\\s*(static_cast<std::uint32_t>\\(-1\\)|0x[fF]{8}u?\\b|-1\\b)");

TEST(RuleReaders, OnlyTheListedFilesAskTheRules) {
  const std::filesystem::path root(VELTO_SOURCE_ROOT);
  int read = 0;
  std::vector<std::set<std::string>> callers(std::size(kReaders));
  std::set<std::string> outside;
  for (const char* top : {"server", "admin", "cfgmigrate", "common", "perfcount", "platform", "tray", "fuzz"}) {
    if (!std::filesystem::exists(root / top)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      ++read;
      const std::string code = CodeOf(entry.path());
      const std::string relative = entry.path().lexically_relative(root).generic_string();
      EXPECT_FALSE(relative.starts_with("server/session/") &&
                   code.find("server/manager/path_rights.h") != std::string::npos)
          << relative << " reads rules itself; a session asks the security service";
      if (std::regex_search(code, kOutsideSessionMark)) {
        outside.insert(relative);
        EXPECT_EQ(kOutsideSession.count(relative), 1u)
            << relative << " asks outside any session; a session's question carries its number";
      }
      for (std::size_t i = 0; i < std::size(kReaders); ++i) {
        if (!std::regex_search(code, CallOf(kReaders[i].name))) continue;
        callers[i].insert(relative);
        EXPECT_EQ(kReaders[i].allowed.count(relative), 1u)
            << relative << " calls " << kReaders[i].name << "; ask CheckPathRules (server/manager/path_rights.h)";
      }
    }
  }
  EXPECT_GT(read, 200);
  // The lists stay current: every allowed file still calls it, or asks.
  for (const std::string& allowed : kOutsideSession) EXPECT_EQ(outside.count(allowed), 1u) << allowed;
  for (std::size_t i = 0; i < std::size(kReaders); ++i) {
    for (const std::string& allowed : kReaders[i].allowed) {
      EXPECT_EQ(callers[i].count(allowed), 1u) << allowed << " " << kReaders[i].name;
    }
  }
}

TEST(RuleReaders, TheScanFindsACall) {
  EXPECT_TRUE(std::regex_search(std::string("const RulePathMatch m = MatchRulePath(rule, path, true);"),
                                CallOf("MatchRulePath")));
  EXPECT_TRUE(std::regex_search(std::string("CheckPathRules (rules, request, taken);"), CallOf("CheckPathRules")));
  EXPECT_FALSE(std::regex_search(std::string("RulePathMatch m;"), CallOf("MatchRulePath")));
  EXPECT_FALSE(std::regex_search(std::string("MyCheckPathRules(rules);"), CallOf("CheckPathRules")));
  EXPECT_TRUE(std::regex_search(std::string("request.SessionNr = kNoSession;"), kOutsideSessionMark));
  EXPECT_TRUE(std::regex_search(std::string("r.SessionNr = static_cast<std::uint32_t>(-1);"), kOutsideSessionMark));
  EXPECT_TRUE(std::regex_search(std::string("r.SessionNr=0xFFFFFFFFu;"), kOutsideSessionMark));
  EXPECT_FALSE(std::regex_search(std::string("request.SessionNr = sessionNr;"), kOutsideSessionMark));
}

}  // namespace
