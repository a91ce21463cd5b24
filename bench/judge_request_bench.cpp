// The delegation judge in process, one thread: the requests of
// bench/judge_budget.sh that cost the most, and new accounts of 75 and 150
// keyword markers, each judged a few times. Prints
// per request its reply, the budget spent, the reader states explored and
// the user and system time of each run (ms): the first run of a process
// pays for the memory it touches, as a judgement on the server does.
// bench/judge_request_cost.sh links it against this tree and older ones,
// so that their figures come from one machine at one load.
//
//   judge_request_bench [RUNS [REQUEST]]    # REQUEST: whole-budget, wild150, km75 or km150
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/admin/delegation_judge.h"

namespace {

using Rules = std::vector<std::string>;

struct Request {
  const char* what;
  Rules admin;
  Rules before;
  Rules after;
};

// 12 date grants (a '?' between stars) and 51 folder rules: refused as too large.
Rules DateGrants() {
  Rules rules;
  for (int i = 0; i < 12; ++i) rules.push_back("C:\\j3\\*" + std::to_string(2000 + i) + "-?\?-*|R");
  char folder[32];
  for (int i = 0; i < 50; ++i) {
    std::snprintf(folder, sizeof folder, "C:\\j3\\f%03d|RL", i);
    rules.emplace_back(folder);
  }
  rules.emplace_back("C:\\j3|RL");
  return rules;
}

// 150 wildcard refusals and 151 folder rules, a new account.
Rules Wildcards(int n) {
  Rules rules;
  char text[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "*%03d*|", i);
    rules.emplace_back(text);
  }
  for (int i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "C:\\r\\wide\\f%03d|RL", i);
    rules.emplace_back(text);
  }
  rules.emplace_back("C:\\r\\wide|RL");
  return rules;
}

// A Domain administrator's account as a new account or a copy: its name
// refusals, n keyword markers in its docs folder, then its home grant.
Rules Markers(int n) {
  Rules rules = {"*.bak|", "*.key|", "C:\\r\\users\\*\\private|"};
  for (int i = 0; i < n; ++i) rules.push_back("C:\\r\\users\\km\\docs\\*word" + std::to_string(i) + "*|R");
  rules.emplace_back("C:\\r\\users\\km|RWL");
  return rules;
}

struct Times {
  double user = 0;
  double system = 0;
};

Times Now() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const Request requests[] = {
      {"whole-budget", {"C:\\j3|RWLP"}, {"C:\\j3|RL"}, DateGrants()},
      {"wild150", {"C:\\r|RWLP", "C:\\data|RLP"}, {}, Wildcards(150)},
      {"km75", {"*.bak|", "*.key|", "C:\\r\\users\\*\\private|", "C:\\r\\users|RWAMCDLP"}, {}, Markers(75)},
      {"km150", {"*.bak|", "*.key|", "C:\\r\\users\\*\\private|", "C:\\r\\users|RWAMCDLP"}, {}, Markers(150)},
  };
  for (const Request& request : requests) {
    if (argc > 2 && std::string(argv[2]) != request.what) continue;
    std::printf("%s:", request.what);
    for (int run = 0; run < runs; ++run) {
      const Times began = Now();
      RDelegationJudge judge(request.admin);
      const auto verdict = judge.Judge("jacc", request.before, request.after);
      const Times ended = Now();
      if (run == 0) {
        std::printf(" reply \"%s\", %zu units, %zu states, %zu walks; user+system ms:",
                    verdict ? WideningReply(*verdict).c_str() : "200", judge.spent(), judge.explored(), judge.walks());
      }
      std::printf(" %.0f+%.0f", ended.user - began.user, ended.system - began.system);
    }
    std::printf("\n");
  }
  return 0;
}
