// Process-wide TLS state behind ROpenSSL's static operations.
//
// Internal to the TLS layer: use ROpenSSL (open_ssl.h). Lives for the whole
// process and is never destroyed, so a late caller never meets a dead lock.
//
// Thread rule: everything but the seed list belongs to the server thread;
// the seed list is shared with the seeding thread under seedLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/net/open_ssl.h"
#include "platform/dynamic_library.h"

struct RSSLShared {
  plat::HMODULE cryptoLibrary = nullptr;
  plat::HMODULE sslLibrary = nullptr;
  std::string cryptoName;  // test seam; empty: the real library
  std::string sslName;
  bool bound = false;
  bool ready = false;
  bool withCertificates = false;
  SSL_CTX* context = nullptr;
  BIO_METHOD* socketMethod = nullptr;  // outlives every BIO made from it
  bool useAllCiphers = false;
  std::string passPhrase = "MirbK";
  std::string certificateFolder;  // test seam; empty: the program folder

  // Objects that hold an SSL object of the current context.
  std::set<ROpenSSL*> liveObjects;

  std::mutex seedLock;
  std::vector<std::uint32_t> seeds;
  std::thread seedThread;
  std::atomic<bool> stopSeeding{false};
  std::atomic<int> seedWords{0};  // test seam; 0: the default count
};

RSSLShared& SSLShared();

// Loads the certificate and key files into `context`. Returns kTlsInitOk,
// kTlsInitNoCertificate or kTlsInitNoKey.
std::uint8_t LoadCertificatePair(SSL_CTX* context, const std::string& certificateFile,
                                 const std::string& keyFile);
