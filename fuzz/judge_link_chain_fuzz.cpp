// Fuzzes the delegation judge on a host with real links: the bytes choose
// an administrator's walk and an account's walks before and after a
// request (server/admin/testing/judge_link_chain.h); aborts where an accepted
// request leads the account through a link to a place that neither it
// before nor the administrator reaches, or where a session's reach and the
// rights question differ.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/admin/testing/judge_link_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RLinkChainHost host;
  if (!host.ready()) std::abort();
  std::string finding;
  if (!CheckLinkChain(LinkChainCase(data, size), finding)) {
    std::fprintf(stderr, "%s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
