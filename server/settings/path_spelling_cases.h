// Test support: paths in the spellings a hand-written settings file, a
// registry file or a database row may hold, each with what every store's
// load hands out, for the tests of each store to read back alike.
#pragma once

#include <string>
#include <vector>

struct RSpellingCase {
  const char* written;
  const char* loaded;
};

// Access rules: the path part in the one spelling, the flags as written.
inline const std::vector<RSpellingCase>& RuleSpellingCases() {
  static const std::vector<RSpellingCase> cases = {
      {"C:\\d1\\private\\|", "C:\\d1\\private|"},
      {"C:\\d1\\\\private|", "C:\\d1\\private|"},
      {"C:\\d1\\.\\listonly|L", "C:\\d1\\listonly|L"},
      {"C:/d1/private|", "C:\\d1\\private|"},
      {"C:\\d1\\x\\..\\private|P", "C:\\d1\\private|P"},
      {"C:\\d1|RLP", "C:\\d1|RLP"},
      {"C:\\|rl", "C:\\|rl"},
      {"C:/|RL", "C:\\|RL"},
      {"\\\\host\\share\\|R", "\\\\host\\share|R"},
      {"\\\\host\\share\\x|R", "\\\\host\\share\\x|R"},
      {"\\|L", "\\|L"},
      {"secret.txt|", "secret.txt|"},
      {"C:\\*\\pub\\|R", "C:\\*\\pub\\|R"},
      {"C:\\a|b\\.|W", "C:\\a|b|W"},  // the flags follow the last '|'
  };
  return cases;
}

inline std::vector<std::string> Written(const std::vector<RSpellingCase>& cases) {
  std::vector<std::string> out;
  for (const RSpellingCase& c : cases) out.emplace_back(c.written);
  return out;
}

inline std::vector<std::string> Loaded(const std::vector<RSpellingCase>& cases) {
  std::vector<std::string> out;
  for (const RSpellingCase& c : cases) out.emplace_back(c.loaded);
  return out;
}

// A home folder.
inline constexpr RSpellingCase kHomeSpelling = {"C:/d1//home/./", "C:\\d1\\home"};

// Virtual folders: the physical folder (the first field) in the one
// spelling; entries of fewer than three fields make none and stay.
inline const std::vector<RSpellingCase>& VirPathSpellingCases() {
  static const std::vector<RSpellingCase> cases = {
      {"C:/d1//docs/|C:\\d1|docs", "C:\\d1\\docs|C:\\d1|docs"},
      {"\\\\host\\share\\.\\x\\|%HOME%|x|extra", "\\\\host\\share\\x|%HOME%|x|extra"},
      {"C:/d1|only two", "C:/d1|only two"},
  };
  return cases;
}

// Links: the destination (the third field) in the one spelling; one
// relative to the link's folder stays as written.
inline const std::vector<RSpellingCase>& LinkSpellingCases() {
  static const std::vector<RSpellingCase> cases = {
      {"C:\\d1|up|C:/d1/./up/", "C:\\d1|up|C:\\d1\\up"},
      {"C:/d1|rel|..\\bin\\", "C:/d1|rel|..\\bin\\"},
      {"|home|~/pub", "|home|~/pub"},
  };
  return cases;
}
