#include "server/runtime/log_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string in;
  std::string out;
};

// Prints bytes as the escaper would, so that a failing row is readable.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02x>", c);
      out += hex;
    }
  }
  return out;
}

TEST(LogEscapeTest, ControlsSeparatorsBidiAndBadBytesAreEscaped) {
  const Case cases[] = {
      {"", ""},
      {"plain text C:\\ftp", "plain text C:\\ftp"},
      // C0 controls and DEL, including those Unicode readers split at.
      {"NOOP\r\n[2] forged", "NOOP\\x0d\\x0a[2] forged"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"a\tb\x0b" "c\x0c" "d\x1c\x1d\x1e\x7f", "a\\x09b\\x0bc\\x0cd\\x1c\\x1d\\x1e\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      // C1 controls, raw and encoded.
      {"a\x85" "b\x9b" "c", "a\\x85b\\x9bc"},
      {"a\xc2\x85" "b\xc2\x9b" "c\xc2\x80\xc2\x9f", "a\\xc2\\x85b\\xc2\\x9bc\\xc2\\x80\\xc2\\x9f"},
      // Line and paragraph separators.
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
      // Bidirectional controls: marks, embeddings and overrides, isolates.
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad\\xe2\\x80\\xae"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      // Overlong forms, of '/', NUL, CR and U+0085.
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xc0\x80\xc1\x8d", "\\xc0\\x80\\xc1\\x8d"},
      {"\xe0\x80\xaf\xe0\x82\x85", "\\xe0\\x80\\xaf\\xe0\\x82\\x85"},
      {"\xf0\x80\x80\x8a", "\\xf0\\x80\\x80\\x8a"},
      // Surrogates encoded in UTF-8, code points past U+10FFFF.
      {"\xed\xa0\x80\xed\xbf\xbf", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},
      {"\xf4\x90\x80\x80\xf5\x80\x80\x80\xfe\xff", "\\xf4\\x90\\x80\\x80\\xf5\\x80\\x80\\x80\\xfe\\xff"},
      // Cut sequences: at the end, before ASCII, before another lead byte.
      {"J\xc3", "J\\xc3"},
      {"\xe2\x80", "\\xe2\\x80"},
      {"\xe2\x80" "A", "\\xe2\\x80A"},
      {"\xf0\x9f\x98" "\xc3\xbc", "\\xf0\\x9f\\x98\xc3\xbc"},
      {"\x80\xbf", "\\x80\\xbf"},
      // Another code page's bytes.
      {"Z\xfcrich", "Z\\xfcrich"},
      // Valid text stays, at the edges of the ranges too.
      {"J\xc3\xbcrgen Zo\xc3\xab", "J\xc3\xbcrgen Zo\xc3\xab"},
      {"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xee\x80\x80",
       "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xee\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(EscapeForLog(c.in)), Shown(c.out)) << Shown(c.in);
}

TEST(LogEscapeTest, PlainLengthIsTheWholeCharacterOrNothing) {
  const struct {
    std::string text;
    std::size_t length;
  } cases[] = {
      {"", 0},           {"a", 1},           {"\x7f", 0},          {"\xc3\xbcx", 2},
      {"\xe2\x82\xac", 3}, {"\xf0\x9f\x98\x80", 4}, {"\xe2\x80\xa8", 0}, {"\xf0\x9f\x98", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainCharLength(c.text), c.length) << Shown(c.text);
}

}  // namespace
