// Sizes of heavy test cases per build. The sanitizers run code several
// times slower, and their build's tests run on shared, busy machines too:
// there a heavy case runs fewer or smaller rounds that still cross the
// same bounds, so it shows the same thing well inside its time limit.
//
// Header only, for tests; any thread.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VELTO_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTO_SANITIZED_BUILD 1
#endif
#endif
#ifndef VELTO_SANITIZED_BUILD
#define VELTO_SANITIZED_BUILD 0
#endif

inline constexpr bool kSanitizedBuild = VELTO_SANITIZED_BUILD != 0;

// plain in the plain build, sanitized in the sanitizer build.
template <typename T>
constexpr T PerBuild(T plain, T sanitized) {
  return kSanitizedBuild ? sanitized : plain;
}
