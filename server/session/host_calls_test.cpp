// The session code reaches the host only through the file calls, inside
// the reach its command's right gives: no call of its own on a client's
// path, and no reach that leaves looks unjudged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

// The text of a source with its // comments left out.
std::string CodeOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string code, line;
  while (std::getline(in, line)) {
    const std::size_t comment = line.find("//");
    code += line.substr(0, comment) + "\n";
  }
  return code;
}

struct Forbidden {
  const char* what;
  std::regex pattern;
};

const Forbidden kForbidden[] = {
    {"a POSIX file call", std::regex(R"(::(open|openat|openat2|stat|lstat|statx|fstatat|access|faccessat|readlink|)"
                                     R"(readlinkat|unlink|unlinkat|rename|renameat|mkdir|mkdirat|rmdir|chmod|)"
                                     R"(fchmodat|opendir|realpath|truncate)\s*\()")},
    {"the C library's files", std::regex(R"(\b(fopen|freopen|opendir|realpath)\s*\()")},
    {"the standard library's files", std::regex(R"(std::(filesystem|ifstream|ofstream|fstream)\b)")},
    {"a reach that judges nothing", std::regex(R"(FileReach\s+\w+\s*\(\s*\{\s*(""\s*)?\}\s*\))")},
};

bool Found(const std::string& code, std::size_t kind) { return std::regex_search(code, kForbidden[kind].pattern); }

TEST(SessionHostCalls, NoSessionSourceCallsTheHostOutsideTheFileCalls) {
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SESSION_SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    const bool source = name.ends_with(".cpp") || name.ends_with(".h");
    if (!source || name.ends_with("_test.cpp") || name.ends_with("_fixture.h") || name.find("test") != name.npos) {
      continue;
    }
    ++read;
    const std::string code = CodeOf(entry.path());
    for (const auto& forbidden : kForbidden) {
      std::smatch found;
      EXPECT_FALSE(std::regex_search(code, found, forbidden.pattern))
          << name << " makes " << forbidden.what << ": " << found.str();
    }
  }
  EXPECT_GT(read, 40);
}

// The scan itself finds what it looks for.
TEST(SessionHostCalls, TheScanFindsEachKindOfCall) {
  EXPECT_TRUE(Found("if (::stat(path.c_str(), &st) == 0)", 0));
  EXPECT_TRUE(Found("FILE* f = fopen(name, \"r\");", 1));
  EXPECT_TRUE(Found("std::ifstream in(path);", 2));
  EXPECT_TRUE(Found("const plat::FileReach host({\"\"});", 3));
  EXPECT_TRUE(Found("const plat::FileReach none({});", 3));
  EXPECT_FALSE(Found("const plat::FileReach reach({folder}, judge);", 3));
  EXPECT_FALSE(Found("plat::DeleteFile(real);", 0));
}

}  // namespace
