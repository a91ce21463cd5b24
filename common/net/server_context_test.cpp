#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "common/net/open_ssl.h"
#include "common/net/tls_test_support.h"
#include "platform/service.h"

namespace {

using tls_test::Child;
using tls_test::Listener;
using tls_test::SocketPair;
using tls_test::StepHandshake;
using tls_test::TempFolder;
using tls_test::TlsTest;

const char kLibrariesText[] =
    "PROBLEM: Unable to load the SSL/TLS libraries (SSLEAY32.DLL and LIBEAY32.DLL) - No SSL support";

struct BindingCase {
  const char* name;
  const char* cryptoLibrary;
  const char* sslLibrary;
};

TEST(TlsBinding, MissingLibraryOrEntryPointTurnsTlsOff) {
  const BindingCase cases[] = {
      {"crypto library missing", "/nonexistent/libcrypto.so.3", ""},
      {"ssl library missing", "", "/nonexistent/libssl.so.3"},
      {"ssl entry points missing", "", "libcrypto.so.3"},
      {"crypto entry points missing", "libz.so.1", ""},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ROpenSSL::SetLibraryNamesForTesting(c.cryptoLibrary, c.sslLibrary);
    std::vector<std::string> logged;
    EXPECT_EQ(ROpenSSL::InitAndLog(true, [&](std::string_view text) { logged.emplace_back(text); }),
              kTlsInitNoLibraries);
    EXPECT_EQ(logged, std::vector<std::string>{kLibrariesText});
    EXPECT_FALSE(ROpenSSL::IsReady());
    EXPECT_FALSE(ROpenSSL::IsBound());
    SocketPair sockets;
    RSSLResult result;
    ROpenSSL tls(&result, sockets.server);
    EXPECT_EQ(result, RSSLResult::kNotReady);
    EXPECT_EQ(ROpenSSL::CreateCertificate("/nonexistent/VirezIrez", tls_test::GoodSubject("x")),
              kCertFailed);
  }
  // With the real names the next call binds afresh.
  ROpenSSL::SetLibraryNamesForTesting("", "");
  EXPECT_EQ(ROpenSSL::Init(false), kTlsInitOk);
  EXPECT_TRUE(ROpenSSL::IsReady());
  ROpenSSL::Unload();
}

TEST(TlsBinding, StartupTextsNameTheFilesAndTheFolderLookedIn) {
  struct Case {
    const char* folder;
    std::uint8_t result;
    const char* text;
  } cases[] = {
      {"/var/lib/velto", kTlsInitOk, "Loaded SSL/TLS libraries"},
      {"/var/lib/velto", kTlsInitNoCertificate,
       "PROBLEM: Unable to load the SSL certificate (file VirezIrez.crt in /var/lib/velto) - No SSL support"},
      {"/opt/velto/", kTlsInitNoKey,
       "PROBLEM: Unable to load the SSL private key (file VirezIrez.key in /opt/velto) - No SSL support"},
      {"/", kTlsInitNoCertificate,
       "PROBLEM: Unable to load the SSL certificate (file VirezIrez.crt in /) - No SSL support"},
      {"/var/lib/velto", kTlsInitNoLibraries, kLibrariesText},
  };
  for (const Case& c : cases) {
    ROpenSSL::SetCertificateFolder(c.folder);
    EXPECT_EQ(ROpenSSL::StartupText(c.result), c.text) << c.folder;
  }
  ROpenSSL::SetCertificateFolder("");
  const std::string program = plat::GetModuleFileName();
  EXPECT_EQ(ROpenSSL::StartupText(kTlsInitNoKey),
            "PROBLEM: Unable to load the SSL private key (file VirezIrez.key in " +
                program.substr(0, program.rfind('/')) + ") - No SSL support")
      << "the program's folder when none is set";
}

TEST(TlsBinding, InitWithoutCertificatesNeedsNoFiles) {
  TempFolder empty;
  ROpenSSL::SetCertificateFolder(empty.path());
  EXPECT_EQ(ROpenSSL::Init(false), kTlsInitOk);
  EXPECT_TRUE(ROpenSSL::IsReady());
  EXPECT_EQ(ROpenSSL::Init(true), kTlsInitOk);  // ready: the argument is not looked at
  // Without certificates a reload has nothing to do.
  EXPECT_TRUE(ROpenSSL::ReloadCertificate());
  EXPECT_TRUE(ROpenSSL::IsReady());
  ROpenSSL::Unload();
  ROpenSSL::SetCertificateFolder("");
}

TEST(TlsBinding, PassPhraseCallbackCutsToTheBuffer) {
  struct Case {
    int size;
    int length;
    const char* text;
  };
  const Case cases[] = {{64, 5, "MirbK"}, {6, 5, "MirbK"}, {5, 4, "Mirb"}, {4, 3, "Mir"}, {1, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[64];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(ROpenSSL::PassPhraseCallback(buffer, c.size, 0, nullptr), c.length);
    EXPECT_STREQ(buffer, c.text);
  }
  EXPECT_EQ(ROpenSSL::PassPhraseCallback(nullptr, 10, 0, nullptr), 0);
  ROpenSSL::SetPassPhrase("a longer pass phrase");
  char buffer[8];
  EXPECT_EQ(ROpenSSL::PassPhraseCallback(buffer, sizeof buffer, 1, nullptr), 7);
  EXPECT_STREQ(buffer, "a longe");
  ROpenSSL::SetPassPhrase("MirbK");
}

using TlsInit = TlsTest;

TEST_F(TlsInit, CertificateAndKeyFailuresKeepTlsOff) {
  const std::string goodKey = tls_test::ReadFile(base() + ".key");
  struct Case {
    const char* name;
    bool removeCertificate;
    const char* keyBytes;  // nullptr: no key file
    const char* passPhrase;
    std::uint8_t result;
  };
  const Case cases[] = {
      {"certificate missing", true, "", "MirbK", kTlsInitNoCertificate},
      {"key missing", false, nullptr, "MirbK", kTlsInitNoKey},
      {"key unreadable", false, "-----BEGIN ENCRYPTED PRIVATE KEY-----\nzz\n", "MirbK", kTlsInitNoKey},
      {"wrong pass phrase", false, "", "not the phrase", kTlsInitNoKey},
      {"all good", false, "", "MirbK", kTlsInitOk},
  };
  const std::string goodCertificate = tls_test::ReadFile(base() + ".crt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ROpenSSL::Unload();
    tls_test::WriteFile(base() + ".crt", goodCertificate);
    if (c.removeCertificate) std::remove((base() + ".crt").c_str());
    std::remove((base() + ".key").c_str());
    if (c.keyBytes != nullptr) tls_test::WriteFile(base() + ".key", *c.keyBytes ? c.keyBytes : goodKey);
    ROpenSSL::SetPassPhrase(c.passPhrase);
    std::vector<std::string> logged;
    EXPECT_EQ(ROpenSSL::InitAndLog(true, [&](std::string_view text) { logged.emplace_back(text); }),
              c.result);
    EXPECT_EQ(logged, std::vector<std::string>{std::string(ROpenSSL::StartupText(c.result))});
    EXPECT_EQ(ROpenSSL::IsReady(), c.result == kTlsInitOk);
    EXPECT_TRUE(ROpenSSL::IsBound());
  }
}

TEST_F(TlsInit, UnloadRetiresLiveObjects) {
  // Init starts a seeding of 11 samples of 16 ms per word; made to run for
  // days here, Unload must stop it rather than wait it out.
  ROpenSSL::SetSeedWordsForTesting(1'000'000);
  ASSERT_EQ(ROpenSSL::Init(true), kTlsInitOk);
  SocketPair sockets;
  RSSLResult result;
  auto server = std::make_unique<ROpenSSL>(&result, sockets.server);
  auto client = std::make_unique<ROpenSSL>(&result, sockets.client);
  RSSLResult serverResult;
  RSSLResult clientResult;
  tls_test::HandshakeBoth(*server, *client, &serverResult, &clientResult);
  ASSERT_EQ(serverResult, RSSLResult::kAcceptDone);

  const auto start = std::chrono::steady_clock::now();
  ROpenSSL::Unload();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the seeding was waited out";
  ROpenSSL::SetSeedWordsForTesting(0);
  char buffer[8];
  EXPECT_EQ(server->Read(buffer, sizeof buffer, &result), -1);
  EXPECT_EQ(result, RSSLResult::kNotReady);
  EXPECT_EQ(server->GetCipherName(), "");

  // After a new Init the old objects stay dead; new ones work.
  ASSERT_EQ(ROpenSSL::Init(true), kTlsInitOk);
  EXPECT_EQ(client->Write("x", 1, &result), -1);
  EXPECT_EQ(result, RSSLResult::kFailed);
  server.reset();
  client.reset();
  SocketPair fresh;
  ROpenSSL again(&result, fresh.server);
  EXPECT_EQ(result, RSSLResult::kOk);
}

// Protocol versions and the security level are the library's defaults in
// both cipher modes, and an anonymous suite is never accepted.
TEST_F(TlsInit, CipherModesStayWithinTheDefaults) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool connects;
  };
  const Case cases[] = {
      {"default client", {}, true},
      {"TLS 1.0 only", {"-tls1"}, false},
      {"anonymous suites only", {"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"}, false},
  };
  for (const bool all : {false, true}) {
    ROpenSSL::SetUseAllCiphers(all);
    ROpenSSL::ApplyCipherList();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (all ? " (all ciphers)" : ""));
      Listener listener;
      std::vector<std::string> args = {"openssl", "s_client", "-connect",
                                       "127.0.0.1:" + std::to_string(listener.port)};
      args.insert(args.end(), c.options.begin(), c.options.end());
      Child client(args);
      const plat::SOCKET socket = listener.Accept(5000);
      ASSERT_NE(socket, plat::INVALID_SOCKET) << client.output;
      RSSLResult result;
      {
        ROpenSSL server(&result, socket);
        EXPECT_EQ(StepHandshake(server, true) == RSSLResult::kAcceptDone, c.connects);
      }
      plat::closesocket(socket);
    }
  }
}

}  // namespace
