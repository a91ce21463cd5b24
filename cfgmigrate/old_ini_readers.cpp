// The readers of the old settings file: [GLOBAL], [EXTERNAL], [RATIOS],
// [IP-HOMES], [SIGNONOFF], [IP-ACCESS] and the user and group sections.
#include <string_view>
#include <vector>

#include "cfgmigrate/convert_class.h"
#include "cfgmigrate/text_helpers.h"

namespace {

// Picks the change ReadGlobals makes to a value before AddGlobal gets it. Empty values are dropped
// first, so no kind has to deal with one.
enum class GlobalKind {
  kSwitch,  // "1" or "0"
  kText,    // unchanged
  kBars,    // commas turned into '|'
};

// One row of the table that drives ReadGlobals. serverDefault is read only for kSwitch rows; the
// other rows carry false just to fill the place.
struct GlobalKey {
  const char* key;
  GlobalKind kind;
  // A switch word the server would not recognise keeps the server's
  // default, so that Security or the bounce-attack block never turn off
  // by accident.
  bool serverDefault;
  // Where the value goes in the new [GLOBAL] section.
  const char* newKey;
};

// The old [GLOBAL] keys carried into the new [GLOBAL] section, in order.
// Absent or empty keys are not written.
constexpr GlobalKey kGlobalKeyTable[] = {
    {"EncryptPasswords", GlobalKind::kSwitch, true, "EncryptPasswords"},
    {"CheckAnonPass", GlobalKind::kSwitch, false, "CheckAnonPass"},
    {"BlockFTPBounceAttack", GlobalKind::kSwitch, true, "BlockFTPBounceAttack"},
    {"BlockAntiTimeOut", GlobalKind::kSwitch, false, "BlockAntiTimeOut"},
    {"AntiHammer", GlobalKind::kSwitch, false, "AntiHammer"},
    {"LowerCaseFileDir", GlobalKind::kSwitch, false, "LowerCaseFileDir"},
    {"DeletePartialUploads", GlobalKind::kSwitch, false, "DeletePartialUploads"},
    {"Security", GlobalKind::kSwitch, true, "Security"},
    {"SocketNoNagle", GlobalKind::kSwitch, false, "SocketNoNagle"},
    {"SocketInlineOOB", GlobalKind::kSwitch, false, "SocketInlineOOB"},
    {"SocketKeepAlive", GlobalKind::kSwitch, false, "SocketKeepAlive"},
    {"DirCacheEnable", GlobalKind::kSwitch, true, "DirCacheEnable"},
    {"PacketTimeOut", GlobalKind::kText, false, "PacketTimeOut"},
    {"AntiHammerWindow", GlobalKind::kText, false, "AntiHammerWindow"},
    {"AntiHammerBlock", GlobalKind::kText, false, "AntiHammerBlock"},
    {"AntiHammerTries", GlobalKind::kText, false, "AntiHammerTries"},
    {"MaxNrUsers", GlobalKind::kText, false, "MaxNrUsers"},
    {"DirListMask", GlobalKind::kText, false, "DirListMask"},
    {"OpenFilesUploadMode", GlobalKind::kText, false, "OpenFilesUploadMode"},
    {"SocketRcvBuffer", GlobalKind::kText, false, "SocketRcvBuffer"},
    {"SocketSndBuffer", GlobalKind::kText, false, "SocketSndBuffer"},
    // The old "minutes,file" list is the server's IPLog "minutes|file".
    {"LogIP", GlobalKind::kBars, false, "IPLog"},
    {"DirCacheSize", GlobalKind::kText, false, "DirCacheSize"},
    {"DirCacheTime", GlobalKind::kText, false, "DirCacheTime"},
};

// The non-empty fields of a '|'-separated value.
std::vector<std::string> NonEmptyFields(std::string_view value) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // The test is <= so that a start equal to the size still gets a pass, which finds nothing and
  // moves start past the end. For "2||bye.txt" the bars at 1 and 2 give "2", then nothing, then
  // "bye.txt": two fields, with the later one moved up a place.
  while (start <= value.size()) {
    std::size_t bar = value.find('|', start);
    if (bar == std::string_view::npos) bar = value.size();
    if (bar > start) fields.emplace_back(value.substr(start, bar - start));
    start = bar + 1;
  }
  return fields;
}

}  // namespace

// Runs use on the lines in order and returns 1, or -1 as soon as the user cancels. What use stored
// for earlier lines is not undone. Exceptions from use are not caught here; the callers run inside
// Guarded. key and value are reused for each line, so use must copy what it wants to keep.
int rlConvertClass::EachLine(const rlStringList& lines, const LineUse& use) {
  std::string key;
  std::string value;
  for (const std::string& line : lines) {
    if (status_.IsCancelled()) return -1;
    SplitKeyLine(line, key, value);
    use(line, key, value);
    status_.Step(0);
  }
  return 1;
}

// The common frame for sections that need no preparation. The task bar's range is the number of
// lines, matching the one step EachLine makes per line, and the overall bar moves only when the
// whole section was read.
int rlConvertClass::ReadWholeSection(const char* phase, const char* section, const LineUse& use) {
  if (status_.IsCancelled()) return -1;
  status_.SetText(0, phase);
  rlStringList lines;
  oldFile_.ReadSection(section, lines);
  status_.SetRange(0, lines.Count());
  if (EachLine(lines, use) != 1) return -1;
  status_.Step(1);
  return 1;
}

// Walks the key table, then fixes the log file name. It has to run before ReadIPHomes, which hands
// globals_ on to AddDomain and would otherwise pass the name without its date pattern.
int rlConvertClass::ReadGlobals() {
  return Guarded("Unknown error occured while reading globals", [&] {
    if (status_.IsCancelled()) return -1;
    status_.SetText(0, "Reading v2 INI File Globals");
    status_.SetRange(0, std::size(kGlobalKeyTable));
    for (const GlobalKey& entry : kGlobalKeyTable) {
      if (status_.IsCancelled()) return -1;
      std::string value = globals_.GetValue(entry.key);
      if (!value.empty()) {
        // Switches are brought to one spelling: Security=on is written as the text for true, and a
        // word TextToBool does not know becomes the text for the row's serverDefault.
        if (entry.kind == GlobalKind::kSwitch) value = BoolToText(TextToBool(value, entry.serverDefault));
        if (entry.kind == GlobalKind::kBars) value = ReplaceCommasWithBars(value);
        domains_.AddGlobal(entry.newKey, value);
      }
      // Absent keys step too, since the range is the table's size and not the number of keys
      // found.
      status_.Step(0);
    }
    ConvertLogFile();
    status_.Step(1);
    return 1;
  });
}

// Puts a date pattern for the rotation period into the log file name, in globals_ itself and not
// in the new [GLOBAL] section. Without a name, a rotation or a known rotation word the name stays
// as it is. LogFileRotation is left set, so a second call would insert the pattern again.
void rlConvertClass::ConvertLogFile() {
  const std::string logfile = globals_.GetValue("Logfile");
  const std::string rotation = globals_.GetValue("LogFileRotation");
  if (logfile.empty() || rotation.empty()) return;
  std::string pattern;
  if (SameTextNoCase(rotation, "Daily") || SameTextNoCase(rotation, "Weekly")) {
    pattern = "-%D%M%Y";
  } else if (SameTextNoCase(rotation, "Monthly")) {
    pattern = "-%M%Y";
  } else if (SameTextNoCase(rotation, "Yearly")) {
    pattern = "-%Y";
  } else {
    return;
  }
  const std::size_t slash = logfile.rfind('\\');
  // The name starts after the last backslash, or at 0 without one. In C:\logs\ftp.log the slash is
  // at 7, the name at 8 and the dot at 11, so Daily gives C:\logs\ftp-%D%M%Y.log. In C:\v2.1\ftp
  // the dot at 5 lies before the name, so the pattern goes at the end.
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = logfile.rfind('.');
  // A dot in the folder part is no extension.
  if (dot == std::string::npos || dot < nameStart) dot = logfile.size();
  globals_.SetValue("Logfile", logfile.substr(0, dot) + pattern + logfile.substr(dot));
}

int rlConvertClass::ReadExternals() {
  return Guarded("Unknown error occured while reading externals", [&] {
    // The whole line is handed on, not its key and value.
    return ReadWholeSection("Reading v2 INI File Externals", "EXTERNAL",
                            [&](const std::string& line, const std::string&, const std::string&) {
                              domains_.AddExternal(line);
                            });
  });
}

int rlConvertClass::ReadRatios() {
  return Guarded("Unknown error occured while reading ratios", [&] {
    // Only the values count; the keys are dropped.
    return ReadWholeSection("Reading v2 INI File Ratios", "RATIOS",
                            [&](const std::string&, const std::string&, const std::string& value) {
                              domains_.AddRatioFree(value);
                            });
  });
}

// Makes one domain per line of the section and then the catch-all one. ReadMessages and
// ReadIPAccess work on the domains made here, so they must come later.
int rlConvertClass::ReadIPHomes() {
  return Guarded("Unknown error occured while reading IP homes", [&] {
    if (status_.IsCancelled()) return -1;
    status_.SetText(0, "Reading v2 INI File IP Homes");
    rlStringList lines;
    oldFile_.ReadSection("IP-HOMES", lines);
    // The extra unit is for the port lookup, which makes its own step below before the lines are
    // read.
    status_.SetRange(0, lines.Count() + 1);
    std::string port = globals_.GetValue("PortNr");
    // 21 is the standard FTP control port. All domains, the catch-all one included, get the same
    // port.
    if (port.empty()) port = "21";
    status_.Step(0);
    if (EachLine(lines, [&](const std::string&, const std::string& key, const std::string& value) {
          // Two characters, then the home's number; a shorter key throws
          // here and fails the conversion.
          const std::int32_t id = StringToInt(key.substr(2));
          // address[,name[,second field]]; the second field may hold commas.
          const std::size_t first = value.find(',');
          // "a,b,c,d" has its first comma at 1 and its second at 3, which gives address "a", name
          // "b" and second field "c,d". With "a,b" second is npos; the name's length is then huge
          // and substr cuts it to the end of the text, giving "b".
          const std::size_t second = first == std::string::npos ? first : value.find(',', first + 1);
          std::string address = value.substr(0, first);
          std::string name = first == std::string::npos ? "" : value.substr(first + 1, second - first - 1);
          std::string secondField = second == std::string::npos ? "" : value.substr(second + 1);
          domains_.AddDomain(id, std::move(address), std::move(secondField), port, std::move(name), globals_);
        }) != 1) {
      return -1;
    }
    // The catch-all domain of accounts without an IP home, always last.
    domains_.AddDomain(-1, "0.0.0.0", "", port, "", globals_);
    status_.Step(1);
    return 1;
  });
}

// Gives domains their sign-on and sign-off files. The number in the key only says which entry to
// read; the domain is chosen by the first field of the value. Keys are tried from 1 up to the
// domain count, so the domains must exist already.
int rlConvertClass::ReadMessages() {
  return Guarded("Unknown error occured while reading messages", [&] {
    if (status_.IsCancelled()) return -1;
    status_.SetText(0, "Reading v2 INI File Messages");
    const int n = domains_.DomainCount();
    status_.SetRange(0, n);
    for (int k = 1; k <= n; ++k) {
      if (status_.IsCancelled()) return -1;
      // index|sign-on file|sign-off file; empty fields do not count.
      const std::vector<std::string> fields =
          NonEmptyFields(oldFile_.ReadKey("SIGNONOFF", "MessageFiles" + IntToString(k), ""));
      if (!fields.empty()) {
        std::int32_t index = StringToInt(fields[0]);
        // n - 1 is right only because ReadIPHomes adds the catch-all domain after all the others.
        if (index == -1) index = n - 1;  // the catch-all domain
        // An entry whose index has no domain is skipped without an error.
        if (rlDomain* domain = domains_.DomainAt(index)) {
          // Both settings are added even when a file is not given: "2|hi.txt" sets SignOn to
          // hi.txt and SignOff to an empty text.
          domain->AddSetting("SignOn", fields.size() > 1 ? fields[1] : "");
          domain->AddSetting("SignOff", fields.size() > 2 ? fields[2] : "");
        }
      }
      status_.Step(0);
    }
    status_.Step(1);
    return 1;
  });
}

// Works in two passes: the lines are first gathered into one list of rules, then that list is
// added to every domain. A cancel in the first pass therefore leaves all domains untouched.
int rlConvertClass::ReadIPAccess() {
  return Guarded("Unknown error occured while reading IP access rules", [&] {
    if (status_.IsCancelled()) return -1;
    status_.SetText(0, "Reading v2 INI File IP Access");
    rlStringList lines;
    oldFile_.ReadSection("IP-ACCESS", lines);
    status_.SetRange(0, lines.Count());
    rlStringList rules;
    // The first two characters of the key are replaced by IPAccess, so a key ending in 12 after
    // them becomes IPAccess12. A key shorter than two characters becomes plain IPAccess, because
    // substr(2) would throw on it.
    if (EachLine(lines, [&](const std::string&, const std::string& key, const std::string& value) {
          // A pair whose new key came before replaces that one's value.
          rules.SetValue("IPAccess" + (key.size() < 2 ? std::string() : key.substr(2)), ReplaceCommasWithBars(value));
        }) != 1) {
      return -1;
    }
    // The task bar starts again for the second pass, now counting domains instead of lines.
    status_.SetRange(0, domains_.DomainCount());
    for (int i = 0; i < domains_.DomainCount(); ++i) {
      if (status_.IsCancelled()) return -1;
      domains_.DomainAt(i)->AddSettings(rules);
      status_.Step(0);
    }
    status_.Step(1);
    return 1;
  });
}

// The scan must come first: it registers the section names with domains_, which then reads those
// sections from the old file. A result other than 1 from either step is returned unchanged, and
// the overall bar does not move.
int rlConvertClass::ReadUsersGroups() {
  if (status_.IsCancelled()) return -1;
  status_.SetText(0, "Reading v2 INI File Users/Groups");
  const int scanned = ScanUsersGroups();
  if (scanned != 1) return scanned;
  const int read = Guarded("Unknown error occured while reading user/groups",
                           [&] { return domains_.ReadUsersGroups(oldFile_); });
  if (read != 1) return read;
  status_.Step(1);
  return 1;
}

// Returns 1 when all section names were looked at, 0 when the names could not be read and -1 on a
// cancel. Sections that are neither users nor groups are passed over.
int rlConvertClass::ScanUsersGroups() {
  return Guarded("Unknown error occured while retreiving user/groups", [&] {
    if (status_.IsCancelled()) return -1;
    rlStringList names;
    if (!oldFile_.ReadSectionNames(names)) return 0;
    status_.SetRange(0, names.Count());
    status_.SetText(1, "scanning for users/groups");
    for (const std::string& name : names) {
      if (status_.IsCancelled()) return -1;
      // Only the prefix is compared without regard to case; the rest is kept as written, so
      // "User=Anna" registers "Anna".
      if (name.size() >= 5 && SameTextNoCase(std::string_view(name).substr(0, 5), "USER=")) {
        domains_.AddUserSection(name.substr(5));
      } else if (name.size() >= 6 && SameTextNoCase(std::string_view(name).substr(0, 6), "GROUP=")) {
        domains_.AddGroupSection(name.substr(6));
      }
      status_.Step(0);
    }
    return 1;
  });
}
