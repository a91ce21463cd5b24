// Binding of the TLS libraries by name.
#include "common/net/openssl_library.h"

#include "common/net/open_ssl.h"
#include "common/net/server_context.h"
#include "platform/dynamic_library.h"

RSSLApi ROpenSSL::Api;

namespace {

constexpr char kCryptoLibrary[] = "libcrypto.so.3";
constexpr char kSslLibrary[] = "libssl.so.3";

template <typename Fn>
bool Bind(plat::HMODULE library, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(plat::GetProcAddress(library, name));
  return *slot != nullptr;
}

}  // namespace

void ROpenSSL::SetLibraryNamesForTesting(std::string cryptoLibrary, std::string sslLibrary) {
  SSLShared().cryptoName = std::move(cryptoLibrary);
  SSLShared().sslName = std::move(sslLibrary);
}

bool ROpenSSL::IsBound() { return SSLShared().bound; }

// A failed binding keeps what it loaded; Init's Unload frees it.
bool ROpenSSL::BindLibraries() {
  RSSLShared& s = SSLShared();
  if (s.bound) return true;
  s.cryptoLibrary = plat::LoadLibrary(s.cryptoName.empty() ? kCryptoLibrary : s.cryptoName.c_str());
  if (s.cryptoLibrary == nullptr) return false;
#define VELTO_BIND(name) \
  if (!Bind(s.cryptoLibrary, #name, &Api.name)) return false;
  VELTO_CRYPTO_ENTRY_POINTS(VELTO_BIND)
#undef VELTO_BIND
  s.sslLibrary = plat::LoadLibrary(s.sslName.empty() ? kSslLibrary : s.sslName.c_str());
  if (s.sslLibrary == nullptr) return false;
#define VELTO_BIND(name) \
  if (!Bind(s.sslLibrary, #name, &Api.name)) return false;
  VELTO_SSL_ENTRY_POINTS(VELTO_BIND)
#undef VELTO_BIND
  s.bound = true;
  return true;
}

void ROpenSSL::FreeLibraries() {
  RSSLShared& s = SSLShared();
  // The library that depends on the other goes first.
  if (s.sslLibrary != nullptr) plat::FreeLibrary(s.sslLibrary);
  if (s.cryptoLibrary != nullptr) plat::FreeLibrary(s.cryptoLibrary);
  s.cryptoLibrary = nullptr;
  s.sslLibrary = nullptr;
  s.bound = false;
  Api = RSSLApi{};
}
