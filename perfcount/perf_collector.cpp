#include "perfcount/perf_collector.h"

#include <string>
#include <vector>

#include "perfcount/counter_install.h"
#include "platform/runtime_scope.h"
#include "platform/shared_memory.h"

namespace perfcount {
namespace {

bool SameWordNoCase(const std::u16string& word, const char* ascii) {
  std::size_t i = 0;
  for (; ascii[i] != '\0'; ++i) {
    if (i >= word.size()) return false;
    char16_t c = word[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    char a = ascii[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (c != static_cast<char16_t>(a)) return false;
  }
  return i == word.size();
}

// A word of decimal digits that fits 32 bits; false for anything else.
bool ParseIndex(const std::u16string& word, std::uint32_t* index) {
  if (word.empty()) return false;
  std::uint64_t value = 0;
  for (char16_t c : word) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    if (value > 0xffffffffu) return false;
  }
  *index = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

bool WantsObject(const char16_t* valueName, std::uint32_t objectIndex) {
  if (valueName == nullptr || *valueName == u'\0') return true;
  // The whole name is read, however long: a cut could make half of an
  // index look like ours.
  std::vector<std::u16string> words;
  std::u16string word;
  for (const char16_t* c = valueName;; ++c) {
    if (*c == u' ' || *c == u'\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == u'\0') break;
    } else {
      word.push_back(*c);
    }
  }
  if (words.empty()) return true;
  if (SameWordNoCase(words[0], "Global")) return true;
  if (SameWordNoCase(words[0], "Costly") || SameWordNoCase(words[0], "Foreign")) return false;
  for (const std::u16string& w : words) {
    std::uint32_t index = 0;
    if (ParseIndex(w, &index) && index == objectIndex) return true;
  }
  return false;
}

RPerfCollector::RPerfCollector() = default;
RPerfCollector::~RPerfCollector() = default;

void RPerfCollector::MapPerformanceBlock() {
  block_ = OpenPerfCountBlock(plat::ConfiguredRuntimeDirectory());
}

std::uint32_t RPerfCollector::Open() {
  if (openCount_ != 0) return 0;
  MapPerformanceBlock();
  RegisteredIndexes indexes;
  if (plat::LONG rc = ReadRegisteredIndexes(&indexes); rc != plat::ERROR_SUCCESS)
    return static_cast<std::uint32_t>(rc);
  definition_ = BuildObjectDefinition(indexes.firstCounter, indexes.firstHelp);
  objectIndex_ = indexes.firstCounter;
  openCount_ = 1;
  return 0;
}

std::uint32_t RPerfCollector::Collect(const char16_t* valueName, void** data, std::uint32_t* bytes,
                                      std::uint32_t* objects) {
  *objects = 0;
  if (openCount_ == 0 && Open() != 0) {
    *bytes = 0;
    return ERROR_OPEN_FAILED;
  }
  // A server that stopped and started again has a new block: the old view
  // would show zeros for ever.
  if (!block_ || !block_->IsCurrent()) MapPerformanceBlock();
  if (*bytes < kSampleSize) {
    *bytes = 0;
    return ERROR_MORE_DATA;
  }
  *bytes = 0;
  if (!WantsObject(valueName, objectIndex_)) return 0;
  RPerfCountBlock figures{};
  // A block cut short since it was opened reads as no server; the next
  // collection opens it again.
  if (block_ && !ReadPerfCountBlock(*block_, figures)) block_.reset();
  auto* out = static_cast<std::uint8_t*>(*data);
  WriteSample(definition_, figures, out);
  *data = out + kSampleSize;
  *bytes = kSampleSize;
  *objects = 1;
  return 0;
}

std::uint32_t RPerfCollector::Close() {
  // Never below 0: one close too many must not leave a later open to
  // return at once with the indexes of an earlier install.
  if (openCount_ > 0) --openCount_;
  if (openCount_ == 0) block_.reset();
  return 0;
}

}  // namespace perfcount
