// The links a session told in its log as not followed. A client looping
// commands through one link would write a line per command; the link is
// told once, its repeats counted and told when it is forgotten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RToldLinks {
 public:
  // What a forgotten link's repeats are told with: its key and how many
  // times it was met again after its first line.
  using Repeats = std::function<void(const std::string& key, std::uint64_t times)>;

  // Remote input fills it: the oldest link is forgotten to make room.
  static constexpr std::size_t kCapacity = 32;

  explicit RToldLinks(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // True when key is new and its line is to be told; false when it was
  // told already, and the repeat is counted. A link forgotten to make
  // room goes to repeats first.
  bool First(const std::string& key, const Repeats& repeats);
  // Forgets every link, telling the repeats of each that has some.
  void Forget(const Repeats& repeats);

 private:
  struct Told {
    std::string key;
    std::uint64_t repeats = 0;
  };
  std::size_t capacity_;
  std::vector<Told> told_;  // oldest first
};
