// The request parser as one plain function over bytes, for a fuzzer and
// for tests that feed it hostile input.
//
// The bytes are cut into lines at LF (a CR before it dropped, as the
// socket layer reads lines), and each line goes through the collector;
// every complete request is split into pairs, its command word looked up,
// its values read as numbers, masked for the log and written back through
// the reply writer. Aborts when a rule of the wire format breaks: a written
// line that holds CR, LF or NUL or lacks its blank at the fourth character,
// a masked line that still holds a password value, a request past the
// bounds that is not refused.
//
// No state between calls; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Always 0, as a fuzzer's entry expects.
int FuzzAdminRequest(const std::uint8_t* data, std::size_t size);
