#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "common/net/open_ssl.h"
#include "common/net/tls_test_support.h"

namespace {

using tls_test::GoodSubject;
using tls_test::ReadFile;
using tls_test::RunTool;
using tls_test::ServedSubject;
using tls_test::TempFolder;
using tls_test::TlsTest;

using CertificateFiles = TlsTest;

std::time_t ParseDate(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  std::tm tm{};
  if (strptime(text.c_str() + at + key.size(), "%b %d %H:%M:%S %Y GMT", &tm) == nullptr) return 0;
  return timegm(&tm);
}

TEST_F(CertificateFiles, MadeCertificateIsModernAndSelfSigned) {
  const std::string text = RunTool({"openssl", "x509", "-in", base() + ".crt", "-noout", "-text"});
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exponent: 65537"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << text;
  const std::string subject =
      "C = DE, ST = Lower Saxony, L = Springfield, O = Example Ltd, CN = first.example, "
      "emailAddress = admin@example.org, OU = Transfer";
  const std::string names =
      RunTool({"openssl", "x509", "-in", base() + ".crt", "-noout", "-subject", "-issuer", "-dates",
           "-serial", "-nameopt", "oneline,-esc_msb"});
  // Entries keep the order they were added in; issuer and subject agree.
  EXPECT_NE(names.find("subject=CN = first.example, L = Springfield, ST = Lower Saxony, O = Example "
                       "Ltd, C = DE, emailAddress = admin@example.org, OU = Transfer"),
            std::string::npos)
      << names;
  EXPECT_NE(names.find("issuer=CN = first.example, L = Springfield"), std::string::npos) << names;
  EXPECT_EQ(ParseDate(names, "notAfter=") - ParseDate(names, "notBefore="), 315360000) << names;
  EXPECT_NE(ParseDate(names, "notBefore="), 0);

  // A random serial: a second pair gets another one.
  const std::string serial = names.substr(names.find("serial="));
  ASSERT_EQ(ROpenSSL::CreateCertificate(base(), GoodSubject("first.example")), kCertOk);
  const std::string again = RunTool({"openssl", "x509", "-in", base() + ".crt", "-noout", "-serial"});
  EXPECT_EQ(again.find(serial.substr(0, serial.find('\n'))), std::string::npos);
  EXPECT_NE(serial.substr(0, serial.find('\n')), "serial=00");
}

TEST_F(CertificateFiles, FilesAreOwnerOnlyAndNoNewFileIsLeft) {
  for (const char* suffix : {".crt", ".key"}) {
    struct stat info {};
    ASSERT_EQ(stat((base() + suffix).c_str(), &info), 0) << suffix;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
  }
  EXPECT_FALSE(std::filesystem::exists(base() + ".new.key"));
  EXPECT_FALSE(std::filesystem::exists(base() + ".new.crt"));
}

TEST_F(CertificateFiles, KeyOpensWithItsPassPhraseOnly) {
  struct Case {
    const char* passPhrase;
    bool opens;
  };
  for (const Case& c : {Case{"MirbK", true}, Case{"mirbk", false}, Case{"", false}}) {
    SCOPED_TRACE(c.passPhrase);
    const std::string out = RunTool({"openssl", "pkey", "-in", base() + ".key", "-passin",
                                 std::string("pass:") + c.passPhrase, "-noout", "-text_pub"});
    EXPECT_EQ(out.find("Public-Key: (2048 bit)") != std::string::npos, c.opens) << out;
  }
  EXPECT_EQ(ReadFile(base() + ".key").find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), 0u);
}

TEST_F(CertificateFiles, SubjectReadsBackWithoutThePassPhrase) {
  RCertStruc record;
  record.passPhrase = "kept";
  ASSERT_EQ(ROpenSSL::ReadCertificateInfo(base(), &record), kCertOk);
  RCertStruc expected = GoodSubject("first.example");
  expected.passPhrase = "kept";
  EXPECT_EQ(std::tie(record.passPhrase, record.commonName, record.email, record.locality,
                     record.state, record.country, record.organisation, record.organisationalUnit),
            std::tie(expected.passPhrase, expected.commonName, expected.email, expected.locality,
                     expected.state, expected.country, expected.organisation,
                     expected.organisationalUnit));
}

TEST_F(CertificateFiles, ReadFailures) {
  // A certificate whose subject lacks OU: the six fields before it are read.
  const std::string other = folder_ / "other";
  RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", other + ".key",
       "-out", other + ".crt", "-days", "1", "-subj",
       "/CN=partial/L=Town/ST=State/O=Org/C=FR/emailAddress=a@b.c"});
  RCertStruc record;
  EXPECT_EQ(ROpenSSL::ReadCertificateInfo(other, &record), kCertFailed);
  EXPECT_EQ(record.commonName, "partial");
  EXPECT_EQ(record.email, "a@b.c");
  EXPECT_EQ(record.organisationalUnit, "");

  tls_test::WriteFile(folder_ / "garbage.crt", "-----BEGIN CERTIFICATE-----\nnot base64\n");
  for (const std::string& path : {folder_ / "missing", folder_ / "garbage",
                                  base() + std::string(400, 'x')}) {
    RCertStruc untouched;
    EXPECT_EQ(ROpenSSL::ReadCertificateInfo(path, &untouched), kCertFailed) << path;
    EXPECT_EQ(untouched.commonName, "");
  }
}

TEST_F(CertificateFiles, NewSubjectIsServedAfterTheReload) {
  ASSERT_EQ(ROpenSSL::CreateCertificate(base(), GoodSubject("second.example")), kCertOk);
  EXPECT_NE(ServedSubject().find("CN = first.example"), std::string::npos);  // not reloaded yet
  EXPECT_TRUE(ROpenSSL::ReloadCertificate());
  EXPECT_NE(ServedSubject().find("CN = second.example"), std::string::npos);
}

TEST_F(CertificateFiles, FailedCreationKeepsTheOldPair) {
  const std::string oldCertificate = ReadFile(base() + ".crt");
  const std::string oldKey = ReadFile(base() + ".key");
  struct Case {
    const char* name;
    RCertStruc subject;
    bool blockNewKey;  // a folder sits where the new key would be written
  };
  RCertStruc badCountry = GoodSubject("bad.example");
  badCountry.country = "USA";
  RCertStruc noName = GoodSubject("");
  RCertStruc noPassPhrase = GoodSubject("bad.example");
  noPassPhrase.passPhrase = "";
  // The server could not open a key under another pass phrase than its own.
  RCertStruc otherPassPhrase = GoodSubject("bad.example");
  otherPassPhrase.passPhrase = "something else";
  const Case cases[] = {
      {"country of three letters", badCountry, false},
      {"empty common name", noName, false},
      {"empty pass phrase", noPassPhrase, false},
      {"pass phrase the server does not use", otherPassPhrase, false},
      {"new key cannot be written", GoodSubject("bad.example"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.blockNewKey) std::filesystem::create_directory(base() + ".new.key");
    EXPECT_EQ(ROpenSSL::CreateCertificate(base(), c.subject), kCertFailed);
    if (c.blockNewKey) std::filesystem::remove(base() + ".new.key");
    EXPECT_EQ(ReadFile(base() + ".crt"), oldCertificate);
    EXPECT_EQ(ReadFile(base() + ".key"), oldKey);
    EXPECT_FALSE(std::filesystem::exists(base() + ".new.key"));
    EXPECT_FALSE(std::filesystem::exists(base() + ".new.crt"));
  }
  EXPECT_TRUE(ROpenSSL::ReloadCertificate());
  EXPECT_NE(ServedSubject().find("CN = first.example"), std::string::npos);
}

TEST_F(CertificateFiles, ReloadThatCannotOpenTheKeyUnloadsTls) {
  ROpenSSL::SetPassPhrase("changed meanwhile");
  EXPECT_FALSE(ROpenSSL::ReloadCertificate());
  EXPECT_FALSE(ROpenSSL::IsReady());
  tls_test::SocketPair sockets;
  RSSLResult result;
  ROpenSSL tls(&result, sockets.server);
  EXPECT_EQ(result, RSSLResult::kNotReady);
  ROpenSSL::SetPassPhrase("MirbK");
  EXPECT_EQ(ROpenSSL::Init(true), kTlsInitOk);
}

// A key the pass phrase does not open stops Init at 3, yet the libraries
// stay bound: a new pair can be made and TLS comes up with it.
TEST_F(CertificateFiles, NewPairAfterAKeyThatDidNotLoad) {
  ROpenSSL::Unload();
  tls_test::WriteFile(base() + ".key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nzz\n");
  ASSERT_EQ(ROpenSSL::Init(true), kTlsInitNoKey);
  ASSERT_EQ(ROpenSSL::CreateCertificate(base(), GoodSubject("third.example")), kCertOk);
  EXPECT_TRUE(ROpenSSL::ReloadCertificate());  // not ready: nothing to do
  EXPECT_FALSE(ROpenSSL::IsReady());
  ASSERT_EQ(ROpenSSL::Init(true), kTlsInitOk);
  EXPECT_NE(ServedSubject().find("CN = third.example"), std::string::npos);
}

TEST(CertificateFilesUnbound, NothingIsTouched) {
  ROpenSSL::Unload();
  TempFolder folder;
  const std::string base = folder / "VirezIrez";
  RCertStruc record;
  EXPECT_EQ(ROpenSSL::CreateCertificate(base, GoodSubject("x")), kCertFailed);
  EXPECT_EQ(ROpenSSL::ReadCertificateInfo(base, &record), kCertFailed);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
