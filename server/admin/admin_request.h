// RAdminRequestCollector, RAdminRequest: the request side of the
// administration wire format.
//
// A request is one or more lines; the first character of each is a mark,
// a blank on the last line and any other character (the administration
// program sends '-') on the lines before it. Without its mark the first
// line is the command word, every further line one Key=Value pair: the key
// is the text before the first '=', the value the text after it, cut to
// kMaxKeyValueLength characters, nothing trimmed; a line without '=' gives
// an empty key, which matches no key.
//
//   RAdminRequestCollector collector;
//   collector.Add("-SERVERCOMMAND");             // kWaiting
//   collector.Add(" Command=Online");            // kComplete
//   RAdminRequest request(collector.Take());
//   for (const RAdminPair& p : request.pairs())
//     if (KeyIs(p.key, "Command")) ...
//
// Plain objects owned by their user; server thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class RAdminRequestCollector {
 public:
  // A request may grow to this many lines and bytes (marks not counted);
  // the largest setup requests of real servers stay far below both.
  static constexpr std::size_t kMaxLines = 10000;
  static constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;

  enum class Step {
    kWaiting,   // more lines belong to the request
    kComplete,  // Take() gives the request
    kTooLarge,  // the request ended past a bound; its lines are gone
  };

  // One line as received, mark included. An empty line carries no mark
  // and changes nothing. Past a bound the rest of the request is read and
  // dropped, so that the one error reply follows the request's last line.
  Step Add(std::string_view line);
  // The lines of the completed request, marks removed; the collector is
  // idle again.
  std::vector<std::string> Take();
  // True from a line with a non-blank mark to the request's last line.
  bool open() const { return open_; }

 private:
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
  bool open_ = false;
  bool tooLarge_ = false;
};

struct RAdminPair {
  std::string key;
  std::string value;
};

class RAdminRequest {
 public:
  // lines: line 0 the command word, then the Key=Value lines.
  explicit RAdminRequest(std::vector<std::string> lines);

  const std::string& commandLine() const { return commandLine_; }
  // One pair per line after the first, in order.
  const std::vector<RAdminPair>& pairs() const { return pairs_; }

 private:
  std::string commandLine_;
  std::vector<RAdminPair> pairs_;
};

// Whole-key equality, letter case ignored.
bool KeyIs(std::string_view key, std::string_view name);

// A decimal value as every handler reads one: leading blanks skipped, an
// optional sign, the digits up to the first other character; no digits
// give 0, and values beyond the type are held at its nearest end.
std::int64_t AdminNumber(std::string_view value);
std::int32_t AdminInt32(std::string_view value);
