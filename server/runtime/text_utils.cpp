/*
 * Trims, searches, splits and decodes 8-bit text, mostly in place or into the caller's strings.
 * Both trimming functions share WithoutBlanks, which only yields a view, and then move or erase
 * characters themselves.
 */
#include "server/runtime/text_utils.h"

#include <algorithm>
#include <cstring>

#include "server/runtime/hex_coding.h"

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The part of text left after trimming blanks and tabs at both ends.
std::string_view WithoutBlanks(std::string_view text) {
  // For text of blanks only, end falls to 0 and the result is empty but still points at the start
  // of text, which TrimString's pointer subtraction relies on.
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsBlank(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

}  // namespace

void TrimString(std::string& text) {
  const std::string_view kept = WithoutBlanks(text);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - text.data());
  // The tail goes first, while begin still counts from the old start: "  a b  " has begin 2 and
  // size 3, so it is cut at 5 and then loses its first 2.
  text.erase(begin + kept.size());
  text.erase(0, begin);
}

char* TrimBlanks(char* text) {
  const std::string_view kept = WithoutBlanks(text);
  // The kept part overlaps its destination, hence memmove.
  std::memmove(text, kept.data(), kept.size());
  text[kept.size()] = '\0';
  return text;
}

const char* StrChrNoCase(const char* text, char ch) {
  if (ch == '\0') return nullptr;
  const char wanted = FoldUpper(ch);
  for (; *text != '\0'; ++text) {
    if (FoldUpper(*text) == wanted) return text;
  }
  return nullptr;
}

char* StrChrNoCase(char* text, char ch) {
  return const_cast<char*>(StrChrNoCase(static_cast<const char*>(text), ch));
}

std::string& StrToLower(std::string& text) {
  for (char& c : text) c = FoldLower(c);
  return text;
}

void SplitKeyValue(std::string_view line, std::string& key, std::string& value) {
  // Clearing comes first, so line must not be a view of key or value.
  key.clear();
  value.clear();
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  key.assign(line.substr(0, equals));
  // For "k=" the start equals the length, which substr allows; the value is empty.
  value.assign(line.substr(equals + 1, kMaxKeyValueLength));
}

void SplitBarList(std::string_view text, std::vector<std::string>& fields) {
  fields.clear();
  if (text.empty()) return;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      // After a final bar, start equals the length and this adds the empty last field.
      fields.emplace_back(text.substr(start));
      return;
    }
    fields.emplace_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

void UrlDecode(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++out) {
    // Digits are read before anything is written: out never passes in.
    const int high = in[0] == '%' ? HexDigitValue(in[1]) : -1;
    // The second digit is read only once the first proved valid, so reading never passes the
    // terminator.
    const int low = high >= 0 ? HexDigitValue(in[2]) : -1;
    if (low >= 0) {
      *out = static_cast<char>((high << 4) | low);
      in += 3;
    } else {
      *out = *in++;
    }
  }
  *out = '\0';
}

void CopyField(char* field, std::size_t size, std::string_view text) {
  if (size == 0) return;
  const std::size_t count = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), count);
  // Bytes after this NUL keep their old content; the field is not padded.
  field[count] = '\0';
}

std::string_view FieldText(const char* field, std::size_t size) {
  // strnlen stops at size, so a field without a NUL is not read past its end. The view points into
  // field and must not outlive it.
  return std::string_view(field, strnlen(field, size));
}
