// File-name wildcard matching for listing masks, ignore lists, path rules,
// links, mappings and host-name rules.
// Thread rule: free function without state; any thread.
#pragma once

#include <string_view>

// True when the whole name matches the pattern, without regard to letter
// case. "*" and "*.*" match every name, the empty one too. Otherwise a '*'
// swallows name characters up to an occurrence of the character after it
// (its anchor, taken literally even when it is '?' or '*'); on a later
// mismatch only the most recent '*' is retried, at the next occurrence of its
// anchor. A '?' matches any one character except a '.' that starts the name,
// and ends the retrying of an earlier '*'. A '*' that ends the pattern matches
// an empty rest of the name too. An empty pattern matches only an empty name.
bool WildcardMatch(std::string_view name, std::string_view pattern);
