// What the load tools share: their "--name value" options and the
// nearest-rank percentile of their timings.
//
// Plain values and free functions; read on the tool's main thread.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/ftp_client.h"

namespace bench {

struct Options {
  std::map<std::string, std::string> values;

  // Takes argv[from..] as "--name value" pairs; false on a word that is no
  // option or an option without a value.
  bool Parse(int argc, char** argv, int from) {
    if ((argc - from) % 2 != 0) return false;
    for (int i = from; i + 1 < argc; i += 2) {
      const std::string name = argv[i];
      if (name.rfind("--", 0) != 0) return false;
      values[name.substr(2)] = argv[i + 1];
    }
    return true;
  }
  std::string Text(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
  long long Number(const std::string& name, long long fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : std::atoll(it->second.c_str());
  }
  Endpoint Server() const { return {Text("host", "127.0.0.1"), static_cast<int>(Number("port", 21))}; }
  int TimeoutMs(long long fallbackSeconds) const {
    return static_cast<int>(std::clamp<long long>(Number("timeout", fallbackSeconds), 1, 3600) * 1000);
  }
};

// Nearest-rank percentile of sorted values.
inline double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

}  // namespace bench
