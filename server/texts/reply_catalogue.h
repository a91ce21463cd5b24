// The reply catalogue: every numbered FTP reply and log text the server
// sends, compiled in.
//
// 1000-1275 are FTP replies (a code and a blank or '-', or continuation
// lines of HELP, STAT and FEAT), 2000-2109 log texts (most begin with the
// session number "(%06u) "; those that begin with ", " or " " are appended
// to another log text), 3000-3006 the 421 replies that end a session, 4000
// and 4001 words shown in replies. The texts are printf formats; 64-bit
// fields use the <cinttypes> forms. Callers reach the texts through RMessage,
// which caches them and applies the per-domain overrides.
//
// Thread rule: free functions over constant data; any thread.
#pragma once

#include <string>

// Catalogue numbers used outside the sending commands.
enum CatalogueText : int {
  kTextGoodbye = 1100,
  kTextRatioFilesPerSession = 1139,
  kTextRatioBytesPerSession = 1140,
  kTextRatioFilesOverall = 1141,
  kTextRatioBytesOverall = 1142,
  kTextRatioCreditFiles = 1143,
  kTextRatioCreditBytes = 1144,
  kTextQuotaMax = 1145,
  kTextQuotaUsed = 1146,
  kTextUnlimited = 4000,
  kTextAdministrator = 4001,
};

// Copies the built-in text of number into out. False, with out untouched,
// when the catalogue has no such number.
[[nodiscard]] bool LoadCatalogueText(int number, std::string& out);

// Turns every CR and LF of text into a blank: a reply or log line must
// never break into two on the wire.
void MakeOneLine(std::string& text);
