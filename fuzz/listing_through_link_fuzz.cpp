// Fuzzes listings through host links to folders: the bytes choose a small
// tree with root's links and an account's rules, its own and two groups'
// (server/session/testing/listing_link_test_oracle.h); aborts where a listing
// through a link shows a name that the same listing at the link's place
// does not.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/session/testing/listing_link_test_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RListingLinkHost host;
  if (!host.ready()) std::abort();
  const RListingLinkCase c = ListingLinkCase(data, size);
  const std::string found = host.Widened(c);
  if (!found.empty()) {
    std::fprintf(stderr, "shown through the link:%s\n%s", found.c_str(), c.Text().c_str());
    std::abort();
  }
  return 0;
}
