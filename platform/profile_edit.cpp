#include "platform/profile_edit.h"

#include <algorithm>

namespace plat::profile_internal {
namespace {

// The line end to use for new lines: the file's own, LF for a new file.
std::string_view LineEnd(std::string_view text) {
  std::size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string Entry(std::string_view key, std::string_view value) {
  std::string entry(key);
  entry += '=';
  entry += value;
  return entry;
}

// Ends the text's last line before more is appended. A lone carriage return
// there only needs its line feed: another full ending after it would leave
// the carriage return in that line's value.
void EndLine(std::string& out, std::string_view eol) {
  if (out.ends_with('\n')) return;
  if (out.ends_with('\r')) {
    out += '\n';
  } else {
    out += eol;
  }
}

}  // namespace

ProfileEditor::ProfileEditor(std::string_view text) : text_(text), lines_(SplitLines(text)) {
  parsed_.reserve(lines_.size());
  std::size_t headers = 0;
  for (const Line& line : lines_) {
    parsed_.push_back(ParseLine(line.text));
    if (parsed_.back().kind == Kind::kSection) ++headers;
  }
  deleted_.resize(lines_.size(), false);
  sections_.reserve(headers);
  firstCopy_.reserve(headers);
  std::vector<std::size_t> lastCopy;  // of each first copy, while the copies are chained
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (parsed_[i].kind != Kind::kSection) continue;
    if (!sections_.empty()) sections_.back().end = i;
    const std::size_t index = sections_.size();
    sections_.push_back(Section{i, 0, kNew, false});
    lastCopy.push_back(index);
    auto [first, isNew] = firstCopy_.try_emplace(parsed_[i].name, index);
    if (!isNew) {
      sections_[lastCopy[first->second]].nextCopy = index;
      lastCopy[first->second] = index;
    }
  }
  if (!sections_.empty()) sections_.back().end = lines_.size();
}

std::size_t ProfileEditor::FirstLive(std::string_view section) const {
  auto it = firstCopy_.find(section);
  if (it == firstCopy_.end()) return kNew;
  for (std::size_t index = it->second; index != kNew; index = sections_[index].nextCopy) {
    if (!sections_[index].deleted) return index;
  }
  return kNew;
}

std::vector<std::size_t>& ProfileEditor::KeyLines(std::size_t index, std::string_view key) {
  const Section& section = sections_[index];
  SectionEdits& edits = edits_[index];
  if (!edits.indexed && section.header != kNew) {
    for (std::size_t i = section.header + 1; i < section.end; ++i) {
      if (parsed_[i].kind == Kind::kKey) edits.keyLines[Folded(parsed_[i].name)].push_back(i);
    }
  }
  edits.indexed = true;
  return edits.keyLines[Folded(key)];
}

std::string_view ProfileEditor::CurrentText(std::size_t line) const {
  auto it = replaced_.find(line);
  return it != replaced_.end() ? std::string_view(it->second) : lines_[line].text;
}

const std::vector<std::pair<std::string, std::string>>* ProfileEditor::Added(std::size_t section) const {
  auto it = edits_.find(section);
  return it == edits_.end() ? nullptr : &it->second.added;
}

void ProfileEditor::SetKey(std::string_view section, std::string_view key, std::string_view value) {
  std::size_t index = FirstLive(section);
  if (index == kNew) {
    index = sections_.size();
    sections_.push_back(Section{});
    SectionEdits& edits = edits_[index];
    edits.name = std::string(section);
    auto [first, isNew] = firstCopy_.try_emplace(std::string_view(edits.name), index);
    if (!isNew) {
      std::size_t last = first->second;
      while (sections_[last].nextCopy != kNew) last = sections_[last].nextCopy;
      sections_[last].nextCopy = index;
    }
  }
  std::vector<std::size_t>& lines = KeyLines(index, key);
  auto live = std::find_if(lines.begin(), lines.end(), [&](std::size_t i) { return !deleted_[i]; });
  std::string entry = Entry(key, value);
  if (live != lines.end()) {
    // Rewriting a line as it stands changes nothing.
    if (CurrentText(*live) != entry) {
      replaced_[*live] = std::move(entry);
      changed_ = true;
    }
    return;
  }
  auto& added = edits_[index].added;
  auto same = std::find_if(added.begin(), added.end(), [&](const auto& kv) { return SameName(kv.first, key); });
  if (same == added.end()) {
    added.emplace_back(std::string(key), std::string(value));
    changed_ = true;
  } else if (same->second != value) {
    same->first = std::string(key);
    same->second = std::string(value);
    changed_ = true;
  }
}

void ProfileEditor::DeleteKey(std::string_view section, std::string_view key) {
  std::size_t index = FirstLive(section);
  if (index == kNew) return;
  // Every line of the key goes, so that a duplicate does not come back as
  // its value.
  for (std::size_t line : KeyLines(index, key)) {
    if (!deleted_[line]) {
      deleted_[line] = true;
      changed_ = true;
    }
  }
  auto& added = edits_[index].added;
  auto gone = std::remove_if(added.begin(), added.end(), [&](const auto& kv) { return SameName(kv.first, key); });
  if (gone != added.end()) {
    added.erase(gone, added.end());
    changed_ = true;
  }
}

void ProfileEditor::DeleteSection(std::string_view section) {
  auto it = firstCopy_.find(section);
  if (it == firstCopy_.end()) return;
  // Every copy goes, so that no later duplicate shows up in its place.
  for (std::size_t index = it->second; index != kNew; index = sections_[index].nextCopy) {
    Section& s = sections_[index];
    if (s.deleted) continue;
    s.deleted = true;
    if (auto e = edits_.find(index); e != edits_.end()) e->second.added.clear();
    if (s.header != kNew) std::fill(deleted_.begin() + s.header, deleted_.begin() + s.end, true);
    changed_ = true;
  }
}

std::size_t ProfileEditor::Anchor(const Section& section) const {
  // After the last non-blank line, so that blank lines that separate the
  // section from the next one stay where they are.
  for (std::size_t i = section.end; i-- > section.header + 1;) {
    if (!deleted_[i] && !Trim(CurrentText(i)).empty()) return i;
  }
  return section.header;
}

std::string ProfileEditor::Text() const {
  const std::string_view eol = LineEnd(text_);
  // line: the section whose keys follow it; only sections with edits add any.
  std::unordered_map<std::size_t, std::size_t> anchored;
  for (const auto& [s, edits] : edits_) {
    const Section& section = sections_[s];
    if (section.header != kNew && !section.deleted && !edits.added.empty()) anchored[Anchor(section)] = s;
  }
  std::string out(text_.substr(0, lines_.empty() ? text_.size() : lines_.front().start));  // a byte-order mark
  out.reserve(text_.size() + text_.size() / 8);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (deleted_[i]) continue;
    const Line& line = lines_[i];
    const std::size_t textEnd = line.start + line.text.size();
    std::string_view ending = text_.substr(textEnd, line.next - textEnd);
    out += CurrentText(i);
    out += ending;
    if (anchored.empty()) continue;
    auto anchor = anchored.find(i);
    if (anchor == anchored.end()) continue;
    // The last line of a file may end without a line feed (a lone carriage
    // return is no line end either); it keeps its ending as it was.
    const bool ended = ending.ends_with('\n');
    for (const auto& [key, value] : *Added(anchor->second)) {
      if (!ended) EndLine(out, eol);
      out += Entry(key, value);
      if (ended) out += eol;
    }
  }
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const Section& section = sections_[s];
    if (section.header != kNew || section.deleted) continue;
    const SectionEdits& edits = edits_.at(s);
    if (!out.empty()) EndLine(out, eol);
    out += "[" + edits.name + "]";
    out += eol;
    for (const auto& [key, value] : edits.added) {
      out += Entry(key, value);
      out += eol;
    }
  }
  return out;
}

}  // namespace plat::profile_internal
