/*
 * Sends requests through the security layer and checks what two loaded copies of a client-event
 * library receive and how their answers change the outcome. The fixture copies one probe object to
 * two file names and lists both copies as the server's libraries. A test sets an answer through a
 * Probe, sends a request with Ask or HandleRequest, then reads back the call count, the raw bytes
 * of the last record and the lines in log_.
 */
#include "server/manager/client_event_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/test_folder.h"
#include "server/manager/ftps_security_test_fixture.h"

namespace {

using namespace std::string_literals;

// The test's own handle on one copy of the probe library, to steer it.
class Probe {
 public:
  // Loading the path the server loads reaches the same module instance, so answers set here are
  // the ones the server's calls meet. The closing ProbeReset zeroes the call count and the last
  // record and restores the answer "not handled".
  explicit Probe(const std::string& path) : module_(plat::LoadLibrary(path.c_str())) {
    EXPECT_NE(module_, nullptr) << path;
    setAnswer_ = reinterpret_cast<void (*)(std::int32_t, std::int32_t, const char*)>(
        plat::GetProcAddress(module_, "ProbeSetAnswer"));
    calls_ = reinterpret_cast<int (*)()>(plat::GetProcAddress(module_, "ProbeCalls"));
    last_ = reinterpret_cast<void (*)(unsigned char*)>(plat::GetProcAddress(module_, "ProbeLastRecord"));
    reinterpret_cast<void (*)()>(plat::GetProcAddress(module_, "ProbeReset"))();
  }
  ~Probe() { plat::FreeLibrary(module_); }

  // The entry point returns result and writes flag into the record. A non-null aux replaces the
  // whole 512-byte Aux field; null leaves Aux as the server sent it. The answer stays in force
  // until the next one.
  void Answer(std::int32_t result, std::int32_t flag, const char* aux = nullptr) { setAnswer_(result, flag, aux); }
  int calls() const { return calls_(); }
  // The last record as raw bytes, read at the documented offsets.
  std::int32_t Int(std::size_t offset) const {
    // The probe copies its whole record, so the buffer must have the record's size: 8 bytes of
    // integers, 40 of user name, 512 of Aux, 16 of address and three more integers make 588.
    unsigned char bytes[588];
    last_(bytes);
    // Low byte first: 4242 is stored as 0x92 0x10 0 0, giving 146 + 4096. The top byte is widened
    // to unsigned before its shift, because a byte of 128 or more would overflow a signed int.
    return static_cast<std::int32_t>(bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
                                     static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
  }
  std::string Text(std::size_t offset, std::size_t size) const {
    unsigned char bytes[588];
    last_(bytes);
    return std::string(reinterpret_cast<const char*>(bytes + offset), size);
  }
  // Cuts the field at its first zero byte; a field without one comes back whole. Text keeps the
  // zeros, which fields holding several strings need.
  std::string CText(std::size_t offset, std::size_t size) const {
    const std::string text = Text(offset, size);
    return text.substr(0, text.find('\0'));
  }

 private:
  plat::HMODULE module_;
  void (*setAnswer_)(std::int32_t, std::int32_t, const char*);
  int (*calls_)();
  void (*last_)(unsigned char*);
};

class ClientEventTest : public SecurityFixture {
 protected:
  ClientEventTest() {
    first_ = folder_.File("first.so");
    second_ = folder_.File("second.so");
    // Two separate files are needed: loading one file twice would yield a single module, and both
    // probes would then share one counter and one answer.
    std::filesystem::copy_file(CLIENT_EVENT_PROBE, first_);
    std::filesystem::copy_file(CLIENT_EVENT_PROBE, second_);
    store_.server.ClientCheckDLLs = {first_, second_};
    DomainSettings().LogAccessDLL = true;
    RUserSettings& joe = store_.AddUser("joe", kDomain);
    // Reads under this folder are granted and writes are not, so a write by joe is the refusal
    // that the libraries get to overrule.
    joe.Access = {"C:\\ftp|R"};
    joe.Password = "right";
    store_.AddUser("free", kDomain);
    probe1_ = std::make_unique<Probe>(first_);
    probe2_ = std::make_unique<Probe>(second_);
  }

  // Matches a whole line, including its "kind:domain:" prefix, such as "18:-1:" or "22:3:".
  bool Logged(const std::string& line) const {
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }

  // Declared before the probes so that it is destroyed after them, once they have released the
  // libraries loaded from it.
  plat::TestFolder folder_;
  std::string first_;
  std::string second_;
  std::unique_ptr<Probe> probe1_;
  std::unique_ptr<Probe> probe2_;
};

TEST_F(ClientEventTest, LibrariesOverruleRefusalsInTheDocumentedRecord) {
  // The first library still declines with result 0, so the question passes on to the second, whose
  // handled answer with flag 1 turns the refusal into a grant.
  probe2_->Answer(1, 1);
  RSecRequestStr request = Request(kSecWriteFile, "JOE", "C:\\ftp\\a.txt", kDomain, 4242);
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_EQ(probe1_->calls(), 1);
  EXPECT_EQ(probe2_->calls(), 1);
  EXPECT_EQ(probe1_->Int(0), 5);  // VLTO_WriteFile
  EXPECT_EQ(probe1_->Int(4), 0);
  EXPECT_EQ(probe1_->CText(8, 40), "JOE");
  EXPECT_EQ(probe1_->CText(48, 512), "C:\\ftp\\a.txt");
  EXPECT_EQ(probe1_->CText(560, 16), "10.1.1.1");
  EXPECT_EQ(probe1_->Int(576), 4242);
  EXPECT_EQ(probe1_->Int(580), kDomain);
  EXPECT_EQ(probe1_->Int(584), 21);

  // A question the rules grant reaches no library.
  EXPECT_EQ(Ask(kSecReadFile, "JOE", "C:\\ftp\\a.txt"), 1);
  EXPECT_EQ(probe1_->calls(), 1);

  // A library may answer a value question in the server's place.
  probe1_->Answer(1, 1, "C:\\elsewhere");
  request = Request(kSecHomeDir, "JOE", "");
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_EQ(RequestText(request), "C:\\elsewhere");
  EXPECT_EQ(probe2_->calls(), 1);  // the first library's answer ended the round
}

TEST_F(ClientEventTest, DefaultGrantsMayBeRefusedByALibrary) {
  EXPECT_EQ(Ask(kSecIPAccess, "FREE", "10.0.0.1\0"s), 1);  // no rules, libraries decline
  // Handled with flag 0 is a refusal. Unlike joe's read, which a rule of his grants, a grant made
  // for want of any rule is still put to the libraries.
  probe1_->Answer(1, 0);
  RSecRequestStr request = Request(kSecIPAccess, "FREE", "10.0.0.1\0host.example.org\0"s);
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 0);
  EXPECT_EQ(probe1_->Int(0), 4);
  // Both strings arrive with their closing zeros: 8 + 1 + 16 + 1 = 26 bytes.
  EXPECT_EQ(probe1_->Text(48, 26), "10.0.0.1\0host.example.org\0"s);
}

TEST_F(ClientEventTest, ConnectAndCloseReachEveryLibrary) {
  probe1_->Answer(1, 1);
  probe2_->Answer(1, 1);
  RSecRequestStr request = Request(kSecConnect, "", "10.0.0.1");
  Security().HandleRequest(request);
  // Both libraries claim the event with flag 1, yet the result stays 0 and the second is still
  // called: an answer here neither grants anything nor ends the round.
  EXPECT_EQ(request.Result, 0);
  EXPECT_EQ(probe1_->calls(), 1);
  EXPECT_EQ(probe2_->calls(), 1);
  EXPECT_EQ(probe2_->Int(0), 31);
  EXPECT_EQ(probe2_->Text(8, 8), "5.2.0.0\0"s);
  EXPECT_EQ(probe2_->CText(48, 512), "10.0.0.1");
  Ask(kSecClose, "", "");
  EXPECT_EQ(probe2_->calls(), 2);
  EXPECT_EQ(probe2_->Int(0), 32);
}

TEST_F(ClientEventTest, LocalAdministrationDomainRaisesNoEvents) {
  // Domain 0 gets a record, so its silence below cannot come from a missing one, as it does for
  // domain 77.
  store_.AddDomain(0, RDomainSettings{});
  probe1_->Answer(1, 1);
  EXPECT_EQ(Ask(kSecWriteFile, "LOCALADMINISTRATOR", "C:\\x", 0), 0);
  EXPECT_EQ(Ask(kSecWriteFile, "JOE", "C:\\x", 77), 0);  // no domain record either
  EXPECT_EQ(probe1_->calls(), 0);
}

// Libraries check passwords themselves, so the record carries them; only the
// trace lines hide them.
TEST_F(ClientEventTest, PasswordsReachLibrariesAndTracesMasked) {
  RSecRequestStr request = Request(kSecPassword, "JOE", "wrong-secret\0joe"s, kDomain, 9);
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 0);
  EXPECT_EQ(probe1_->Int(0), 3);
  // The 17 bytes are 12 of the password, a zero, 3 of "joe" and the closing zero.
  EXPECT_EQ(probe1_->Text(48, 17), "wrong-secret\0joe\0"s);
  Ask(kSecPassChange, "JOE", "new-secret");
  EXPECT_EQ(probe1_->CText(48, 512), "new-secret");
  for (const std::string& line : log_) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
  const std::string trace = "22:3:";
  const std::string pad(15, ' ');
  EXPECT_TRUE(Logged(trace + "(000009) Access DLL event=VLTO_Password DLL=" + first_));
  EXPECT_TRUE(Logged(trace + pad + "Domain IP=10.1.1.1 Domain port=21 Domain ID=3 Flag=FALSE User=\"JOE\""));
  EXPECT_TRUE(Logged(trace + pad + "First  Aux[] parameter=\"******\""));
  EXPECT_TRUE(Logged(trace + pad + "Second Aux[] parameter=\"joe\""));
  EXPECT_TRUE(Logged(trace + pad + "Not handled"));
}

TEST_F(ClientEventTest, AnswersAreTraced) {
  // A yes/no question is answered by the first Aux byte, so the trace shows it as TRUE; the text
  // answer "7" further down is traced in quotes.
  probe1_->Answer(1, 1, "\x01");
  RSecRequestStr request = Request(kSecHideHidden, "JOE", "");
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_EQ(request.Data[0], 1);
  const std::string pad = "22:3:" + std::string(15, ' ');
  EXPECT_TRUE(Logged(pad + "DLL HANDLED EVENT, Flag=TRUE"));
  EXPECT_TRUE(Logged(pad + "Aux[0] return parameter=TRUE"));
  probe1_->Answer(1, 0, "7");
  Ask(kSecMaxUsers, "FREE", "");
  EXPECT_TRUE(Logged(pad + "DLL HANDLED EVENT, Flag=FALSE"));
  EXPECT_TRUE(Logged(pad + "Aux[] return parameter=\"7\""));
  // A domain that does not ask for traces gets none.
  log_.clear();
  DomainSettings().LogAccessDLL = false;
  Ask(kSecMaxUsers, "FREE", "");
  for (const std::string& line : log_) EXPECT_NE(line.rfind("22:", 0), 0u) << line;
}

TEST_F(ClientEventTest, LoadingReportsEachLibraryAndRepeatsOnRebuild) {
  const std::string underscore = folder_.File("underscore.so");
  std::filesystem::copy_file(CLIENT_EVENT_PROBE_UNDERSCORE, underscore);
  const std::string missing = folder_.File("missing.so");
  // A library with no entry point, by its real path: a server run as root
  // loads only a library named so.
  plat::HMODULE zlib = plat::LoadLibrary("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  // The path is found from the address of a function inside the library, so this has to happen
  // before the handle is released.
  const std::string noEntry = plat::ModuleFileNameOf(plat::GetProcAddress(zlib, "zlibVersion"));
  plat::FreeLibrary(zlib);
  ASSERT_FALSE(noEntry.empty());
  store_.server.ClientCheckDLLs = {missing, noEntry, underscore};
  Ask(kSecConnect, "", "10.0.0.1");
  EXPECT_TRUE(Logged("18:-1:PROBLEM: Cannot find/load DLL " + missing +
                     " (can also happen if the DLL uses other DLLs which are not available)"));
  EXPECT_TRUE(Logged("18:-1:PROBLEM: Cannot find entry point in DLL " + noEntry +
                     " - Is it a DLL for use with Velto?"));
  EXPECT_TRUE(Logged("18:-1:Loaded external DLL " + underscore));
  ASSERT_EQ(Security().clientLibraries().libraries().size(), 1u);

  // Built after the server has loaded the library and sent it the connect event; the constructor's
  // reset drops that call, so the count of 1 below is the write alone.
  Probe probe(underscore);
  probe.Answer(1, 1);
  EXPECT_EQ(Ask(kSecWriteFile, "JOE", "C:\\ftp\\b.txt"), 1);
  EXPECT_EQ(probe.calls(), 1);

  // Emptied so that the line found below can only come from the rebuild and not from the first
  // load.
  log_.clear();
  store_.Changed();
  Security().OnTimer();
  EXPECT_TRUE(Logged("18:-1:Loaded external DLL " + underscore));
}

}  // namespace
