// The security request record's text helpers.
#include "server/boundary/security_request.h"

#include <algorithm>
#include <cstring>

#include "server/runtime/text_utils.h"

std::string_view RequestText(const RSecRequestStr& request) {
  return FieldText(request.Data, kSecDataSize - 1);
}

std::string_view RequestSecondText(const RSecRequestStr& request) {
  // Without a NUL in Data, strnlen returns kSecDataSize, and the check below then yields an empty
  // text instead of reading past the end.
  const std::size_t first = strnlen(request.Data, kSecDataSize);
  if (first + 1 >= kSecDataSize) return {};
  return FieldText(request.Data + first + 1, kSecDataSize - 1 - (first + 1));
}

void SetRequestText(RSecRequestStr& request, std::string_view text) {
  CopyField(request.Data, kSecDataSize, text);
}

void SetRequestSecondText(RSecRequestStr& request, std::string_view text) {
  // The place of the second text depends on the first, so the first has to be set before. A first
  // text of 3 and a second of 4 characters take 3 + 1 + 4 + 1 = 9 bytes; a text that does not fit
  // is dropped whole, not cut.
  const std::size_t first = strnlen(request.Data, kSecDataSize);
  // Both texts with their NULs, and the default mark left alone.
  if (first + 1 + text.size() + 1 > kSecDataSize - 1) return;
  CopyField(request.Data + first + 1, text.size() + 1, text);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldUpper(x) == FoldUpper(y); });
}

void SetRequestPair(RSecRequestStr& request, std::string_view first, std::string_view second) {
  std::string data(first);
  data.push_back('\0');
  data += second;
  // A pair that is too long is cut here, and since the array is zeroed before the copy, the last
  // byte stays NUL.
  const std::size_t n = std::min(data.size(), sizeof request.Data - 1);
  std::fill(std::begin(request.Data), std::end(request.Data), '\0');
  data.copy(request.Data, n);
}
