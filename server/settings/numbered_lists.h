// The numbered lists of the settings file, one row each: where a list
// lives, what names an entry of it, and which section follows an entry.
//
// The settings writer writes each list again from 1 after every change
// (Domain1.., a domain's User1.., a rule list's Access1..), so a number
// says nothing about which entry it holds. The writer takes the section
// names it writes from these rows, and giving the service and taking it
// back (platform/settings_list_merge) reads the same rows to merge each
// list by its entries. Headers only and no dependencies, so that both may
// read it.
//
// Section forms: '#' stands for a domain's ID, '@' for an account's name;
// every other letter is written as it stands (read without regard to case).
//
// Constant rows and pure functions; any thread.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace numbered_lists {

inline constexpr std::string_view kDomainsSection = "DOMAINS";
inline constexpr std::string_view kExternalSection = "EXTERNAL";
inline constexpr std::string_view kDomainSection = "Domain#";
inline constexpr std::string_view kUserSection = "USER=@|#";
inline constexpr std::string_view kGroupSection = "GROUP=@|#";

struct NumberedList {
  std::string_view section;  // a section form
  std::string_view stem;     // entry N is the key stem + N
  // The '|'-separated field that names an entry; kWhole: the entry as a
  // whole.
  int identity;
  // The section form of an entry's own section ('@' its identity, '#' its
  // list section's domain ID, or its identity in the domain list); "" for
  // none. That section, and every section following it, goes with the
  // entry.
  std::string_view follows;
  // Whether the order decides (the first matching rule wins): changes of
  // two sides next to each other are then asked about. A list whose
  // entries are named by their identity has no such order.
  bool ordered;
};
inline constexpr int kWhole = -1;

inline constexpr NumberedList kNumberedLists[] = {
    {kDomainsSection, "Domain", 4, kDomainSection, false},
    {kDomainSection, "User", 0, kUserSection, false},
    {kDomainSection, "Group", 0, kGroupSection, false},
    {kDomainSection, "IPAccess", 1, "", true},
    {kDomainSection, "VirPath", kWhole, "", true},
    {kDomainSection, "Link", kWhole, "", true},
    {kDomainSection, "RatioFree", kWhole, "", true},
    {kUserSection, "Access", 0, "", true},
    {kUserSection, "IPAccess", 1, "", true},
    {kUserSection, "Note", kWhole, "", true},
    {kGroupSection, "Access", 0, "", true},
    {kGroupSection, "IPAccess", 1, "", true},
    {kGroupSection, "Note", kWhole, "", true},
    {kExternalSection, "ClientCheckDLL", kWhole, "", true},
};

// What a section form's '@' and '#' stood for in a section's name.
struct SectionParts {
  std::string name;    // '@'
  std::string domain;  // '#'
};

inline bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The section form names section: what '@' and '#' stood for. '#' is a
// number without a leading zero, '@' at least one letter without '|'.
inline std::optional<SectionParts> MatchSection(std::string_view form, std::string_view section) {
  SectionParts parts;
  std::size_t at = 0;
  for (std::size_t f = 0; f < form.size(); ++f) {
    if (form[f] == '#') {
      const std::size_t start = at;
      while (at < section.size() && std::isdigit(static_cast<unsigned char>(section[at]))) ++at;
      if (at == start || at - start > 9 || section[start] == '0') return std::nullopt;
      parts.domain = std::string(section.substr(start, at - start));
    } else if (form[f] == '@') {
      // The name runs to the last '|' (a name holds none: the writer refuses it).
      const std::size_t bar = section.rfind('|');
      if (bar == std::string_view::npos || bar <= at) return std::nullopt;
      parts.name = std::string(section.substr(at, bar - at));
      at = bar;
    } else {
      if (at >= section.size() || !SameLetter(form[f], section[at])) return std::nullopt;
      ++at;
    }
  }
  if (at != section.size()) return std::nullopt;
  return parts;
}

// The section form with '@' and '#' filled in.
inline std::string SectionName(std::string_view form, std::string_view name, std::string_view domain) {
  std::string section;
  for (char c : form) {
    if (c == '@')
      section += name;
    else if (c == '#')
      section += domain;
    else
      section.push_back(c);
  }
  return section;
}

}  // namespace numbered_lists
