// RAdminReply: the one writer of administration reply and notification
// lines. Every line it makes is a three-digit code, '-' (a blank on the
// last line) and either Key=Value or a short text.
//
// Values never carry CR, LF or NUL out: each becomes a blank, so no value
// can end a line or start one of its own. In a compound value (fields
// joined by '|') a '|' inside a free-text field becomes '!', so the
// reader finds the fields the writer meant.
//
//   RAdminReply reply;                       // code 200
//   reply.Add("Security", true);             // 200-Security=1
//   reply.Add("MaxNrUsers", -1);             // 200-MaxNrUsers=-1
//   std::vector<std::string> lines = reply.Take();   // ... "200 MaxNrUsers=-1"
//
//   RAdminReply n = RAdminReply::Notification("Status");  // 900-Type=Status
//   n.Add("Server", "Online");
//   push(n.Take());                                      // ... "900 Server=Online"
//
// A plain value; server thread only.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// One field of a compound value.
struct RAdminField {
  std::string text;
  bool freeText = false;  // '|' inside becomes '!'
};
// A field whose text the system made (a number, an address, a rule).
RAdminField Field(std::string_view text);
RAdminField Field(std::int64_t number);
// A field whose text came from people: names, descriptions, paths.
RAdminField FreeText(std::string_view text);

class RAdminReply {
 public:
  static constexpr int kNotificationCode = 900;

  explicit RAdminReply(int code = 200) : code_(code) {}
  // A notification: code 900, first line Type=<type>.
  static RAdminReply Notification(std::string_view type);
  // A reply of one line, "<code> <text>", as handlers and the dispatcher
  // answer errors and short confirmations.
  static std::vector<std::string> OneLine(std::string_view line);

  RAdminReply& Add(std::string_view key, std::string_view value);
  RAdminReply& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  RAdminReply& Add(std::string_view key, const std::string& value) { return Add(key, std::string_view(value)); }
  // Switches are "1" and "0".
  RAdminReply& Add(std::string_view key, bool on) { return Add(key, std::string_view(on ? "1" : "0")); }
  // Numbers in signed decimal without padding.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  RAdminReply& Add(std::string_view key, T number) {
    return Add(key, std::string_view(std::to_string(number)));
  }
  RAdminReply& AddFields(std::string_view key, std::initializer_list<RAdminField> fields);
  RAdminReply& AddFields(std::string_view key, const std::vector<RAdminField>& fields);
  // A last line of its own: "<code> <text>", such as "220 Server settings
  // saved". Nothing may be added after it.
  RAdminReply& End(int code, std::string_view text);

  bool empty() const { return lines_.empty(); }
  // The lines, the last one with a blank as its fourth character; the
  // writer is empty again.
  std::vector<std::string> Take();

 private:
  void Append(std::string_view key, std::string_view value);

  int code_;
  std::vector<std::string> lines_;
};

// The value as it may leave: CR, LF and NUL become blanks.
std::string CleanAdminValue(std::string_view value);
