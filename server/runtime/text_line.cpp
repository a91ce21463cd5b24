/*
 * Builds a line character by character, keeping one place for the terminator.
 */
#include "server/runtime/text_line.h"

char* ReadTextLine(char* buffer, std::size_t size, std::FILE* stream, bool keepNewline) {
  if (buffer == nullptr || size == 0) return nullptr;
  if (size == 1) {
    buffer[0] = '\0';
    return nullptr;
  }
  std::size_t stored = 0;
  bool sawLineFeed = false;
  while (stored < size - 1) {
    const int c = std::getc(stream);
    if (c == EOF) break;
    if (c == '\r') continue;
    if (c == '\n') {
      sawLineFeed = true;
      if (keepNewline) buffer[stored++] = '\n';
      break;
    }
    buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = '\0';
  // An empty line stores nothing either; sawLineFeed tells it from the end of the stream.
  if (stored == 0 && !sawLineFeed) return nullptr;
  return buffer;
}
