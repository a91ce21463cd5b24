// The server's certificate files: reading the subject, making a new pair and
// putting it in place, and loading it into the running context.
#include "common/net/certificate_files.h"

#include <ctime>
#include <memory>
#include <string_view>

#include "common/net/open_ssl.h"
#include "common/net/server_context.h"
#include "platform/private_file.h"

namespace {

constexpr int kKeyBits = 2048;
constexpr long kValiditySeconds = 315360000;  // 3650 days
constexpr size_t kMaxBasePath = 395;
constexpr int kSubjectTextSize = 200;

// Subject entries in certificate order, with the record field each fills.
struct SubjectEntry {
  int nid;
  std::string RCertStruc::*field;
};
constexpr SubjectEntry kSubjectEntries[] = {
    {NID_commonName, &RCertStruc::commonName},
    {NID_localityName, &RCertStruc::locality},
    {NID_stateOrProvinceName, &RCertStruc::state},
    {NID_organizationName, &RCertStruc::organisation},
    {NID_countryName, &RCertStruc::country},
    {NID_pkcs9_emailAddress, &RCertStruc::email},
    {NID_organizationalUnitName, &RCertStruc::organisationalUnit},
};

struct Freer {
  void operator()(EVP_PKEY* key) const { ROpenSSL::Api.EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { ROpenSSL::Api.X509_free(certificate); }
  void operator()(BIO* bio) const { ROpenSSL::Api.BIO_free(bio); }
  void operator()(SSL_CTX* context) const { ROpenSSL::Api.SSL_CTX_free(context); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freer>;

// Certificate files are never encrypted: an encrypted block must not make
// the library ask for a pass phrase on the terminal.
int NoPassPhrase(char*, int, int, void*) { return 0; }

// The PEM text an encoder wrote into a memory BIO.
std::string_view MemoryText(BIO* bio) {
  char* data = nullptr;
  const long length = ROpenSSL::Api.BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
  if (length <= 0 || data == nullptr) return {};
  return {data, static_cast<size_t>(length)};
}

// A random positive 63-bit serial number, never 0.
bool SetRandomSerial(X509* certificate) {
  const RSSLApi& api = ROpenSSL::Api;
  std::uint64_t serial = 0;
  while (serial == 0) {
    if (api.RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) return false;
    serial &= 0x7fffffffffffffffULL;
  }
  return api.ASN1_INTEGER_set_uint64(api.X509_get_serialNumber(certificate), serial) == 1;
}

// Builds the PEM texts of a new key (encrypted with the record's pass
// phrase) and of a self-signed certificate for the record's subject.
bool MakePair(const RCertStruc& subject, std::string* keyPem, std::string* certificatePem) {
  const RSSLApi& api = ROpenSSL::Api;
  // An empty pass phrase would make the library prompt on the terminal.
  if (subject.passPhrase.empty()) return false;
  Owned<EVP_PKEY> key(api.EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kKeyBits)));
  if (!key) return false;

  Owned<X509> certificate(api.X509_new());
  if (!certificate || api.X509_set_version(certificate.get(), 2) != 1 ||
      !SetRandomSerial(certificate.get())) {
    return false;
  }
  X509_NAME* name = api.X509_get_subject_name(certificate.get());
  if (name == nullptr) return false;
  for (const SubjectEntry& entry : kSubjectEntries) {
    const std::string& text = subject.*entry.field;
    if (api.X509_NAME_add_entry_by_NID(name, entry.nid, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1,
                                       0) != 1) {
      return false;
    }
  }
  // Both ends from one reading of the clock: two readings a second apart
  // made the certificate a second longer than its validity.
  std::time_t now = std::time(nullptr);
  if (api.X509_set_issuer_name(certificate.get(), name) != 1 ||
      api.X509_time_adj(api.X509_getm_notBefore(certificate.get()), 0, &now) == nullptr ||
      api.X509_time_adj(api.X509_getm_notAfter(certificate.get()), kValiditySeconds, &now) == nullptr ||
      api.X509_set_pubkey(certificate.get(), key.get()) != 1 ||
      api.X509_sign(certificate.get(), key.get(), api.EVP_sha256()) <= 0) {
    return false;
  }

  Owned<BIO> keyText(api.BIO_new(api.BIO_s_mem()));
  Owned<BIO> certificateText(api.BIO_new(api.BIO_s_mem()));
  if (!keyText || !certificateText) return false;
  const auto* phrase = reinterpret_cast<const unsigned char*>(subject.passPhrase.data());
  if (api.PEM_write_bio_PrivateKey(keyText.get(), key.get(), api.EVP_aes_256_cbc(), phrase,
                                   static_cast<int>(subject.passPhrase.size()), nullptr,
                                   nullptr) != 1 ||
      api.PEM_write_bio_X509(certificateText.get(), certificate.get()) != 1) {
    return false;
  }
  *keyPem = MemoryText(keyText.get());
  *certificatePem = MemoryText(certificateText.get());
  return !keyPem->empty() && !certificatePem->empty();
}

// Loads a pair into a context of its own, as the server would, under the
// pass-phrase setting; a pair the server could not use is never put in place.
bool PairLoads(const std::string& certificateFile, const std::string& keyFile) {
  const RSSLApi& api = ROpenSSL::Api;
  Owned<SSL_CTX> context(api.SSL_CTX_new(api.TLS_method()));
  return context && LoadCertificatePair(context.get(), certificateFile, keyFile) == kTlsInitOk;
}

}  // namespace

std::uint8_t ROpenSSL::CreateCertificate(const std::string& basePath, const RCertStruc& subject) {
  if (!SSLShared().bound) return kCertFailed;
  const std::string key = basePath + ".key";
  const std::string certificate = basePath + ".crt";
  const std::string newKey = basePath + ".new.key";
  const std::string newCertificate = basePath + ".new.crt";

  std::string keyPem;
  std::string certificatePem;
  const bool made = MakePair(subject, &keyPem, &certificatePem) &&
                    plat::WritePrivateFile(newKey, keyPem) &&
                    plat::WritePrivateFile(newCertificate, certificatePem) &&
                    PairLoads(newCertificate, newKey);
  Api.ERR_clear_error();
  if (!made) {
    plat::DeletePrivateFile(newKey);
    plat::DeletePrivateFile(newCertificate);
    return kCertFailed;
  }

  // The key moves first; should the certificate then fail to move, the old
  // key is written back so that the pair on disk still matches.
  std::string oldKey;
  const bool hadKey = plat::ReadPrivateFile(key, &oldKey);
  if (!plat::ReplacePrivateFile(newKey, key)) {
    plat::DeletePrivateFile(newKey);
    plat::DeletePrivateFile(newCertificate);
    return kCertFailed;
  }
  if (!plat::ReplacePrivateFile(newCertificate, certificate)) {
    if (hadKey && plat::WritePrivateFile(newKey, oldKey)) {
      if (!plat::ReplacePrivateFile(newKey, key)) plat::DeletePrivateFile(newKey);
    }
    plat::DeletePrivateFile(newCertificate);
    return kCertFailed;
  }
  return kCertOk;
}

std::uint8_t ROpenSSL::ReadCertificateInfo(const std::string& basePath, RCertStruc* record) {
  if (!SSLShared().bound || basePath.size() > kMaxBasePath) return kCertFailed;
  Owned<BIO> file(Api.BIO_new_file((basePath + ".crt").c_str(), "r"));
  if (!file) {
    Api.ERR_clear_error();
    return kCertFailed;
  }
  Owned<X509> certificate(Api.PEM_read_bio_X509(file.get(), nullptr, &NoPassPhrase, nullptr));
  file.reset();
  X509_NAME* name = certificate ? Api.X509_get_subject_name(certificate.get()) : nullptr;
  if (name == nullptr) {
    Api.ERR_clear_error();
    return kCertFailed;
  }
  for (const SubjectEntry& entry : kSubjectEntries) {
    char text[kSubjectTextSize];
    const int length = Api.X509_NAME_get_text_by_NID(name, entry.nid, text, sizeof text);
    if (length <= 0) {
      Api.ERR_clear_error();
      return kCertFailed;
    }
    record->*entry.field = std::string(text, static_cast<size_t>(length) < sizeof text
                                                 ? static_cast<size_t>(length)
                                                 : sizeof text - 1);
  }
  return kCertOk;
}

bool ROpenSSL::ReloadCertificate() {
  RSSLShared& s = SSLShared();
  if (!s.ready || s.context == nullptr || !s.withCertificates) return true;
  const std::string base = CertificateFolder() + kCertificateBaseName;
  if (LoadCertificatePair(s.context, base + ".crt", base + ".key") != kTlsInitOk) {
    // The context may now hold a certificate without its key.
    Unload();
    return false;
  }
  return true;
}
