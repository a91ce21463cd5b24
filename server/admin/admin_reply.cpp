/*
 * Builds reply lines as finished strings and settles the end mark last. Add, AddFields and
 * Notification go through Append, which writes a '-' after the code; Take then overwrites that
 * character in the final line, because only then is it known which line is last. Cleaning happens
 * while a line is written, so stored lines hold no CR, LF or NUL.
 */
#include "server/admin/admin_reply.h"

#include <cstdio>
#include <utility>

namespace {

bool IsLineByte(char c) { return c == '\r' || c == '\n' || c == '\0'; }

std::string CodePrefix(int code, char separator) {
  char prefix[16];
  // Codes are three digits; a wrong one still makes a well-formed line.
  std::snprintf(prefix, sizeof prefix, "%03d", code >= 100 && code <= 999 ? code : 500);
  return std::string(prefix) + separator;
}

// Takes a pointer range so that both AddFields overloads can share it; an empty range gives an
// empty value.
std::string Joined(const RAdminField* first, const RAdminField* last) {
  std::string value;
  for (const RAdminField* f = first; f != last; ++f) {
    if (f != first) value += '|';
    // Text not marked free goes in as it is, so a '|' in it reads as a field boundary.
    if (!f->freeText) {
      value += f->text;
      continue;
    }
    for (char c : f->text) value += c == '|' ? '!' : c;
  }
  return value;
}

}  // namespace

RAdminField Field(std::string_view text) { return {std::string(text), false}; }
RAdminField Field(std::int64_t number) { return {std::to_string(number), false}; }
RAdminField FreeText(std::string_view text) { return {std::string(text), true}; }

std::string CleanAdminValue(std::string_view value) {
  std::string clean(value);
  for (char& c : clean) {
    // One blank per byte keeps the length: CR LF becomes two blanks.
    if (IsLineByte(c)) c = ' ';
  }
  return clean;
}

RAdminReply RAdminReply::Notification(std::string_view type) {
  RAdminReply n(kNotificationCode);
  n.Add("Type", type);
  return n;
}

std::vector<std::string> RAdminReply::OneLine(std::string_view line) {
  std::string clean = CleanAdminValue(line);
  // Whatever the text, a one-line reply's fourth character is a blank.
  if (clean.size() < 4) clean.resize(4, ' ');
  clean[3] = ' ';
  return {std::move(clean)};
}

RAdminReply& RAdminReply::Add(std::string_view key, std::string_view value) {
  Append(key, value);
  return *this;
}

RAdminReply& RAdminReply::AddFields(std::string_view key, std::initializer_list<RAdminField> fields) {
  Append(key, Joined(fields.begin(), fields.end()));
  return *this;
}

RAdminReply& RAdminReply::AddFields(std::string_view key, const std::vector<RAdminField>& fields) {
  Append(key, Joined(fields.data(), fields.data() + fields.size()));
  return *this;
}

RAdminReply& RAdminReply::End(int code, std::string_view text) {
  // Uses its own code, not code_, and already carries the blank that Take would set.
  lines_.push_back(CodePrefix(code, ' ') + CleanAdminValue(text));
  return *this;
}

void RAdminReply::Append(std::string_view key, std::string_view value) {
  lines_.push_back(CodePrefix(code_, '-') + CleanAdminValue(key) + "=" + CleanAdminValue(value));
}

std::vector<std::string> RAdminReply::Take() {
  // Index 3 exists in each stored line, since CodePrefix makes exactly four characters.
  if (!lines_.empty()) lines_.back()[3] = ' ';
  return std::exchange(lines_, {});
}
