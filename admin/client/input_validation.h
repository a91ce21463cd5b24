// FTPAdminUtils, input side: the checks the pages run on what the
// administrator types (numbers, ports, paths, IPv4 addresses), the message
// each bad entry is reported with, the size of a local folder and the text
// of a transfer rate. The reporting itself (beep, message box, focus)
// belongs to the windows.
// Thread rule: free functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>

// Trims the text (written back) and judges it as a number under the rules;
// a negative value that is allowed together with an empty entry empties the
// text and is valid. Decimal point '.'.
bool ValidateNumberText(std::string& text, bool real, bool allowEmpty, bool allowNegative, bool allowZero);
// The number of the message that reports a bad entry under the same
// rules; 0 when the entry is valid.
int NumberEntryMessage(std::string& text, bool real, bool allowEmpty, bool allowNegative, bool allowZero);
// A whole number from 1 to 65535.
bool IsValidPortText(std::string& text);
// A full path: "/..." on this system, or a drive path ("D:\...", a bare "D:"
// gets its backslash) or a UNC path ("\\server\share") as the server's
// drive table maps them; "%HOME%..." with allowHome; empty with allowEmpty.
// The text comes back trimmed, without a final separator.
bool IsValidPhysicalPath(std::string& text, bool allowHome, bool allowEmpty);
// Four numbers 0 to 255 joined by dots (one more dot at the end allowed).
bool IsValidIPText(std::string& text, bool allowEmpty);
// The address entry of the domain pages: "0.0.0.0" is shown as the
// any-address text; with allowAny empty, that text and "0.0.0.0" mean any
// address.
bool ValidateIPEntry(std::string& text, bool allowAny);
// bytes / 1024 with three decimals, cut to at most five significant
// characters ("1.500", "10.00", "1024"); with unit " kBps" appended.
std::string FormatKBps(std::uint32_t bytes, bool unit);
// Adds the sizes of every file under the folder; symbolic links are
// counted as links and never followed.
void GetDirectorySize(const std::string& folder, std::uint64_t& total);
