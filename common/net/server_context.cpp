// The process-wide TLS state: initialisation, the shared context, its cipher
// list, the key's pass phrase, random seeding and unloading.
#include "common/net/server_context.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/net/open_ssl.h"
#include "common/net/socket_bio.h"
#include "platform/service.h"

namespace {

// Both lists keep every Diffie-Hellman exchange and anonymous or unencrypted
// suites out; the wide one only moves low-strength suites back in. Protocol
// versions and the security level stay at the library's defaults, which
// refuse whatever they judge too weak whatever the list says.
constexpr char kStrongCiphers[] =
    "ALL:@STRENGTH:+HIGH:+3DES:!EXP:!LOW:!DH:!aDH:!kEDH:!kDHr:!kDHd:!aNULL:!eNULL";
constexpr char kAllCiphers[] =
    "ALL:@STRENGTH:+HIGH:+3DES:+LOW:!DH:!aDH:!kEDH:!kDHr:!kDHd:!aNULL:!eNULL";

constexpr int kSeedWords = 16;
constexpr int kSamplesPerWord = 11;

// Timing sampler: jitter between a counting thread and our own sleep.
std::atomic<std::uint32_t> gCounter{0};
std::atomic<std::uint32_t> gRunFlag{0};
std::uint32_t gPreviousSample = 0;
std::uint32_t gAccumulator = 0;

void TimingCounterThread() {
  while (gRunFlag.load(std::memory_order_relaxed) != 0) gCounter.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t SampleTimingBits() {
  gCounter = 0;
  gRunFlag = 1;
  std::thread counter;
  try {
    counter = std::thread(TimingCounterThread);
  } catch (const std::system_error&) {
    gRunFlag = 0;  // no thread: this sample adds nothing
    return gAccumulator;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(16));
  gRunFlag = 0;
  counter.join();  // joined, never left running past the sample
  std::uint32_t c = gCounter.load();
  const std::uint32_t x = (c >> 3) ^ (c >> 6) ^ gPreviousSample;
  c = (c ^ x) & 7;
  gPreviousSample = c;
  gAccumulator = (gAccumulator << 3) ^ c;
  return gAccumulator;
}

std::uint32_t SampleTimingWord(const std::atomic<bool>& stop) {
  for (int i = 0; i < kSamplesPerWord && !stop; ++i) SampleTimingBits();
  return gAccumulator;
}

int SeedWords() {
  const int words = SSLShared().seedWords;
  return words > 0 ? words : kSeedWords;
}

void SeedThread() {
  RSSLShared& s = SSLShared();
  for (int i = 0; i < SeedWords() && !s.stopSeeding; ++i) {
    const std::uint32_t value = SampleTimingWord(s.stopSeeding);
    std::lock_guard<std::mutex> lock(s.seedLock);
    s.seeds.push_back(value);
  }
}

void StopSeeding() {
  RSSLShared& s = SSLShared();
  if (!s.seedThread.joinable()) return;
  s.stopSeeding = true;
  s.seedThread.join();
  s.stopSeeding = false;
}

void StartSeeding() {
  RSSLShared& s = SSLShared();
  StopSeeding();  // one seeding thread at a time
  try {
    s.seedThread = std::thread(SeedThread);
  } catch (const std::system_error&) {
    // The library seeds itself; ours only adds to it.
  }
}

}  // namespace

RSSLShared& SSLShared() {
  // Never destroyed: threads and late callers may still reach it at exit.
  static RSSLShared* shared = new RSSLShared;
  return *shared;
}

std::uint8_t LoadCertificatePair(SSL_CTX* context, const std::string& certificateFile,
                                 const std::string& keyFile) {
  const RSSLApi& api = ROpenSSL::Api;
  if (api.SSL_CTX_use_certificate_file(context, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return kTlsInitNoCertificate;
  }
  api.SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
  api.SSL_CTX_set_default_passwd_cb(context, &ROpenSSL::PassPhraseCallback);
  if (api.SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      api.SSL_CTX_check_private_key(context) != 1) {
    return kTlsInitNoKey;
  }
  return kTlsInitOk;
}

std::uint8_t ROpenSSL::Init(bool withCertificates) {
  RSSLShared& s = SSLShared();
  if (s.ready) return kTlsInitOk;
  if (!BindLibraries()) {
    Unload();
    return kTlsInitNoLibraries;
  }
  s.withCertificates = withCertificates;
  Api.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  // A context left by an earlier call that failed on its files is replaced.
  if (s.context != nullptr) Api.SSL_CTX_free(s.context);
  if (s.socketMethod == nullptr) s.socketMethod = NewSocketBioMethod();
  s.context = Api.SSL_CTX_new(Api.TLS_method());
  if (s.context == nullptr || s.socketMethod == nullptr) {
    Unload();
    return kTlsInitNoLibraries;
  }
  Api.SSL_CTX_set_options(s.context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  ApplyCipherList();
  StartSeeding();
  const std::uint32_t tick = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
  Api.RAND_seed(&tick, sizeof tick);

  if (withCertificates) {
    const std::string folder = CertificateFolder();
    const std::string base = folder + kCertificateBaseName;
    const std::uint8_t loaded = LoadCertificatePair(s.context, base + ".crt", base + ".key");
    if (loaded != kTlsInitOk) return loaded;
    // Lets clients resume sessions of this process.
    unsigned char sessionContext[10];
    if (Api.RAND_bytes(sessionContext, sizeof sessionContext) != 1 ||
        Api.SSL_CTX_set_session_id_context(s.context, sessionContext, sizeof sessionContext) != 1) {
      return kTlsInitNoLibraries;
    }
  }
  Api.SSL_CTX_set_verify_depth(s.context, 1);
  s.ready = true;
  return kTlsInitOk;
}

std::string ROpenSSL::StartupText(std::uint8_t initResult) {
  std::string folder = CertificateFolder();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  switch (initResult) {
    case kTlsInitOk:
      return "Loaded SSL/TLS libraries";
    case kTlsInitNoCertificate:
      return "PROBLEM: Unable to load the SSL certificate (file " + std::string(kCertificateBaseName) + ".crt in " +
             folder + ") - No SSL support";
    case kTlsInitNoKey:
      return "PROBLEM: Unable to load the SSL private key (file " + std::string(kCertificateBaseName) + ".key in " +
             folder + ") - No SSL support";
    default:
      return "PROBLEM: Unable to load the SSL/TLS libraries (SSLEAY32.DLL and LIBEAY32.DLL) - No SSL "
             "support";
  }
}

std::uint8_t ROpenSSL::InitAndLog(bool withCertificates, const LogFn& log) {
  const std::uint8_t result = Init(withCertificates);
  // A 0 without a ready layer is reported as missing libraries.
  const std::uint8_t shown = result == kTlsInitOk && !IsReady() ? kTlsInitNoLibraries : result;
  if (log) log(StartupText(shown));
  return result;
}

bool ROpenSSL::IsReady() { return SSLShared().ready; }

void ROpenSSL::SetUseAllCiphers(bool on) { SSLShared().useAllCiphers = on; }
bool ROpenSSL::UseAllCiphers() { return SSLShared().useAllCiphers; }

void ROpenSSL::ApplyCipherList() {
  RSSLShared& s = SSLShared();
  if (s.context == nullptr) return;
  // A rejected list leaves the previous one in force.
  Api.SSL_CTX_set_cipher_list(s.context, s.useAllCiphers ? kAllCiphers : kStrongCiphers);
}

void ROpenSSL::Unload() {
  RSSLShared& s = SSLShared();
  StopSeeding();
  if (s.context != nullptr) {
    // Objects still alive must not touch the context or the libraries again.
    RetireLiveObjects();
    Api.SSL_CTX_free(s.context);
  }
  if (s.socketMethod != nullptr) Api.BIO_meth_free(s.socketMethod);
  s.socketMethod = nullptr;
  s.context = nullptr;
  s.ready = false;
  FreeLibraries();
}

void ROpenSSL::SetSeedWordsForTesting(int words) { SSLShared().seedWords = words; }

void ROpenSSL::SetPassPhrase(std::string passPhrase) { SSLShared().passPhrase = std::move(passPhrase); }
std::string ROpenSSL::PassPhrase() { return SSLShared().passPhrase; }

int ROpenSSL::PassPhraseCallback(char* buffer, int size, int /*rwflag*/, void* /*userData*/) {
  if (buffer == nullptr || size <= 0) return 0;
  const std::string& phrase = SSLShared().passPhrase;
  const size_t length = std::min(phrase.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, phrase.data(), length);
  buffer[length] = '\0';
  buffer[size - 1] = '\0';
  return static_cast<int>(length);
}

std::string ROpenSSL::CertificateFolder() {
  const RSSLShared& s = SSLShared();
  if (!s.certificateFolder.empty()) return s.certificateFolder;
  const std::string program = plat::GetModuleFileName();
  return program.substr(0, program.find_last_of('/') + 1);
}

void ROpenSSL::SetCertificateFolder(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  SSLShared().certificateFolder = std::move(folder);
}

void ROpenSSL::DrainSeeds() {
  RSSLShared& s = SSLShared();
  std::lock_guard<std::mutex> lock(s.seedLock);
  while (!s.seeds.empty()) {
    const std::uint32_t value = s.seeds.back();
    s.seeds.pop_back();
    Api.RAND_seed(&value, sizeof value);
  }
}
