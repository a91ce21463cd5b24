#include "server/admin/status_commands.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/manager_client.h"
#include "server/admin/server_control.h"
#include "server/filesystem/listing_cache.h"
#include "server/runtime/text_line.h"

namespace {

// Hits per hundred lookups, truncated; the counters start at 1 and 0, but a
// wrapped counter must not divide by zero.
std::int64_t HitRatio(std::uint32_t hits, std::uint32_t lookups) {
  if (lookups == 0) return 0;
  return static_cast<std::int64_t>(hits) * 100 / lookups;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The newest lines of the file, in pieces of kSessionLogPiece characters,
// within kSessionLogBytes and kSessionLogLines. Nothing when it is no
// regular file or cannot be opened.
std::optional<std::deque<std::string>> ReadLogTail(const std::string& path) {
  // The status test keeps a folder or a FIFO of that name from being
  // opened; an open FIFO would block the server thread.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  File file(std::fopen(path.c_str(), "r"));
  if (!file) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kSessionLogBytes) {
    // Start at the first line that begins inside the last part: read from
    // the byte before it, and skip to the end of the line that byte is in.
    if (std::fseek(file.get(), static_cast<long>(size - kSessionLogBytes - 1), SEEK_SET) == 0) {
      int c = 0;
      while ((c = std::fgetc(file.get())) != EOF && c != '\n') {
      }
    }
  }
  std::deque<std::string> lines;
  char buffer[kSessionLogPiece + 1];
  while (ReadTextLine(buffer, sizeof buffer, file.get(), false) != nullptr) {
    lines.emplace_back(buffer);
    if (lines.size() > kSessionLogLines) lines.pop_front();
  }
  return lines;
}

}  // namespace

void GetStatusInfo(RManagerClient& client, const RAdminRequest&, const RAdminCaller&, RAdminReply& reply) {
  const RStatusFigures f = client.server().StatusFigures();
  reply.AddFields("StatBandwidth", {Field(f.receivedPerSecond), Field(f.sentPerSecond)});
  reply.Add("StatMaxSockets", f.maxSockets);
  reply.Add("StatCurSockets", f.currentSockets);
  reply.Add("StatTransfers", f.transfers);
  reply.Add("StatMaxUsers", f.maxUsers);
  reply.Add("StatTotalUsers", f.totalUsers);
  reply.Add("StatAnonUsers", f.anonymousUsers);
  // Last, so that the seven figures keep their lines for readers that count.
  reply.Add("StatPendingCloses", f.pendingCloses);
}

void GetDirCacheInfo(RManagerClient& client, const RAdminRequest&, const RAdminCaller&, RAdminReply& reply) {
  std::uint32_t lookups = 1;
  std::uint32_t hits = 0;
  std::vector<RCacheInfoStruc> slots;
  client.server().GetListingCacheInfo(lookups, hits, slots);
  reply.Add("CacheHitRatio", HitRatio(hits, lookups));
  for (const RCacheInfoStruc& s : slots) {
    reply.AddFields("CacheEntry", {Field(static_cast<std::int64_t>(s.hits)),
                                   Field(static_cast<std::int64_t>(s.secondsSinceUse)),
                                   Field(static_cast<std::int64_t>(s.lines)), FreeText(s.folder), FreeText(s.user),
                                   FreeText(s.domain)});
  }
}

void DirCacheFlush(RManagerClient& client, const RAdminRequest&, const RAdminCaller&, RAdminReply& reply) {
  client.server().FlushListingCache();
  reply.End(200, "Dir listing cache flushed");
}

void GetSessionLog(RManagerClient& client, const RAdminRequest&, const RAdminCaller&, RAdminReply& reply) {
  const std::string path = client.server().StartUpLogPath();
  const std::optional<std::deque<std::string>> lines = ReadLogTail(path);
  if (!lines) throw RFTPException(kAdminNoSessionLog);
  for (const std::string& line : *lines) reply.Add("Line", line);
  reply.Add("Logfile", path);
}
