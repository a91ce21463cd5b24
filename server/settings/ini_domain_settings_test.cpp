/*
 * Checks both directions of RIniDomainSettings on domain 7: text put into the fixture's file is
 * read into a record, or a record is written and the lines of [Domain7] are compared. Expected
 * records mostly start from Defaults() with the field under test changed and are compared whole,
 * so a key that reaches the wrong field or disturbs another one shows up. Several tests write back
 * the record they have just read, which pins the stored form and the rule that a value equal to
 * its default leaves no line.
 */
#include "server/settings/ini_domain_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/runtime/scrambled_value.h"
#include "server/settings/ini_test_fixture.h"
#include "server/settings/path_spelling_cases.h"

namespace {

class DomainSettingsTest : public IniFileTest {
 protected:
  // ID 7 gives the section name Domain7 that the tests look for. The two addresses have no key
  // there; the reader copies them from this object, which is why Defaults() repeats them.
  static RDomainInfo Domain(StorageKind kind = StorageKind::IniFile) {
    RDomainInfo d;
    d.IP = "10.0.0.1";
    d.IPPassive = "1.2.3.4";
    d.DomainID = 7;
    d.Kind = kind;
    return d;
  }
  RDomainSettings Read(StorageKind kind = StorageKind::IniFile) {
    RDomainSettings s;
    RIniDomainSettings(file_).IniReadDomainSettings(s, Domain(kind));
    return s;
  }
  bool Write(const RDomainSettings& s, StorageKind kind = StorageKind::IniFile) {
    return RIniDomainSettings(file_).IniWriteDomainSettings(s, Domain(kind));
  }
  // What a missing section reads as.
  static RDomainSettings Defaults(StorageKind kind = StorageKind::IniFile) {
    // Fields not set here keep the initial values of RDomainSettings. A comparison with Read()
    // therefore ties those to the reader's defaults: a default changed in just one of the two
    // places fails.
    RDomainSettings s;
    s.IP = "10.0.0.1";
    s.IPPassive = "1.2.3.4";
    // Written out instead of taken from BuiltInReplyText, so an altered built-in greeting fails
    // here; ReplyHelp on the next line follows such a change.
    s.ReplyHello = "220 Velto FTP Server v5.2 for WinSock ready...";
    s.ReplyHelp = BuiltInReplyText(kReplyHelp);
    s.ReplyNoAnon = "530 Sorry, no ANONYMOUS access allowed.";
    s.ReplyNoCredit = "550 Sorry, insufficient credit for download - upload first.";
    s.ReplySYST = "215 UNIX Type: L8";
    s.ReplyTooMany = "421 Too many users - please try again later.";
    s.ReplyDown = "421 Server is going down - please try again later.";
    s.ReplyOffline = "421 Server is temporarily unavailable - please try again later.";
    if (kind == StorageKind::Odbc) s.CacheTTL = 60;
    return s;
  }
};

TEST_F(DomainSettingsTest, MissingSectionGivesDefaultsAndWritesBackNothing) {
  EXPECT_EQ(Read(), Defaults());
  // Fixes three defaults by value, since the comparison above would also pass if record and reader
  // changed together.
  EXPECT_TRUE(Read().EncryptPasswords && Read().LogFileGETs && !Read().Logging);
  ASSERT_TRUE(Write(Read()));
  // Deleting keys of a section that does not exist must not create it.
  EXPECT_FALSE(HasSection("Domain7"));

  RDomainSettings odbc = Read(StorageKind::Odbc);
  EXPECT_EQ(odbc, Defaults(StorageKind::Odbc));
  EXPECT_EQ(odbc.ODBC.Couple.SQLListAll, "SELECT * FROM '$Table$'");
  ASSERT_TRUE(Write(odbc, StorageKind::Odbc));
  // An ODBC domain stores these three keys even when they are empty. The bars show the field
  // counts: 2 for three source fields, 5 for six tables, 30 for thirty columns plus the index
  // column.
  EXPECT_EQ(Section("Domain7"), (std::vector<std::string>{
                                    "ODBCSource=||", "ODBCTables=|||||",
                                    "ODBCColumns=" + std::string(30, '|')}));
}

TEST_F(DomainSettingsTest, EmptySqlTemplatesAreWrittenAsEmptyValues) {
  // These defaults are for a settings-file domain, yet the changed templates are stored, as
  // writing them does not depend on the kind. Reading them does, so the last check reads as an
  // ODBC domain.
  RDomainSettings s = Defaults();
  s.ODBC.Couple.SQLListAll.clear();
  s.ODBC.Couple.SQLUpdate.clear();
  ASSERT_TRUE(Write(s));
  EXPECT_EQ(Section("Domain7"), (std::vector<std::string>{"SQLListAll=", "SQLUpdate="}));
  // Read back for an ODBC domain, an empty template means the default.
  EXPECT_EQ(Read(StorageKind::Odbc).ODBC.Couple.SQLListAll, kDefaultSQLListAll);
}

// One switch: its key, the field it fills and the value that a missing key gives. The pointer to
// member lets one loop handle the whole table.
struct SwitchCase {
  const char* key;
  bool RDomainSettings::*field;
  bool def;
};

TEST_F(DomainSettingsTest, EverySwitchReadsAndWritesAgainstItsDefault) {
  const SwitchCase switches[] = {
      {"EncryptPasswords", &RDomainSettings::EncryptPasswords, true},
      {"NLSTListDirs", &RDomainSettings::NLSTListDirs, false},
      {"AutoHomedir", &RDomainSettings::AutoHomedir, true},
      {"URLDecode", &RDomainSettings::URLDecode, false},
      {"MDTMCanChange", &RDomainSettings::MDTMCanChange, true},
      {"MDTMPastOnly", &RDomainSettings::MDTMPastOnly, false},
      {"EnablePassive", &RDomainSettings::EnablePassive, true},
      {"Logging", &RDomainSettings::Logging, false},
      {"LogSystemMes", &RDomainSettings::LogSystemMes, true},
      {"LogSecurityMes", &RDomainSettings::LogSecurityMes, true},
      {"LogGETs", &RDomainSettings::LogGETs, true},
      {"LogPUTs", &RDomainSettings::LogPUTs, true},
      {"LogIPNames", &RDomainSettings::LogIPNames, false},
      {"LogFTPCommands", &RDomainSettings::LogFTPCommands, false},
      {"LogFTPReplies", &RDomainSettings::LogFTPReplies, false},
      {"LogWinSock", &RDomainSettings::LogWinSock, false},
      {"LogAccessDLL", &RDomainSettings::LogAccessDLL, false},
      {"LogMaintenance", &RDomainSettings::LogMaintenance, false},
      {"LogODBC", &RDomainSettings::LogODBC, false},
      {"LogFileSystemMes", &RDomainSettings::LogFileSystemMes, true},
      {"LogFileSecurityMes", &RDomainSettings::LogFileSecurityMes, true},
      {"LogFileGETs", &RDomainSettings::LogFileGETs, true},
      {"LogFilePUTs", &RDomainSettings::LogFilePUTs, true},
      {"LogFileIPNames", &RDomainSettings::LogFileIPNames, false},
      {"LogFileFTPCommands", &RDomainSettings::LogFileFTPCommands, false},
      {"LogFileFTPReplies", &RDomainSettings::LogFileFTPReplies, false},
      {"LogFileWinSock", &RDomainSettings::LogFileWinSock, false},
      {"LogFileAccessDLL", &RDomainSettings::LogFileAccessDLL, false},
      {"LogFileMaintenance", &RDomainSettings::LogFileMaintenance, false},
      {"LogFileODBC", &RDomainSettings::LogFileODBC, false},
      {"DynDNSEnable", &RDomainSettings::DynDNSEnable, false},
  };
  for (const SwitchCase& c : switches) {
    SCOPED_TRACE(c.key);
    // A word that is neither true nor false keeps the default.
    Put(std::string("[Domain7]\n") + c.key + "=maybe\n");
    EXPECT_EQ(Read(), Defaults());
    // Puts in the opposite of the default as a word: EncryptPasswords=off must read as false,
    // URLDecode=Yes as true.
    Put(std::string("[Domain7]\n") + c.key + (c.def ? "=off\n" : "=Yes\n"));
    RDomainSettings expected = Defaults();
    expected.*c.field = !c.def;
    RDomainSettings s = Read();
    EXPECT_EQ(s, expected);
    // Emptied so that the line checked below can only come from Write, not from the text put in
    // above.
    Put("");
    ASSERT_TRUE(Write(s));
    // Exactly one line, because the other settings equal their defaults and leave nothing. The
    // word comes back as a digit: off as 0, Yes as 1.
    EXPECT_EQ(Section("Domain7"), std::vector<std::string>{std::string(c.key) + (c.def ? "=0" : "=1")});
  }
}

struct KeyCase {
  const char* stored;  // fixture lines of [Domain7]
  std::function<void(RDomainSettings&)> expect;
  std::vector<std::string> written;  // [Domain7] after writing the record back
};

TEST_F(DomainSettingsTest, TextNumberListAndReplyKeys) {
  // MaxNrUsers=-4 is not accepted, so writing back deletes the key. The stored word for rotation 1
  // is Dayly; daily is not recognised and leaves the default. RatioFree4 stands behind a gap, so
  // it is neither read nor deleted. Of the three IPAccess rules the second is dropped, so the
  // third moves up to IPAccess2 and the old IPAccess3 goes.
  const KeyCase cases[] = {
      {"SignOn=C:\\on.txt", [](auto& s) { s.SignOn = "C:\\on.txt"; }, {"SignOn=C:\\on.txt"}},
      {"SignOff=off.txt", [](auto& s) { s.SignOff = "off.txt"; }, {"SignOff=off.txt"}},
      {"DirChangeMesFile=.msg", [](auto& s) { s.DirChangeMesFile = ".msg"; }, {"DirChangeMesFile=.msg"}},
      {"DirChangeMesFile2=m2", [](auto& s) { s.DirChangeMesFile2 = "m2"; }, {"DirChangeMesFile2=m2"}},
      {"Logfile=ftp%Y.log", [](auto& s) { s.Logfile = "ftp%Y.log"; }, {"Logfile=ftp%Y.log"}},
      {"DynIPName=me.example", [](auto& s) { s.DynIPName = "me.example"; }, {"DynIPName=me.example"}},
      {"LogIPDontLog=1.2.3.4 | 5.6.7.8", [](auto& s) { s.LogIPDontLog = "1.2.3.4 | 5.6.7.8"; },
       {"LogIPDontLog=1.2.3.4|5.6.7.8"}},
      {"LogFileRotation=daily", [](auto&) {}, {}},
      {"LogFileRotation=Dayly", [](auto& s) { s.LogFileRotation = 1; }, {"LogFileRotation=Dayly"}},
      {"LogFileRotation=weekly", [](auto& s) { s.LogFileRotation = 2; }, {"LogFileRotation=Weekly"}},
      {"LogFileRotation=YEARLY", [](auto& s) { s.LogFileRotation = 4; }, {"LogFileRotation=Yearly"}},
      {"MaxNrUsers=0", [](auto& s) { s.MaxNrUsers = 0; }, {"MaxNrUsers=0"}},
      {"MaxNrUsers=-4", [](auto&) {}, {}},
      {"CacheTTL=5", [](auto& s) { s.CacheTTL = 15; }, {"CacheTTL=15"}},
      {"CacheTTL=abc", [](auto&) {}, {}},
      {"CacheTTL=36000", [](auto&) {}, {}},
      {"CacheTTL=600", [](auto& s) { s.CacheTTL = 600; }, {"CacheTTL=600"}},
      {"ReplyHello=Welcome", [](auto& s) { s.ReplyHello = "220 Welcome"; }, {"ReplyHello=Welcome"}},
      {"ReplySYST=Velto", [](auto& s) { s.ReplySYST = "215 Velto"; }, {"ReplySYST=Velto"}},
      {"ReplyOffline=Closed", [](auto& s) { s.ReplyOffline = "421 Closed"; }, {"ReplyOffline=Closed"}},
      {"RatioFree1=*.txt\nRatioFree2=*.nfo\nRatioFree4=lost",
       [](auto& s) { s.RatioFree = {"*.txt", "*.nfo"}; }, {"RatioFree1=*.txt", "RatioFree2=*.nfo", "RatioFree4=lost"}},
      {"IPAccess1=a|10.*\nIPAccess2=X|1.2.3.4\nIPAccess3=D|*", [](auto& s) { s.IPAccess = {"A|10.*", "D|*"}; },
       {"IPAccess1=A|10.*", "IPAccess2=D|*"}},
      {"VirPath1=C:\\a|/a", [](auto& s) { s.VirPath = {"C:\\a|/a"}; }, {"VirPath1=C:\\a|/a"}},
      {"Link1=x|y|z", [](auto& s) { s.Link = {"x|y|z"}; }, {"Link1=x|y|z"}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.stored);
    Put(std::string("[Domain7]\n") + c.stored + "\n");
    RDomainSettings expected = Defaults();
    c.expect(expected);
    RDomainSettings s = Read();
    EXPECT_EQ(s, expected);
    // The stored text is still in the file, so this checks that old keys are replaced or deleted,
    // not just that new ones are added.
    ASSERT_TRUE(Write(s));
    EXPECT_EQ(Section("Domain7"), c.written);
  }
}

TEST_F(DomainSettingsTest, VirtualFoldersAndLinksAreReadInTheOneSpelling) {
  std::string lines = "[Domain7]\n";
  // The numbers start at 1 and must have no gap, as a list ends at the first missing key.
  for (std::size_t i = 0; i < VirPathSpellingCases().size(); ++i) {
    lines += "VirPath" + std::to_string(i + 1) + "=" + VirPathSpellingCases()[i].written + "\n";
  }
  for (std::size_t i = 0; i < LinkSpellingCases().size(); ++i) {
    lines += "Link" + std::to_string(i + 1) + "=" + LinkSpellingCases()[i].written + "\n";
  }
  Put(lines);
  const RDomainSettings s = Read();
  EXPECT_EQ(s.VirPath, Loaded(VirPathSpellingCases()));
  EXPECT_EQ(s.Link, Loaded(LinkSpellingCases()));
}

TEST_F(DomainSettingsTest, RecordValuesWrittenByTheirRules) {
  const struct {
    std::function<void(RDomainSettings&)> change;
    std::vector<std::string> written;
    std::function<void(RDomainSettings&)> readsBackAs;
  } cases[] = {
      {[](auto& s) { s.ReplyHello = "230 Hi"; }, {"ReplyHello=Hi"}, [](auto& s) { s.ReplyHello = "220 Hi"; }},
      {[](auto& s) { s.ReplyHello = "230"; }, {}, [](auto&) {}},
      {[](auto& s) { s.CacheTTL = 10; }, {"CacheTTL=15"}, [](auto& s) { s.CacheTTL = 15; }},
      {[](auto& s) { s.CacheTTL = 0; }, {}, [](auto&) {}},
      {[](auto& s) { s.LogIPDontLog = "   "; }, {}, [](auto&) {}},
      {[](auto& s) { s.IPAccess = {"a", "d*10.0.0.1", "A|x"}; }, {"IPAccess1=d|10.0.0.1", "IPAccess2=A|x"},
       [](auto& s) { s.IPAccess = {"D|10.0.0.1", "A|x"}; }},
      {[](auto& s) { s.VirPath = {"a", "", "c"}; }, {"VirPath1=a", "VirPath2=c"},
       [](auto& s) { s.VirPath = {"a", "c"}; }},
  };
  for (const auto& c : cases) {
    RDomainSettings s = Defaults();
    c.change(s);
    SCOPED_TRACE(c.written.empty() ? "(none)" : c.written.front());
    Put("");
    ASSERT_TRUE(Write(s));
    EXPECT_EQ(Section("Domain7"), c.written);
    // Starts from new defaults and not from the record written, because writing may have changed
    // or dropped values.
    RDomainSettings expected = Defaults();
    c.readsBackAs(expected);
    EXPECT_EQ(Read(), expected);
  }
}

TEST_F(DomainSettingsTest, NewSectionKeepsItsKeyOrder) {
  // The fields are set in another order than the one expected, so the result shows the writer's
  // own order: RatioFree1 comes before Link1, though Link is set first.
  RDomainSettings s = Defaults();
  s.MDTMPastOnly = true;
  s.EncryptPasswords = false;
  s.SignOff = "off.txt";
  s.ReplyOffline = "421 Closed";
  s.Logfile = "ftp.log";
  s.LogIPDontLog = "1.2.3.4";
  s.Logging = true;
  s.LogFileODBC = true;
  s.LogFileRotation = 3;
  s.MaxNrUsers = 5;
  s.CacheTTL = 600;
  s.Link = {"l"};
  s.RatioFree = {"*.txt"};
  s.DynIPName = "me.example";
  s.DynDNSEnable = true;
  s.ODBC.Couple.SQLDelete = "DELETE FROM t";
  ASSERT_TRUE(Write(s));
  EXPECT_EQ(Section("Domain7"),
            (std::vector<std::string>{"EncryptPasswords=0", "MDTMPastOnly=1", "SignOff=off.txt", "ReplyOffline=Closed",
                                      "Logfile=ftp.log", "LogIPDontLog=1.2.3.4", "Logging=1", "LogFileODBC=1",
                                      "LogFileRotation=Monthly", "MaxNrUsers=5", "CacheTTL=600", "RatioFree1=*.txt",
                                      "Link1=l", "DynDNSEnable=1", "DynIPName=me.example",
                                      "SQLDelete=DELETE FROM t"}));
}

TEST_F(DomainSettingsTest, CacheLifetimeDependsOnStorageKind) {
  RDomainSettings odbc = Defaults(StorageKind::Odbc);
  // 36000 is what a settings-file domain leaves out, but with the ODBC default of 60 it has to be
  // stored. Setting 60 afterwards must delete that key again, or the old 36000 would still be
  // read.
  odbc.CacheTTL = 36000;
  ASSERT_TRUE(Write(odbc, StorageKind::Odbc));
  EXPECT_EQ(Read(StorageKind::Odbc).CacheTTL, 36000);
  odbc.CacheTTL = 60;
  ASSERT_TRUE(Write(odbc, StorageKind::Odbc));
  EXPECT_EQ(Section("Domain7").size(), 3u);  // only the three ODBC keys
  EXPECT_EQ(Read(StorageKind::Odbc).CacheTTL, 60);
}

TEST_F(DomainSettingsTest, OdbcMappingRoundTripsWithScrambledPassword) {
  RDomainSettings s = Defaults(StorageKind::Odbc);
  s.ODBC.ODBCSource = "ftpdb";
  s.ODBC.ODBCAccount = "reader";
  s.ODBC.ODBCPassword = "pa ss";
  // Each place gets a text of its own, so two swapped fields cannot pass unnoticed.
  for (int i = 0; i < RCoupleStr::kTableCount; ++i) s.ODBC.Couple.Tables[i] = "t" + std::to_string(i);
  for (int i = 0; i < RCoupleStr::kColumnCount; ++i) s.ODBC.Couple.Columns[i] = "c" + std::to_string(i);
  s.ODBC.Couple.IndexColumn = "idx";
  s.ODBC.Couple.SQLDelete = "DELETE FROM t";
  ASSERT_TRUE(Write(s, StorageKind::Odbc));
  std::vector<std::string> lines = Section("Domain7");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ODBCSource=ftpdb|reader|" + ScrambleValue("pa ss"));
  EXPECT_EQ(lines[2].substr(lines[2].size() - 8), "|c29|idx");  // index column stored last
  EXPECT_EQ(lines[3], "SQLDelete=DELETE FROM t");
  // The comparison includes the password, so the scrambled text must turn back into "pa ss", blank
  // included.
  EXPECT_EQ(Read(StorageKind::Odbc), s);
  // A settings-file domain leaves the ODBC part of the record alone.
  RDomainSettings plain = s;
  RIniDomainSettings(file_).IniReadDomainSettings(plain, Domain());
  EXPECT_EQ(plain.ODBC, s.ODBC);
}

TEST_F(DomainSettingsTest, ShortOdbcValuesLeaveFieldsAsTheyWere) {
  // Each value is one field short: two of three for the source, five of six tables, thirty of
  // thirty-one columns. Nothing may be taken from such a value, not even the fields that are
  // there.
  Put("[Domain7]\nODBCSource=a|b\nODBCTables=1|2|3|4|5\nODBCColumns=" + std::string(29, '|') + "\n");
  RDomainSettings s;
  s.ODBC.ODBCSource = "keep";
  s.ODBC.Couple.Tables[0] = "keepT";
  s.ODBC.Couple.Columns[0] = "keepC";
  s.ODBC.Couple.IndexColumn = "keepI";
  // Called directly, as Read() would start from a new record without the keep values.
  RIniDomainSettings(file_).IniReadDomainSettings(s, Domain(StorageKind::Odbc));
  EXPECT_EQ(s.ODBC.ODBCSource, "keep");
  EXPECT_EQ(s.ODBC.Couple.Tables[0], "keepT");
  EXPECT_EQ(s.ODBC.Couple.Columns[0], "keepC");
  EXPECT_EQ(s.ODBC.Couple.IndexColumn, "keepI");
}

TEST_F(DomainSettingsTest, ValuesThatCannotBeReadBackAreRefusedBeforeAnyWrite) {
  // The first three are too long, the next two put a bar into a joined ODBC value, and the last
  // two hold a line break. If it were stored, the VirPath entry would become two lines, the second
  // one a Link1 key.
  const std::function<void(RDomainSettings&)> refused[] = {
      [](auto& s) { s.SignOn = std::string(2048, 'x'); },
      [](auto& s) { s.ReplyHelp = "214 " + std::string(2044, 'x'); },
      [](auto& s) { s.Link = {std::string(3000, 'l')}; },
      [](auto& s) { s.ODBC.ODBCAccount = "a|b"; },
      [](auto& s) { s.ODBC.Couple.Columns[3] = "x|y"; },
      [](auto& s) { s.ReplyHello = "220 a\r\n230 b"; },
      [](auto& s) { s.VirPath = {"a\nLink1=x"}; },
  };
  for (const auto& change : refused) {
    RDomainSettings s = Defaults(StorageKind::Odbc);
    // Gives the writer a valid change as well, so the missing section proves that the whole record
    // is tested before the first key is written.
    s.Logging = true;
    change(s);
    EXPECT_FALSE(Write(s, StorageKind::Odbc));
    EXPECT_FALSE(HasSection("Domain7"));
  }
  RIniFile unwritable(UnwritablePath());
  RDomainSettings s = Defaults();
  s.Logging = true;
  // This record passes the tests on its values, so false comes from applying the changes to the
  // file.
  EXPECT_FALSE(RIniDomainSettings(unwritable).IniWriteDomainSettings(s, Domain()));
}

}  // namespace
