/*
 * Turns a request into marked protocol lines and keeps the shared count of posted blocks and their
 * bytes, which a RBacklogShare raises when built and lowers when it ends.
 */
#include "admin/client/command_block.h"

namespace {

std::string OneLine(char mark, std::string_view text) {
  std::string line(1, mark);
  line.append(text);
  for (std::size_t i = 1; i < line.size(); ++i)
    if (line[i] == '\r' || line[i] == '\n' || line[i] == '\0') line[i] = ' ';
  return line;
}

}  // namespace

RBacklogShare::RBacklogShare(std::shared_ptr<RReplyBacklog> backlog, std::size_t bytes)
    : backlog_(std::move(backlog)), bytes_(bytes) {
  ++backlog_->blocks;
  backlog_->bytes += bytes_;
}

RBacklogShare& RBacklogShare::operator=(RBacklogShare&& other) noexcept {
  if (this == &other) return *this;
  // The old share goes back before the pointer is replaced, or its block would stay counted for
  // good.
  GiveBack();
  backlog_ = std::move(other.backlog_);
  bytes_ = other.bytes_;
  return *this;
}

RBacklogShare::~RBacklogShare() { GiveBack(); }

void RBacklogShare::GiveBack() {
  // Empty after default construction, a move or an earlier return, so nothing is subtracted twice.
  if (!backlog_) return;
  --backlog_->blocks;
  backlog_->bytes -= bytes_;
  backlog_.reset();
}

std::vector<std::string> AdminClientFraming(std::string_view word, const std::vector<std::string>& lines) {
  std::vector<std::string> framed;
  if (lines.empty()) {
    framed.push_back(OneLine(' ', word));
    return framed;
  }
  framed.push_back(OneLine('-', word));
  for (std::size_t i = 0; i < lines.size(); ++i) framed.push_back(OneLine(i + 1 == lines.size() ? ' ' : '-', lines[i]));
  return framed;
}
