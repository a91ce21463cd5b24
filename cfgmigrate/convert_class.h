// rlConvertClass: one conversion of an old-format settings file into the
// server's current settings file.
//
// Convert runs the readers of the old file in a fixed order, each feeding
// the domain model, then the writer, keeping the status window up to date;
// every step returns 1 (done), -1 (the user cancelled) or 0 (failed), and
// the next runs only after a 1. The old file is only read; the new file is
// written by the last step alone, in one piece.
//
// Made by ConvertIni for one call, on the caller's thread; the status
// window outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cfgmigrate/domain_model.h"
#include "cfgmigrate/ini_file.h"
#include "cfgmigrate/status_window.h"
#include "cfgmigrate/string_list.h"
#include "platform/last_error.h"

class rlConvertClass {
 public:
  rlConvertClass(rlStatusWindow& status, std::string oldPath, std::string newPath);
  rlConvertClass(const rlConvertClass&) = delete;
  rlConvertClass& operator=(const rlConvertClass&) = delete;

  // 1 converted, -1 cancelled, 0 failed (the user has been told why).
  int Convert();

  // The error box: the message, and with a code other than 0 a colon, two
  // line breaks and the system's text for that code.
  void ShowError(const std::string& message, plat::DWORD code);

  // The readers, in the order Convert runs them.
  int ReadGlobals();
  int ReadExternals();
  int ReadRatios();
  int ReadIPHomes();
  int ReadMessages();
  int ReadIPAccess();
  int ReadUsersGroups();

  const rlStringList& GlobalLines() const { return globals_; }
  rlDomainManager& Domains() { return domains_; }

 private:
  void ConvertLogFile();
  int ScanUsersGroups();
  // Runs a reader's body; an unexpected error closes the window, shows
  // failure and gives 0.
  int Guarded(const char* failure, const std::function<int()>& body);
  // Hands each line with its key and value to use, one task-bar step each:
  // 1 done, -1 cancelled.
  using LineUse = std::function<void(const std::string& line, const std::string& key, const std::string& value)>;
  int EachLine(const rlStringList& lines, const LineUse& use);
  // A reader of one whole section: the phase text, then EachLine over the
  // section's lines, then the overall bar's step.
  int ReadWholeSection(const char* phase, const char* section, const LineUse& use);
  void ShowFailure();

  rlStatusWindow& status_;
  rlIniFile oldFile_;
  rlStringList globals_;  // the old [GLOBAL] section as key=value lines
  std::string newPath_;
  rlDomainManager domains_;
};
