// One formatted log line: "[category] date - text", or "date - text"
// without a category, appended to a file when a path is given.
//
// Server thread only: the line lives in one buffer that every call reuses.
#pragma once

#include <ctime>

class RLogTarget;

// Lines are cut to fit this buffer (a caller's text of up to 2120 bytes
// always fits whole).
constexpr int kLogLineBufferSize = 2148;

// Formats into the shared buffer with the clock reading now and returns it;
// valid until the next call. A negative category leaves the bracket out.
// What in the text could end, forge or hide a line (control characters,
// Unicode separators and bidirectional controls, bytes that are not valid
// UTF-8; log_escape.h) is written as \xHH, so one call is always one line.
const char* FormatLogLine(std::time_t now, const char* text, int category);
// FormatLogLine with the current time; appends the line and a line break to
// path when it is not null, taken only as OpenTrustedFile takes a file of
// root's or ours (trusted_file.h). A file that cannot be opened or is
// refused loses the line without a report: logging must never stop the
// server.
const char* WriteLogLine(const char* path, const char* text, int category);
// Appends a formatted line and a line break to a log file in one write, so
// lines of two writers never interleave inside a line; a file that cannot
// be opened loses the line.
void AppendLogLine(RLogTarget& target, const char* line, std::time_t now);
