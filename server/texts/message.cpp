/*
 * Serves numbered reply texts and message files from two process-wide stores, a map keyed by
 * number and domain ID and a file cache. GetText fills the map from the catalogue on a miss, so
 * overrides and catalogue texts share it, and a text put there by SetText hides the catalogue's.
 * Texts pass through OneLine before they are stored. The first RMessage made starts a timer that
 * drops idle files until StopCacheTimer ends it. Nothing here locks, so all calls must come from
 * one thread.
 */
#include "server/texts/message.h"

#include <algorithm>
#include <cstring>

#include "common/net/timer.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/refusal_memory.h"
#include "server/settings/domain_settings.h"
#include "server/settings/ini_domain_settings.h"
#include "server/texts/message_file_cache.h"
#include "server/texts/reply_catalogue.h"

namespace {

// Process-wide; they live until the program ends, so pointers handed out
// by GetText never dangle after the last RMessage goes.
std::map<RMessageLine, std::string, RMesLinesLess>& Lines() {
  static auto* lines = new std::map<RMessageLine, std::string, RMesLinesLess>;
  return *lines;
}

RMessageFileCache& Files() {
  static auto* files = new RMessageFileCache;
  return *files;
}

std::string OneLine(std::string_view text) {
  std::string line(text.substr(0, RMessage::kMaxTextChars));
  MakeOneLine(line);
  return line;
}

}  // namespace

bool RMessage::timerRegistered_ = false;

RMessage::RMessage() {
  if (!timerRegistered_) {
    RTimer::StartCallback(&RMessage::ExpireMessageFiles, kExpiryPeriodMs);
    timerRegistered_ = true;
  }
}

void RMessage::StopCacheTimer() {
  if (!timerRegistered_) return;
  RTimer::StopCallback(&RMessage::ExpireMessageFiles);
  timerRegistered_ = false;
}

void RMessage::SetText(std::int32_t number, std::string_view text, std::int32_t domainID) {
  Lines()[RMessageLine{number, domainID}] = OneLine(text);
}

void RMessage::ClearOverrides() {
  // Destroys the strings GetText has handed out pointers to; callers must fetch them again
  // afterwards.
  Lines().clear();
  Files() = RMessageFileCache{};
}

void RMessage::SetDomainTexts(const RDomainSettings& s) {
  const std::pair<int, const std::string*> texts[] = {
      {kReplyHello, &s.ReplyHello},     {kReplyHelp, &s.ReplyHelp}, {kReplyNoAnon, &s.ReplyNoAnon},
      {kReplyNoCredit, &s.ReplyNoCredit}, {kReplySYST, &s.ReplySYST}, {kReplyTooMany, &s.ReplyTooMany},
      {kReplyDown, &s.ReplyDown},       {kReplyOffline, &s.ReplyOffline},
  };
  // Empty settings are stored too, so from here on GetText answers these numbers for the domain
  // without asking the catalogue.
  for (const auto& [number, text] : texts) SetText(number, *text, s.DomainID);
}

const std::string* RMessage::GetText(std::int32_t number, std::int32_t domainID) {
  auto& lines = Lines();
  const RMessageLine key{number, domainID};
  auto found = lines.find(key);
  if (found != lines.end()) return &found->second;
  std::string text;
  if (!LoadCatalogueText(number, text)) return nullptr;
  // Map nodes do not move, so the pointer survives later insertions of other texts. An unknown
  // number is not remembered and asks the catalogue again each time.
  return &lines.emplace(key, OneLine(text)).first->second;
}

void RMessage::GetTextInto(std::int32_t number, char* buffer, int size, std::int32_t domainID) {
  if (buffer == nullptr || size < 1) return;
  const std::string* text = GetText(number, domainID);
  // Leaves room for the zero: with size 4, "hello" gives n = 3 and the buffer holds "hel". The
  // check on size above keeps size - 1 from going negative before the cast.
  const std::size_t n = text == nullptr ? 0 : std::min(text->size(), static_cast<std::size_t>(size) - 1);
  if (n > 0) std::memcpy(buffer, text->data(), n);
  buffer[n] = '\0';
}

bool RMessage::GetTextString(std::int32_t number, std::string& out, std::int32_t domainID) {
  const std::string* text = GetText(number, domainID);
  if (text == nullptr) return false;
  out = *text;
  return true;
}

bool RMessage::LoadMessageFile(std::string_view path, std::vector<std::string>& lines, const RConfinement& where) {
  return Files().Load(path, lines, where);
}

bool RMessage::LoadMessageFile(std::string_view setting, std::string_view path, const RConfinement& where,
                               std::int32_t domainID, std::vector<std::string>& lines) {
  RConfinedResult result = RConfinedResult::kMissing;
  const bool loaded = Files().Load(path, lines, where, &result);
  RRefusalMemory& refusals = RRefusalMemory::Instance();
  const std::string why = ConfinedFailureText(result, where);
  // Every greeting comes here: no text is made while nothing is refused.
  if (why.empty() && refusals.size() == 0) return loaded;
  std::string subject(setting);
  subject += ' ';
  subject += path;
  // The same file may be refused for one domain and not for another.
  const std::string key = std::to_string(domainID) + ' ' + subject;
  // Success clears the memory, so a later refusal is logged anew. A failure for which there is no
  // reason text takes neither branch and leaves an earlier refusal remembered.
  if (loaded) {
    refusals.Forget(key);
  } else if (!why.empty() && refusals.FirstTime(key, why)) {
    LogMessage(kLogKindSystem, (subject + " is not shown: " + why).c_str(), domainID);
  }
  return loaded;
}

void RMessage::ExpireMessageFiles() { Files().Expire(); }

std::size_t RMessage::CachedMessageFiles() { return Files().size(); }
