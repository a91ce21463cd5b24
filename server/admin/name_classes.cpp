#include "server/admin/name_classes.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "server/runtime/text_utils.h"
#include "server/runtime/wildcard_match.h"

namespace {

// A name's start: "." and ".." are told apart from other names.
enum Start : std::uint8_t { kEmpty, kDot, kDotDot, kOther };

Start After(Start start, char c) {
  if (start == kEmpty) return c == '.' ? kDot : kOther;
  if (start == kDot) return c == '.' ? kDotDot : kOther;
  return kOther;
}

char Readable(char c) { return FoldLower(c); }

}  // namespace

RWildcardReader& RNameClassFinder::Reader(const std::string& pattern) {
  auto at = readers_.find(pattern);
  if (at == readers_.end()) at = readers_.emplace(pattern, RWildcardReader(pattern)).first;
  return at->second;
}

std::optional<std::vector<RNameClass>> RNameClassFinder::Classes(const std::vector<std::string>& patterns,
                                                                 std::size_t& budget) {
  RClassWalk walk;
  for (std::size_t i = 0; i < patterns.size(); ++i) walk.push_back({static_cast<int>(i), false, -1});
  return Classes(patterns, {walk}, budget);
}

namespace {

// Readers no walk asks any more.
constexpr int kUnasked = -1;

// The characters read for names over these patterns: those they name,
// plain letters and digits first so that witnesses read well, then '.',
// then one character none names.
std::string Alphabet(const std::set<char>& named) {
  std::string alphabet;
  for (char c : named) {
    if (c != '\\' && c != '/' && c != '\0' && c != '.') alphabet += Readable(c);
  }
  std::stable_partition(alphabet.begin(), alphabet.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  alphabet += '.';
  for (char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789_-+=~!@#$%&()[]{},;'")) {
    if (named.count(FoldUpper(c)) == 0) {
      alphabet += c;
      break;
    }
  }
  return alphabet;
}

// Readers of distinct patterns, and how the walks read them: which a name
// ending in a state still needs, and how the walks read such a name.
class RWalkReading {
 public:
  RWalkReading(const std::vector<std::string>& patterns, const std::vector<RClassWalk>& walks,
               const std::function<RWildcardReader&(const std::string&)>& reader)
      : walks_(walks), column_(patterns.size()) {
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      auto [at, fresh] = seen.emplace(patterns[i], static_cast<int>(readers_.size()));
      if (fresh) readers_.push_back(&reader(patterns[i]));
      column_[i] = at->second;
    }
    for (const RClassWalk& walk : walks) items_ += walk.size();
  }

  std::size_t size() const { return readers_.size(); }
  std::size_t items() const { return items_; }
  RWildcardReader& reader(std::size_t r) const { return *readers_[r]; }
  std::vector<int> Start() const {
    std::vector<int> states(readers_.size());
    for (std::size_t r = 0; r < readers_.size(); ++r) states[r] = readers_[r]->Start();
    return states;
  }
  bool Open(const int* states, std::size_t r) const {
    return states[r] != kUnasked && !readers_[r]->Settled(states[r]);
  }

  // Reads each walk as far as some longer name may still need it; readers
  // met on the way stay asked, the others are dropped.
  void Drop(int* states) {
    asked_.assign(readers_.size(), false);
    Read(states, true, [&](int r, int applies) {
      if (r >= 0 && applies != 0) asked_[static_cast<std::size_t>(r)] = true;
    });
    for (std::size_t r = 0; r < readers_.size(); ++r) {
      if (!asked_[r]) states[r] = kUnasked;
    }
  }

  // How the walks read a name ending in states.
  std::string Key(const int* states) {
    std::string key;
    Read(states, false, [&](int r, int applies) {
      if (r == -2) key += '|';
      else key += static_cast<char>('0' + applies);
    });
    return key;
  }

  // Whether a name ending in states matches pattern i (a dropped reader:
  // no).
  bool Matches(const int* states, std::size_t i) const {
    const int r = column_[i];
    const int state = states[static_cast<std::size_t>(r)];
    return state != kUnasked && readers_[static_cast<std::size_t>(r)]->Accepts(state);
  }

 private:
  // Visits the items each walk reads: the reader (-1 for none; -2 ends a
  // walk) and whether the item applies (1), does not (0), or, where
  // settledOnly, may yet (2).
  template <typename Visit>
  void Read(const int* states, bool settledOnly, const Visit& visit) {
    for (const RClassWalk& walk : walks_) {
      tags_.clear();
      for (const RClassItem& item : walk) {
        if (item.tag >= 0 && std::find(tags_.begin(), tags_.end(), item.tag) != tags_.end()) continue;
        int r = -1;
        int applies = 1;
        if (item.pattern >= 0) {
          r = column_[static_cast<std::size_t>(item.pattern)];
          const int state = states[static_cast<std::size_t>(r)];
          const RWildcardReader& reader = *readers_[static_cast<std::size_t>(r)];
          if (state == kUnasked) applies = 0;
          else if (settledOnly && !reader.Settled(state)) applies = 2;
          else applies = reader.Accepts(state) ? 1 : 0;
        }
        visit(r, applies);
        if (applies != 1) continue;
        if (item.total) break;
        if (item.tag >= 0) tags_.push_back(item.tag);
      }
      visit(-2, 0);
    }
  }

  const std::vector<RClassWalk>& walks_;
  std::vector<RWildcardReader*> readers_;
  std::vector<int> column_;
  std::size_t items_ = 0;
  std::vector<int> tags_;
  std::vector<bool> asked_;
};

// The characters the patterns name, folded.
std::set<char> NamedChars(const std::vector<std::string>& patterns) {
  std::set<char> chars;
  for (const std::string& pattern : patterns) {
    for (char c : pattern) chars.insert(FoldUpper(c));
  }
  return chars;
}

// Lowers budget by units where it holds them.
bool Spend(std::size_t& budget, std::size_t units) {
  if (budget < units) return false;
  budget -= units;
  return true;
}

// Rows of ints of one width, each kept once, with a few ints of their own
// beside them (set to -1 when the row is added); a row is found by its
// hash. The searches look up a row per step, millions of times: a map keyed
// by a string copy of the row cost two allocations per step. Rows are kept
// in blocks that never move, so growing copies nothing.
class RRowTable {
 public:
  // Sparse: rows kept as a mask and their entries other than -1, for rows
  // of readers most of which are no longer asked (-1): the memory a search
  // touches is most of its time.
  RRowTable(std::size_t width, bool sparse, std::size_t extra = 0)
      : width_(width),
        words_(sparse ? (width + 31) / 32 : 0),
        extra_(std::max<std::size_t>(extra, 1)),
        slots_(64, kFree) {
    while (extraPerBlock_ > 1 && extraPerBlock_ * extra_ > kBlockInts) extraPerBlock_ /= 2;
  }

  // The row's id, and whether it was added now.
  std::pair<int, bool> Intern(const int* row) {
    Encode(row);
    // Two lanes of two ints a step: a single chain of multiplies was most of a look-up.
    std::uint64_t hash = code_.size();
    std::uint64_t other = 0x2545F4914F6CDD1Dull;
    std::size_t i = 0;
    const auto pair = [&](std::size_t at) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(code_[at])) << 32 |
             static_cast<std::uint32_t>(code_[at + 1]);
    };
    for (; i + 4 <= code_.size(); i += 4) {
      hash = (hash ^ pair(i)) * 0x9E3779B97F4A7C15ull;
      other = (other ^ pair(i + 2)) * 0xC2B2AE3D27D4EB4Full;
    }
    for (; i < code_.size(); ++i) hash = (hash ^ static_cast<std::uint32_t>(code_[i])) * 0x9E3779B97F4A7C15ull;
    hash ^= other + (other >> 29);
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    std::size_t slot = hash & (slots_.size() - 1);
    for (; slots_[slot] != kFree; slot = (slot + 1) & (slots_.size() - 1)) {
      const int id = slots_[slot];
      if (hashes_[static_cast<std::size_t>(id)] == hash && Same(id)) return {id, false};
    }
    const int id = static_cast<int>(hashes_.size());
    rows_.push_back(Store(code_.data(), code_.size()));
    if (hashes_.size() % extraPerBlock_ == 0) {
      extras_.push_back(std::make_unique_for_overwrite<int[]>(extraPerBlock_ * extra_));
    }
    std::fill_n(Extra(id), extra_, -1);
    hashes_.push_back(hash);
    slots_[slot] = id;
    if (hashes_.size() * 2 > slots_.size()) Grow();
    return {id, true};
  }
  // Row id written out whole into row (width ints).
  void Load(int id, int* row) const {
    const int* code = rows_[static_cast<std::size_t>(id)];
    if (words_ == 0) {
      std::copy_n(code, width_, row);
      return;
    }
    const int* value = code + words_;
    for (std::size_t word = 0; word < words_; ++word) {
      const std::uint32_t bits = static_cast<std::uint32_t>(code[word]);
      const std::size_t from = word * 32;
      const std::size_t count = std::min<std::size_t>(32, width_ - from);
      if (bits == Full(count)) {
        std::copy_n(value, count, row + from);
        value += count;
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) row[from + i] = (bits >> i) & 1u ? *value++ : -1;
    }
  }
  // The ints kept beside row id.
  int* Extra(int id) {
    const std::size_t at = static_cast<std::size_t>(id);
    return extras_[at / extraPerBlock_].get() + (at % extraPerBlock_) * extra_;
  }
  std::size_t size() const { return hashes_.size(); }

 private:
  static constexpr int kFree = -1;
  static constexpr std::size_t kBlockInts = 16384;

  // A row as a mask of its entries other than -1, then those entries.
  void Encode(const int* row) {
    if (words_ == 0) {
      code_.assign(row, row + width_);
      return;
    }
    code_.resize(words_ + width_);
    std::size_t size = words_;
    for (std::size_t word = 0; word < words_; ++word) {
      std::uint32_t bits = 0;
      const std::size_t from = word * 32;
      const std::size_t count = std::min<std::size_t>(32, width_ - from);
      for (std::size_t i = 0; i < count; ++i) {
        const int value = row[from + i];
        const bool kept = value != -1;
        code_[size] = value;
        size += kept ? 1 : 0;
        bits |= static_cast<std::uint32_t>(kept) << i;
      }
      code_[word] = static_cast<int>(bits);
    }
    code_.resize(size);
  }
  // The mask of a word of count entries all kept.
  static std::uint32_t Full(std::size_t count) { return count == 32 ? ~0u : (1u << count) - 1u; }
  bool Same(int id) const {
    const int* code = rows_[static_cast<std::size_t>(id)];
    return std::equal(code_.begin(), code_.begin() + static_cast<std::ptrdiff_t>(words_), code) &&
           std::equal(code_.begin() + static_cast<std::ptrdiff_t>(words_), code_.end(), code + words_);
  }
  const int* Store(const int* code, std::size_t size) {
    if (blocks_.empty() || used_ + size > blockSize_) {
      blockSize_ = std::max(kBlockInts, size);
      blocks_.push_back(std::make_unique_for_overwrite<int[]>(blockSize_));
      used_ = 0;
    }
    int* at = blocks_.back().get() + used_;
    std::copy(code, code + size, at);
    used_ += size;
    return at;
  }
  void Grow() {
    std::vector<int> slots(slots_.size() * 2, kFree);
    for (std::size_t id = 0; id < hashes_.size(); ++id) {
      std::size_t slot = hashes_[id] & (slots.size() - 1);
      while (slots[slot] != kFree) slot = (slot + 1) & (slots.size() - 1);
      slots[slot] = static_cast<int>(id);
    }
    slots_.swap(slots);
  }

  std::size_t width_;
  std::size_t words_;  // of the mask
  std::size_t extra_;
  std::size_t extraPerBlock_ = kBlockInts;  // a power of two
  std::vector<int> code_;                   // the row looked up, as kept
  std::vector<std::unique_ptr<int[]>> blocks_;
  std::size_t blockSize_ = 0;
  std::size_t used_ = 0;  // of the last block
  std::vector<const int*> rows_;
  std::vector<std::unique_ptr<int[]>> extras_;
  std::vector<std::uint64_t> hashes_;  // per row
  std::vector<int> slots_;             // row ids by hash; kFree where none
};

}  // namespace

int RNameReading::Column(char c) const {
  const std::size_t at = named_.find(FoldUpper(c));
  // A character no pattern names is read as the last of the alphabet.
  return static_cast<int>(at == std::string::npos ? alphabet_.size() - 1 : at);
}

int RNameReading::Next(int state, char c) const { return NextIn(state, Column(c)); }

std::optional<RNameReading> RNameClassFinder::ReadNames(const std::vector<std::string>& patterns,
                                                       const std::vector<RClassWalk>& walks, std::size_t& budget) {
  RWalkReading reading(patterns, walks, [&](const std::string& p) -> RWildcardReader& { return Reader(p); });
  const auto spend = [&](std::size_t units) { return !Stopped() && Spend(budget, units); };
  std::set<char> chars = NamedChars(patterns);
  RNameReading names;
  names.alphabet_ = Alphabet(chars);
  for (const char c : names.alphabet_) names.named_ += FoldUpper(c);
  names.named_.pop_back();  // the character none names is read for all such

  RRowTable states(reading.size(), false);
  std::map<std::string, int> readings;
  std::size_t spent = 0;
  const auto intern = [&](int* node) {
    const auto [id, fresh] = states.Intern(node);
    if (fresh) {
      spent += patterns.size() + reading.size() + 1;
      std::vector<bool> matches(patterns.size());
      for (std::size_t i = 0; i < patterns.size(); ++i) matches[i] = reading.Matches(node, i);
      names.matches_.push_back(std::move(matches));
      names.reading_.push_back(readings.emplace(reading.Key(node), static_cast<int>(readings.size())).first->second);
    }
    return id;
  };
  if (!spend(reading.items() + 1)) return std::nullopt;
  std::vector<int> next = reading.Start();
  reading.Drop(next.data());
  intern(next.data());
  for (std::size_t id = 0; id < states.size(); ++id) {
    ++explored_;
    for (const char c : names.alphabet_) {
      states.Load(static_cast<int>(id), next.data());
      std::size_t open = 0;
      bool settled = false;
      for (std::size_t r = 0; r < reading.size(); ++r) {
        if (!reading.Open(next.data(), r)) continue;
        ++open;
        next[r] = reading.reader(r).Next(next[r], c);
        if (!reading.reader(r).Settled(next[r])) continue;
        if (reading.reader(r).Accepts(next[r])) settled = true;
        else next[r] = kUnasked;
      }
      if (!spend(open + 1 + (settled ? reading.items() : 0))) return std::nullopt;
      if (settled) reading.Drop(next.data());
      names.next_.push_back(intern(next.data()));
      // A state kept costs what it holds, so the budget bounds the memory too.
      if (!spend(spent)) return std::nullopt;
      spent = 0;
    }
  }
  return names;
}

std::optional<std::vector<RNameClass>> RNameClassFinder::Classes(const std::vector<std::string>& patterns,
                                                                 const std::vector<RClassWalk>& walks,
                                                                 std::size_t& budget, const RNameReading* names) {
  RWalkReading reading(patterns, walks, [&](const std::string& p) -> RWildcardReader& { return Reader(p); });
  const auto spend = [&](std::size_t units) { return !Stopped() && Spend(budget, units); };
  std::set<char> chars = NamedChars(patterns);
  if (names) chars.insert(names->named().begin(), names->named().end());
  const std::string alphabet = Alphabet(chars);
  const std::size_t width = alphabet.size();
  // The name reading's column per character of the alphabet.
  std::vector<int> nameColumns;
  if (names) {
    for (const char c : alphabet) nameColumns.push_back(names->Column(c));
  }

  // The readers' states alone, each stepped once per character: many
  // names-reading states and starts share them, and then cost a look-up.
  // Beside each: the state after each character of the alphabet, and
  // how the walks read a name ending there (an id of the reading); -1
  // until asked.
  RRowTable readers(reading.size(), true, width + 1);
  const std::size_t keyAt = width;
  std::map<std::string, int> keyIds;
  std::vector<int> next(reading.size());
  // The readers after c, as the walks still ask them; none when the budget ran out.
  const auto step = [&](int id, std::size_t c) -> std::optional<int> {
    if (const int known = readers.Extra(id)[c]; known >= 0) {
      if (!spend(1)) return std::nullopt;
      return known;
    }
    readers.Load(id, next.data());
    std::size_t open = 0;
    for (std::size_t r = 0; r < reading.size(); ++r) open += reading.Open(next.data(), r) ? 1 : 0;
    if (!spend(open + 1)) return std::nullopt;
    bool settled = false;
    for (std::size_t r = 0; r < reading.size(); ++r) {
      if (!reading.Open(next.data(), r)) continue;
      int& state = next[r];
      state = reading.reader(r).Next(state, alphabet[c]);
      if (!reading.reader(r).Settled(state)) continue;
      // A reader that matches no longer name decides nothing; one that
      // matches every longer name may end a walk's reading early.
      if (reading.reader(r).Accepts(state)) settled = true;
      else state = kUnasked;
    }
    if (settled) {
      if (!spend(reading.items() + 1)) return std::nullopt;
      reading.Drop(next.data());
    }
    const auto [to, fresh] = readers.Intern(next.data());
    // A state kept costs what it holds, so the budget bounds the memory too.
    if (fresh && !spend(reading.size() + 1)) return std::nullopt;
    readers.Extra(id)[c] = to;
    return to;
  };

  // The search's nodes in the order met, which is the order explored: a
  // node's name is its parent's and one more character.
  struct Node {
    int readers;  // in readers
    int names;    // the name reading's state
    Start start;
    int parent;  // -1 for the empty name
    char last;
  };
  const auto nameOf = [&](const std::vector<Node>& nodes, std::size_t at) {
    std::string name;
    for (int n = static_cast<int>(at); nodes[static_cast<std::size_t>(n)].parent >= 0;
         n = nodes[static_cast<std::size_t>(n)].parent) {
      name += nodes[static_cast<std::size_t>(n)].last;
    }
    std::reverse(name.begin(), name.end());
    return name;
  };
  RRowTable visited(3, false);
  const auto fresh = [&](const Node& node) {
    const int row[3] = {node.readers, node.names, node.start};
    return visited.Intern(row).second;
  };

  std::vector<Node> nodes;
  if (!spend(reading.items() + 1)) return std::nullopt;
  std::vector<int> start = reading.Start();
  reading.Drop(start.data());
  nodes.push_back({readers.Intern(start.data()).first, names ? names->Start() : -1, kEmpty, -1, '\0'});
  fresh(nodes.front());

  RRowTable emitted(2, false);
  std::vector<RNameClass> classes;
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const Node node = nodes[at];
    ++explored_;
    if (node.start == kOther) {
      int& key = readers.Extra(node.readers)[keyAt];
      if (key < 0) {
        readers.Load(node.readers, next.data());
        const std::string text = reading.Key(next.data());
        if (!spend(text.size() + 1)) return std::nullopt;
        // An empty reading (no walks) is read again each time, as it always was charged.
        if (!text.empty()) key = keyIds.emplace(text, static_cast<int>(keyIds.size())).first->second;
      }
      if (!spend(1)) return std::nullopt;
      const int row[2] = {key, names ? names->ReadingOf(node.names) : -1};
      if (emitted.Intern(row).second) {
        if (!spend(patterns.size() + 1)) return std::nullopt;
        RNameClass cls{nameOf(nodes, at), std::vector<bool>(patterns.size()), node.names};
        for (std::size_t i = 0; i < patterns.size(); ++i) cls.matches[i] = WildcardMatch(cls.witness, patterns[i]);
        classes.push_back(std::move(cls));
      }
    }
    for (std::size_t c = 0; c < width; ++c) {
      const std::optional<int> to = step(node.readers, c);
      if (!to) return std::nullopt;
      const Node child{*to, names ? names->NextIn(node.names, nameColumns[c]) : -1, After(node.start, alphabet[c]),
                       static_cast<int>(at), alphabet[c]};
      if (!fresh(child)) continue;
      if (!spend(1)) return std::nullopt;
      nodes.push_back(child);
    }
  }
  return classes;
}
