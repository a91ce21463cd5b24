// ProfileEditor: changes to the text of a profile file, made on one parse
// of it, however many there are.
//
// Each change has the effect it would have as one write of its own: a set
// replaces the key's first line in the first copy of its section, or adds
// the key after that section's last non-blank line, or adds the section at
// the end of the file; a key delete removes every line of the key in that
// copy; a section delete removes every copy. New lines take the file's own
// line end; a byte-order mark stays in front. Names come trimmed and
// checked by the caller.
//
// Internal to the platform layer (profile.cpp and its test). One editor is
// used by one thread; the text it was made from must outlive it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/profile_lines.h"

namespace plat::profile_internal {

class ProfileEditor {
 public:
  explicit ProfileEditor(std::string_view text);

  void SetKey(std::string_view section, std::string_view key, std::string_view value);
  void DeleteKey(std::string_view section, std::string_view key);
  void DeleteSection(std::string_view section);

  // Whether the text differs from the one the editor was made from.
  bool changed() const { return changed_; }
  std::string Text() const;

 private:
  static constexpr std::size_t kNew = static_cast<std::size_t>(-1);

  // One copy of a section: a header of the text or one this editor adds.
  // Kept small: a file of 100,000 accounts has 100,000 of them, and most
  // are never touched.
  struct Section {
    std::size_t header = kNew;    // the header's line; kNew for an added section
    std::size_t end = 0;          // one past its last line
    std::size_t nextCopy = kNew;  // the next copy of the same name
    bool deleted = false;
  };
  // What the edits of one copy need, made on its first edit.
  struct SectionEdits {
    std::string name;  // as written in a header this editor adds
    std::vector<std::pair<std::string, std::string>> added;  // new keys and values
    // The key lines of the section by folded name.
    bool indexed = false;
    std::unordered_map<std::string, std::vector<std::size_t>> keyLines;
  };

  // The first copy of section that is not deleted, or kNew.
  std::size_t FirstLive(std::string_view section) const;
  std::vector<std::size_t>& KeyLines(std::size_t section, std::string_view key);
  std::string_view CurrentText(std::size_t line) const;
  // The line after which the keys added to an existing section go.
  std::size_t Anchor(const Section& section) const;
  const std::vector<std::pair<std::string, std::string>>* Added(std::size_t section) const;

  std::string_view text_;
  std::vector<Line> lines_;
  std::vector<ParsedLine> parsed_;
  std::unordered_map<std::size_t, std::string> replaced_;  // by line
  std::vector<bool> deleted_;                               // per line
  std::vector<Section> sections_;  // in file order, then the added ones
  std::unordered_map<std::size_t, SectionEdits> edits_;  // by section
  // The first copy of each name; names view the text or an added copy's
  // edits (whose name never moves: the map's nodes stay where they are).
  std::unordered_map<std::string_view, std::size_t, NameHash, NameEqual> firstCopy_;
  bool changed_ = false;
};

}  // namespace plat::profile_internal
