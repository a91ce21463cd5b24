// The account pages' conversions between what a payload stores and what a
// box shows: speeds (bytes per second, shown in kilobytes), time-outs
// (seconds, shown in whole minutes), quota (bytes, shown in megabytes),
// the ratio credit (bytes in the byte modes, shown in kilobytes), and the
// rights of a directory rule (payload letters, shown as nine characters).
// Stored values are clamped to their field, so no typed number overflows.
// Also the notes' stored lines and the refusal of a failed box check.
// Free functions without state; the conversions any thread, the refusal
// the user-interface thread. Decimal point '.'.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace adminui {

// Above 0: value / 1024 in general format, up to 15 digits ("1.5"); else "".
QString SpeedText(std::int32_t bytesPerSecond);
// "" 0; else the number times 1024, cut; below 1 stores 0.
std::int32_t SpeedValue(const QString& text);
// 1 or more: whole minutes rounded up; else "".
QString MinutesText(std::int32_t seconds);
// "" 0; else the whole number times 60; below 1 stores 0.
std::int32_t SecondsValue(const QString& text);
// bytes / 1048576 with three decimals ("0.954").
QString MegabytesText(std::int64_t bytes);
// The number times 1048576, cut; below 0 or not a number stores 0.
std::int64_t BytesValue(const QString& text);
// Ratio modes 2 and 4 count bytes; the credit is shown in kilobytes there.
bool IsByteRatio(std::uint8_t mode);
// One decimal ("2.0"); kilobytes in the byte modes.
QString CreditText(float credit, std::uint8_t mode);
// The credit to store: the number, times 1024 in the byte modes.
float CreditValue(const QString& text, std::uint8_t mode);

// Rights of a directory rule. Nine places: files read, write, append,
// delete, execute; directories list, create, remove; inherit. Shown as a
// place's display letter or '-'; stored as the payload letters RWAMELCDP.
inline constexpr int kRightPlaces = 9;
inline constexpr char kPayloadLetters[] = "RWAMELCDP";
// The display letter of a place (0-based).
QChar RightLetter(int place);
// The nine characters of the payload letters (case-sensitive, anywhere).
QString RightsText(const QString& letters);
// The payload letters of the places whose character is not '-'.
QString RightsLetters(const QString& rightsText);
// The rights of a new rule: read, list and inherit (R----L--I).
QString NewRuleRights();

// The notes box's lines as stored: trailing blanks cut, trailing empty
// lines dropped.
std::vector<std::string> NoteLines(const QString& text);

class RDialogs;
// Shows the refusal of a failed box check: beep, error box, the box's tab
// to the front, its text selected (with select) and the box focused.
void RefuseEntry(RDialogs& dialogs, QWidget* box, const QString& message, bool select);

}  // namespace adminui
