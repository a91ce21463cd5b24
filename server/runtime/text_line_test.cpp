/*
 * Checks ReadTextLine against temporary files that hold exactly the bytes of each case. ReadAll
 * gathers the texts up to the first null, so a table row states the whole sequence a read loop
 * would see; a second test covers sizes too small for any character.
 */
#include "server/runtime/text_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File FileHolding(const std::string& content) {
  File file(std::tmpfile());
  std::fwrite(content.data(), 1, content.size(), file.get());
  // Moves back to the first byte; a stream also needs repositioning between writing and reading.
  std::rewind(file.get());
  return file;
}

// Every text ReadTextLine returns until it returns null, with a bound so a
// fault cannot spin the test.
std::vector<std::string> ReadAll(const std::string& content, std::size_t size, bool keep) {
  File file = FileHolding(content);
  // The '#' filling holds no NUL, so a text can end only where ReadTextLine put its terminator.
  std::vector<char> buffer(size + 1, '#');
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    if (ReadTextLine(buffer.data(), size, file.get(), keep) == nullptr) break;
    lines.emplace_back(buffer.data());
  }
  return lines;
}

TEST(ReadTextLineTest, LinesAsReadersSeeThem) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string content;
    std::size_t size;
    bool keep;
    Lines lines;
  };
  // Size 4 leaves room for three characters a call: "abcdefg" comes as "abc", "def" and "g", the
  // last one ended by the line feed.
  const Case cases[] = {
      {"ab\r\ncd", 64, false, {"ab", "cd"}},
      {"ab\r\ncd", 64, true, {"ab\n", "cd"}},
      {"", 64, false, {}},
      {"\n", 64, false, {""}},
      {"a\n\nb\n", 64, false, {"a", "", "b"}},
      {"a\r\r\rb\r", 64, false, {"ab"}},
      {"\r", 64, false, {}},
      {"abcdefg\n", 4, false, {"abc", "def", "g"}},
      {"abc\n", 4, false, {"abc", ""}},  // the line feed is read by the next call
      {"ab\n", 4, true, {"ab\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.content, c.size, c.keep), c.lines)
        << "content [" << c.content << "] size " << c.size << " keep " << c.keep;
  }
}

TEST(ReadTextLineTest, BufferWithoutRoomGivesNull) {
  File file = FileHolding("abc\n");
  char buffer[2] = {'#', '#'};
  EXPECT_EQ(ReadTextLine(buffer, 1, file.get(), false), nullptr);
  EXPECT_EQ(buffer[0], '\0');
  // With size 0 not even a terminator may be written.
  EXPECT_EQ(ReadTextLine(buffer, 0, file.get(), false), nullptr);
  EXPECT_EQ(std::fgetc(file.get()), 'a');  // nothing was consumed
}

}  // namespace
