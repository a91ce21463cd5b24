#include "server/runtime/daemon_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/runtime/daemon_names.h"

namespace {

namespace fs = std::filesystem;

TEST(DaemonServiceTest, TheAccountKeepsTheFilesTheServerWritesInItsStateFolder) {
  struct Case {
    const char* stateVariable;  // null: unset
    const char* folder;
  } cases[] = {{nullptr, "/var/lib/velto"}, {"", "/var/lib/velto"}, {"/srv/velto state", "/srv/velto state"}};
  for (const Case& c : cases) {
    if (c.stateVariable != nullptr) setenv("VELTO_STATE_DIR", c.stateVariable, 1); else unsetenv("VELTO_STATE_DIR");
    const plat::ServiceDefinition service = DaemonServiceDefinition("/opt/velto/VeltoDaemon");
    EXPECT_EQ(service.name, "Velto");
    EXPECT_EQ(service.binaryPath, "/opt/velto/VeltoDaemon");
    EXPECT_EQ(service.account, "velto");
    EXPECT_EQ(service.stateFolder, c.folder);
    const std::vector<std::string> files = {"VeltoDaemon.ini", "VeltoDrives.txt", "VeltoRegistry.dat", "VeltoStartUpLog.txt",
                                            "VirezIrez.crt", "VirezIrez.key"};
    EXPECT_EQ(service.stateFiles, files);
    // The server takes the rest of its files' places from the settings file's.
    const std::vector<std::string> arguments = {std::string(c.folder) + "/VeltoDaemon.ini"};
    EXPECT_EQ(service.arguments, arguments);
  }
  unsetenv("VELTO_STATE_DIR");
}

TEST(DaemonServiceTest, CertificateAdviceSaysWhereThePairGoesAndHowToMakeOne) {
  char tmpl[] = "/tmp/velto-it's-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  plat::ServiceDefinition service = DaemonServiceDefinition("/opt/velto/VeltoDaemon");
  service.stateFolder = folder;
  service.arguments = {folder + "/VeltoDaemon.ini"};

  std::vector<std::string> advice = CertificateAdvice(service);
  ASSERT_EQ(advice.size(), 2u);
  EXPECT_NE(advice[0].find(folder + "/VirezIrez.crt and its key " + folder + "/VirezIrez.key"), std::string::npos)
      << advice[0];
  const std::string quoted = "'" + folder.substr(0, folder.find('\'')) + "'\\''" +
                             folder.substr(folder.find('\'') + 1);
  for (const std::string& part :
       {std::string("runuser -u velto -- openssl req -x509 -newkey rsa:2048"), std::string(" -nodes "),
        " -keyout " + quoted + "/VirezIrez.key'", " -out " + quoted + "/VirezIrez.crt'",
        std::string("systemctl restart Velto")})
    EXPECT_NE(advice[1].find(part), std::string::npos) << part << " in " << advice[1];

  // The line makes what the first one says: an owner-only key beside a
  // certificate that stays readable.
  EXPECT_NE(advice[0].find("; the key owner-only (the certificate is public"), std::string::npos) << advice[0];
  const std::string prefix = "runuser -u velto -- ";
  const std::size_t from = advice[1].find(prefix) + prefix.size();
  const std::string make = advice[1].substr(from, advice[1].find('\n', from) - from);
  ASSERT_EQ(std::system(("umask 022 && " + make + " 2>/dev/null").c_str()), 0) << make;
  struct stat key {}, certificate {};
  ASSERT_EQ(stat((folder + "/VirezIrez.key").c_str(), &key), 0);
  ASSERT_EQ(stat((folder + "/VirezIrez.crt").c_str(), &certificate), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(certificate.st_mode & 0777, 0644u);
  fs::remove(folder + "/VirezIrez.crt");

  std::ofstream(folder + "/VirezIrez.crt") << "a certificate";
  advice = CertificateAdvice(service);
  EXPECT_EQ(advice.size(), 1u) << "nothing to make once there is one";

  // None in the state folder, but root's pair beside the program (a unit
  // written elsewhere hands nothing over): that pair is named, not "none".
  fs::remove(folder + "/VirezIrez.crt");
  const std::string program = folder + "/bin";
  fs::create_directory(program);
  std::ofstream(program + "/VirezIrez.crt") << "root's certificate";
  service.binaryPath = program + "/VeltoDaemon";
  advice = CertificateAdvice(service);
  ASSERT_EQ(advice.size(), 2u);
  EXPECT_NE(advice[1].find("Root's pair lies beside the program, " + program + "/VirezIrez.crt"), std::string::npos)
      << advice[1];
  EXPECT_EQ(advice[1].find("There is none yet"), std::string::npos) << advice[1];
  fs::remove_all(folder);
}

// Root's refusal tells how to run the file it refused: the service's own
// through systemd or as its account, any other as the account it belongs
// to; each hand run keeps the right to bind ports below 1024.
TEST(DaemonServiceTest, RunItAdviceFitsTheFileRefused) {
  unsetenv("VELTO_STATE_DIR");
  const std::string caps =
      " --clear-groups --inh-caps=-all,+net_bind_service --ambient-caps=+net_bind_service"
      " --bounding-set=-all,+net_bind_service --no-new-privs '/opt/velto/VeltoDaemon' ";
  const struct {
    const char* settings;
    uid_t uid;
    gid_t gid;
    std::vector<std::string> said;
  } cases[] = {
      {"/var/lib/velto/VeltoDaemon.ini", 0, 0,
       {"It is the service's settings file: start the service with \"systemctl start Velto\" and see why it stops "
        "with \"journalctl -u Velto\"",
        "(umask 077 && exec setpriv --reuid='velto' --regid='velto'" + caps + "'/var/lib/velto/VeltoDaemon.ini')"}},
      {"/var/lib/velto/VeltoDaemon.ini", 65534, 65534,
       {"systemctl start Velto", "setpriv --reuid='nobody' --regid='nogroup'" + caps + "'/var/lib/velto/VeltoDaemon.ini'"}},
      {"/srv/ftp/site's.ini", 65534, 65534,
       {"Run it as the account it belongs to: (umask 077 && exec setpriv --reuid='nobody' --regid='nogroup'" + caps +
        "'/srv/ftp/site'\\''s.ini'"}},
      {"/srv/ftp/site.ini", 4321, 4322, {"setpriv --reuid='4321' --regid='4322'" + caps + "'/srv/ftp/site.ini'"}},
      {"/srv/ftp/site.ini", 0, 0, {"Make it root's alone"}},
  };
  for (const auto& c : cases) {
    const std::string advice = RunItAdvice("/opt/velto/VeltoDaemon", c.settings, c.uid, c.gid);
    for (const std::string& part : c.said) EXPECT_NE(advice.find(part), std::string::npos) << part << "\nin " << advice;
    EXPECT_EQ(advice.find("runuser"), std::string::npos) << "runuser drops the port capability: " << advice;
    EXPECT_EQ(advice.find("systemctl") != std::string::npos, std::string(c.settings).starts_with("/var/lib/velto/"))
        << advice;
  }
}

// A hand run on the missing file beside the program, after the program's
// settings went to the service, is told where they are instead of
// starting an empty server whose new file stops the next install.
TEST(DaemonServiceTest, AHandRunAfterTheInstallIsToldWhereTheSettingsWent) {
  char tmpl[] = "/tmp/velto-went-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  const std::string program = root + "/bin/VeltoDaemon";
  const std::string beside = root + "/bin/VeltoDaemon.ini";
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/units");
  setenv("VELTO_UNIT_DIR", (root + "/units").c_str(), 1);
  unsetenv("VELTO_STATE_DIR");
  const auto unitRunning = [&](const std::string& exec) {
    std::ofstream(root + "/units/Velto.service") << "[Service]\nType=notify\nExecStart=" << exec << "\n";
  };
  struct Case {
    const char* what;
    bool aside;            // root's file set aside beside the program
    const char* unitExec;  // the installed unit's ExecStart, or none
    bool settingsThere;
    bool named;            // the hand run names another settings file
    bool told;
  } cases[] = {
      {"nothing of a service", false, nullptr, false, false, false},
      {"root's file set aside", true, nullptr, false, false, true},
      {"the unit runs this program", false, "\"PROGRAM\" \"/var/lib/velto/VeltoDaemon.ini\"", false, false, true},
      {"the unit runs another program", false, "\"/opt/other/VeltoDaemon\" \"/x.ini\"", false, false, false},
      {"a program whose name goes on", false, "\"PROGRAM2\" \"/x.ini\"", false, false, false},
      {"the settings are beside it again", true, nullptr, true, false, false},
      {"another settings file", true, nullptr, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(beside);
    fs::remove(beside + ".before-service");
    fs::remove(root + "/units/Velto.service");
    if (c.aside) std::ofstream(beside + ".before-service") << "[GLOBAL]\n";
    if (c.settingsThere) std::ofstream(beside) << "[GLOBAL]\n";
    if (c.unitExec != nullptr) {
      std::string exec = c.unitExec;
      if (const auto at = exec.find("PROGRAM"); at != std::string::npos) exec.replace(at, 7, program);
      unitRunning(exec);
    }
    const std::vector<std::string> lines =
        SettingsWentToServiceLines(program, c.named ? root + "/other.ini" : beside);
    ASSERT_EQ(!lines.empty(), c.told);
    if (!c.told) continue;
    const std::string said = ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front().rfind("The settings of this program went to the service Velto when it was installed: "
                                  "it runs on /var/lib/velto/VeltoDaemon.ini",
                                  0),
              0u)
        << said;
    EXPECT_EQ(lines.front().find("root's earlier file is " + beside + ".before-service") != std::string::npos, c.aside)
        << said;
    for (const char* line : {"systemctl status Velto", "journalctl -u Velto", "systemctl stop Velto",
                             "--reuid='velto'", "No new settings file is made here"}) {
      EXPECT_NE(said.find(line), std::string::npos) << line << " in " << said;
    }
  }
  unsetenv("VELTO_UNIT_DIR");
  fs::remove_all(root);
}

// The lines that name another server and how to stop it, or that give a
// server a runtime folder of its own: one shell word per path whatever it
// holds, and a folder name that stays one name.
TEST(DaemonServiceTest, TheLinesForAnotherServerAreOneWordPerPath) {
  setenv("VELTO_RUNTIME_DIR", "/run/velto", 1);
  struct Case {
    const char* program;
    const char* settings;
    const char* line;
  } cases[] = {
      {"/opt/velto/VeltoDaemon", "/srv/ftp/site.ini",
       "VELTO_RUNTIME_DIR=/run/velto-site.ini /opt/velto/VeltoDaemon /V /srv/ftp/site.ini"},
      {"/opt/my velto/VeltoDaemon", "/srv/a b;rm -rf x.ini",
       "VELTO_RUNTIME_DIR=/run/velto-a_b_rm_-rf_x.ini '/opt/my velto/VeltoDaemon' /V '/srv/a b;rm -rf x.ini'"},
      {"/opt/velto/VeltoDaemon", "/srv/it's/../$(x).ini",
       "VELTO_RUNTIME_DIR=/run/velto-__x_.ini /opt/velto/VeltoDaemon /V '/srv/it'\\''s/../$(x).ini'"},
      {"/opt/velto/VeltoDaemon", "<file>", "VELTO_RUNTIME_DIR=/run/velto-<file name> /opt/velto/VeltoDaemon /V <file>"},
  };
  for (const Case& c : cases) EXPECT_EQ(OwnRuntimeFolderLine(c.program, c.settings), c.line) << c.settings;
  unsetenv("VELTO_RUNTIME_DIR");

  const plat::RunningServer handRun{42, "/x.ini", "/tmp/velto-999", ""};
  const plat::RunningServer service{7, "/x.ini", "/run/velto", "Velto"};
  EXPECT_EQ(RunningServerText(handRun, "/srv/a b.ini"),
            "the settings file /srv/a b.ini (process 42, runtime folder /tmp/velto-999)");
  EXPECT_EQ(RunningServerText(service, "/x.ini"), "the settings file /x.ini (process 7, runtime folder /run/velto, "
                                                  "the service Velto)");
  EXPECT_EQ(RunningServerText({}, "/x.ini"), "the settings file /x.ini") << "a note that says nothing";
  EXPECT_EQ(StopServerLine(handRun, "/opt/velto/VeltoDaemon", "/srv/a b.ini"),
            "'/opt/velto/VeltoDaemon' /S '/srv/a b.ini'");
  EXPECT_EQ(StopServerLine(service, "/opt/velto/VeltoDaemon", "/x.ini"), "systemctl stop Velto");
}

// A server given a runtime folder of its own beside another is told what
// its administration port is, and that it has none where the other holds
// it. The port is read as the server reads it: a value out of range, or
// none, is the default.
TEST(DaemonServiceTest, ASecondServerIsToldItsAdministrationPort) {
  char tmpl[] = "/tmp/velto-admin-port-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const struct {
    const char* text;  // the settings file's; nullptr: none there
    int port;
    bool named;
  } files[] = {
      {"[GLOBAL]\nLocalSetupPortNo=2100\n", 2100, true},
      {"[GLOBAL]\nLocalSetupPortNo=0\n", kDefaultAdminPort, false},
      {"[GLOBAL]\nLocalSetupPortNo=70000\n", kDefaultAdminPort, false},
      {"[GLOBAL]\nLocalSetupPortNo=x\n", kDefaultAdminPort, false},
      {"[GLOBAL]\n", kDefaultAdminPort, false},
      {nullptr, kDefaultAdminPort, false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.text != nullptr ? f.text : "no file");
    const std::string path = root + "/site.ini";
    std::filesystem::remove(path);
    if (f.text != nullptr) std::ofstream(path) << f.text;
    bool named = true;
    EXPECT_EQ(AdminPortOf(path, &named), f.port);
    EXPECT_EQ(named, f.named);
  }
  std::filesystem::remove_all(root);

  EXPECT_EQ(AdminPortBesideText("/srv/b.ini", 2100, true, false),
            "Its local administration port is 2100 ([GLOBAL] LocalSetupPortNo of /srv/b.ini).");
  EXPECT_EQ(AdminPortBesideText("/srv/b.ini", 43958, false, true),
            "Its local administration port would be 43958 (the default: [GLOBAL] LocalSetupPortNo of /srv/b.ini names "
            "none), which that server holds: beside it this one runs without one, unless that key names a port no "
            "other program holds.");
}

}  // namespace
