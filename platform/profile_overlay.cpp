#include "platform/profile_overlay.h"

#include "platform/profile_edit.h"
#include "platform/profile_lines.h"

namespace plat::profile_internal {
namespace {

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

bool AcceptableChange(const ProfileChange& change) {
  // A line break would start a new line, ']' would end a section header
  // early, and a key with '=' or a leading '[' or ';' would read back as
  // another key, a header or a comment.
  const std::string_view s = change.section;
  if (HasLineBreak(s) || s.find(']') != std::string_view::npos) return false;
  if (change.key) {
    const std::string_view k = Trim(*change.key);
    if (k.empty() || HasLineBreak(k) || k.find('=') != std::string_view::npos || k.front() == '[' ||
        k.front() == ';') {
      return false;
    }
  }
  return !change.value || !HasLineBreak(*change.value);
}

void ApplyToEditor(ProfileEditor& editor, const std::vector<ProfileChange>& changes) {
  for (const ProfileChange& c : changes) {
    const std::string_view section = Trim(c.section);
    if (!c.key) {
      editor.DeleteSection(section);
    } else if (!c.value) {
      editor.DeleteKey(section, Trim(*c.key));
    } else {
      editor.SetKey(section, Trim(*c.key), *c.value);
    }
  }
}

ProfileBatch::ProfileBatch(std::uint64_t number, std::uint64_t generation, std::vector<ProfileChange> changes)
    : number_(number), generation_(generation), changes_(std::move(changes)) {
  for (const ProfileChange& c : changes_) {
    Section& section = sections_[Folded(Trim(c.section))];
    if (!c.key) {
      // The whole section goes: what the batch set in it before goes too.
      section.cleared = true;
      section.keys.clear();
    } else if (!c.value) {
      section.keys[Folded(Trim(*c.key))] = std::nullopt;
    } else {
      // As a read of the written line gives it back: trimmed, quotes kept.
      section.keys[Folded(Trim(*c.key))] = std::string(Trim(*c.value));
    }
  }
}

std::optional<std::string_view> ProfileBatch::Find(const std::string& foldedSection, const std::string& foldedKey,
                                                   bool& decided) const {
  decided = false;
  auto s = sections_.find(foldedSection);
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.keys.find(foldedKey);
  if (k != s->second.keys.end()) {
    decided = true;
    if (!k->second) return std::nullopt;
    return std::string_view(*k->second);
  }
  decided = s->second.cleared;
  return std::nullopt;
}

std::optional<std::string_view> FindInOverlay(const ProfileOverlay& overlay, std::string_view section,
                                              std::string_view key, bool& decided) {
  // Folded once, not once per batch: a read of a view with pending batches
  // asks each of them.
  const std::string foldedSection = Folded(Trim(section));
  const std::string foldedKey = Folded(Trim(key));
  for (auto batch = overlay.rbegin(); batch != overlay.rend(); ++batch) {
    std::optional<std::string_view> value = (*batch)->Find(foldedSection, foldedKey, decided);
    if (decided) return value;
  }
  decided = false;
  return std::nullopt;
}

}  // namespace plat::profile_internal
