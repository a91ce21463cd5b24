// The rule walk's matcher per name: WildcardMatch on the patterns a rule
// set holds (a file type, a keyword, a plain name, a prefix, a '?' between
// stars) against names a listing shows. Built by bench/judge_walk_cost.sh
// against the tree at hand and against an older tree, so that the two
// figures compare one matcher with the other.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "server/runtime/wildcard_match.h"

namespace {

const std::vector<std::string> kNames = {
    "report-2024.txt", "invoice_0042.pdf", "README",         "IMG00_1234.jpg", "backup.tar.gz",
    "a.b.c.d.txt.bak", "draft-final.docx", "2000-01-02.log", "secret.key",     ".profile",
};

void MatchAll(benchmark::State& state, const char* pattern) {
  std::size_t hits = 0;
  for (auto _ : state) {
    for (const std::string& name : kNames) hits += WildcardMatch(name, pattern) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  // Per name, not per pass over the list.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNames.size()));
}

}  // namespace

BENCHMARK_CAPTURE(MatchAll, ext, "*.txt");
BENCHMARK_CAPTURE(MatchAll, keyword, "*invoice*");
BENCHMARK_CAPTURE(MatchAll, plain, "readme.txt");
BENCHMARK_CAPTURE(MatchAll, prefix, "log*.txt");
BENCHMARK_CAPTURE(MatchAll, code, "*IMG00_????*");
BENCHMARK_CAPTURE(MatchAll, date, "*2000-?\?-*");
BENCHMARK_CAPTURE(MatchAll, between, "*a?a*0");

BENCHMARK_MAIN();
