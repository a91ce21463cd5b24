// The line rules of profile files, shared by the reader's index and the
// editor: how a file splits into lines and what each line is.
//
// A file may begin with a UTF-8 byte-order mark, as Windows editors save
// it: the mark belongs to no line, so the first header is seen and an edit
// keeps the mark where it is. Lines end at LF; a CR before it is dropped.
// Names match without regard to ASCII case.
//
// Internal to the platform layer (profile.cpp, profile_image.cpp and their
// tests). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plat::profile_internal {

// One line of the file. text excludes the line end; next is the offset of
// the following line, so [start, next) is the line with its end.
struct Line {
  std::string_view text;
  std::size_t start;
  std::size_t next;
};

enum class Kind { kOther, kSection, kKey };

struct ParsedLine {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key lines: the value, trimmed
};

// The lines of file, views into it.
std::vector<Line> SplitLines(std::string_view file);
// What one line is: a "[name]" header, a "name=value" key, or anything
// else (blank, "; comment", a line without '=' or with an empty name).
ParsedLine ParseLine(std::string_view text);

// Without leading and trailing blanks and tabs.
std::string_view Trim(std::string_view s);
bool SameName(std::string_view a, std::string_view b);
// The name in upper case, the form an index keys it by.
void AppendFolded(std::string& out, std::string_view name);
std::string Folded(std::string_view name);
// A hash of the name's upper-case form: equal for names SameName matches.
std::size_t FoldedHash(std::string_view name);
// For maps of names that match without regard to case, without a copy.
struct NameHash {
  std::size_t operator()(std::string_view name) const { return FoldedHash(name); }
};
struct NameEqual {
  bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};
// Without one pair of outer double quotes.
std::string_view Unquote(std::string_view value);

}  // namespace plat::profile_internal
