/*
 * Drives arbitrary bytes through the request path and aborts when a result breaks a rule.
 * FuzzAdminRequest cuts the lines and feeds one collector, so several requests can follow each
 * other in one input. Exercise parses each complete request and writes its contents back, and
 * CheckWritten inspects the written lines. A request still open when the bytes end is not
 * exercised.
 */
#include "server/admin/admin_request_fuzz.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_commands.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/admin_secrets.h"
#include "server/runtime/text_utils.h"

namespace {

void Require(bool rule) {
  if (!rule) std::abort();
}

void CheckWritten(const std::vector<std::string>& lines) {
  Require(!lines.empty());
  for (const std::string& line : lines) {
    Require(line.size() >= 4);
    // The explicit length 3 keeps the NUL in the searched set.
    Require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  }
  Require(lines.back()[3] == ' ');
}

void Exercise(std::vector<std::string> lines) {
  std::size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size();
  Require(lines.size() <= RAdminRequestCollector::kMaxLines && bytes <= RAdminRequestCollector::kMaxBytes);

  const RAdminRequest request(std::move(lines));
  (void)FindAdminCommand(request.commandLine());
  RAdminReply reply;
  for (const RAdminPair& pair : request.pairs()) {
    Require(pair.value.size() <= kMaxKeyValueLength);
    (void)AdminNumber(pair.value);
    const std::string masked = MaskAdminLine("-" + pair.key + "=" + pair.value);
    // The expected text does not depend on the value, so neither its content nor its length may
    // show.
    if (KeyIs(pair.key, "Password")) Require(masked == "-" + pair.key + "=xxxxx");
    reply.Add(pair.key, pair.value);
    reply.AddFields(pair.key, {FreeText(pair.value), Field(pair.value)});
  }
  // Also gives the reply a line when the request had no pairs, as CheckWritten demands at least
  // one.
  reply.Add("Command", request.commandLine());
  CheckWritten(reply.Take());
  CheckWritten(RAdminReply::OneLine(request.commandLine()));
}

}  // namespace

int FuzzAdminRequest(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RAdminRequestCollector collector;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Steps over the LF; when none was found, start passes the end and the loop stops.
    start = end + 1;
    switch (collector.Add(line)) {
      case RAdminRequestCollector::Step::kWaiting:
        break;
      case RAdminRequestCollector::Step::kComplete:
        Exercise(collector.Take());
        break;
      case RAdminRequestCollector::Step::kTooLarge:
        // The refused request's lines must already be gone, so Take has nothing to give.
        Require(collector.Take().empty());
        break;
    }
  }
  return 0;
}
