// ROpenSSL: TLS for one connected TCP socket, and the process-wide TLS state
// behind it (bound libraries, the one shared context, the certificate files).
//
// The socket layer creates one object when a connection switches to TLS,
// drives its handshake, reads, writes and shutdown one non-blocking step at a
// time from the socket's events, and deletes it when TLS ends or the socket
// closes. Every step returns at once with an RSSLResult; a retry code means
// "call the same step again on the next socket event".
//
// Thread rule: the static operations run on the server thread (in the
// administration program, on its user-interface thread); an object is used
// only on the thread that owns its socket. The process-wide state is in
// server_context.cpp, the certificate files in certificate_files.cpp, and a
// socket's switch to TLS and back in tls_switch.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/net/certificate_files.h"
#include "common/net/openssl_library.h"
#include "common/net/socket_bio.h"
#include "common/net/tls_session.h"
#include "platform/socket.h"
#include "platform/window.h"

// Result codes of a TLS object.
enum class RSSLResult : std::uint8_t {
  kOk = 0,              // data moved
  kNotReady = 1,        // TLS is not initialised
  kAcceptDone = 4,      // server-role handshake finished
  kConnectDone = 5,     // client-role handshake finished
  kFailed = 6,          // no SSL object, or the library reported an error
  kRetry = 7,           // needs more network input or output: repeat the call
  kAcceptRunning = 8,   // server-role handshake waits for the network
  kConnectRunning = 9,  // client-role handshake waits for the network
  kClosed = 10,         // handshake ended by the peer, write found the session
                        // closed, or the shutdown is finished
  kClosing = 11,        // read: the peer closed the session; shutdown: running
};

// Results of ROpenSSL::Init.
inline constexpr std::uint8_t kTlsInitOk = 0;
inline constexpr std::uint8_t kTlsInitNoLibraries = 1;
inline constexpr std::uint8_t kTlsInitNoCertificate = 2;
inline constexpr std::uint8_t kTlsInitNoKey = 3;
// Results of the certificate-file operations.
inline constexpr std::uint8_t kCertOk = 0;
inline constexpr std::uint8_t kCertFailed = 6;

class ROpenSSL : public RTlsSession {
 public:
  // ---- Process-wide state ----------------------------------------------

  // Binds the libraries and builds the shared context; with certificates it
  // also loads VirezIrez.crt and VirezIrez.key from CertificateFolder().
  // Returns a kTlsInit code; 0 also when TLS already was ready.
  [[nodiscard]] static std::uint8_t Init(bool withCertificates);
  // Init, then one log line for its outcome through `log`.
  using LogFn = std::function<void(std::string_view text)>;
  static std::uint8_t InitAndLog(bool withCertificates, const LogFn& log);
  // The start-up log text for an Init result; a missing certificate or key
  // is named with the folder it was looked for in.
  static std::string StartupText(std::uint8_t initResult);

  // True once the libraries are bound, the context built and (when asked
  // for) the certificate and key loaded.
  static bool IsReady();
  static bool IsBound();

  // The all-ciphers switch; it widens the cipher list only within the
  // library's default protocol versions and security level.
  static void SetUseAllCiphers(bool on);
  static bool UseAllCiphers();
  static void ApplyCipherList();

  // Releases the context, stops the seeding and frees the libraries. Live
  // objects are retired first: from then on they only report kNotReady.
  static void Unload();

  // The pass phrase of the private key; a setting, "MirbK" by default.
  static void SetPassPhrase(std::string passPhrase);
  static std::string PassPhrase();
  // The library's pass-phrase callback: copies the pass phrase, cut to fit
  // with a terminating zero, and returns its length.
  static int PassPhraseCallback(char* buffer, int size, int rwflag, void* userData);

  // The entry points; valid while IsBound().
  static RSSLApi Api;

  // ---- Certificate files -----------------------------------------------

  // Makes a new key and self-signed certificate from `subject` under
  // basePath + ".new.key"/".new.crt", test-loads them, then moves them over
  // basePath + ".key"/".crt". kCertFailed leaves the current pair untouched.
  [[nodiscard]] static std::uint8_t CreateCertificate(const std::string& basePath,
                                                      const RCertStruc& subject);
  // Copies the seven subject fields of basePath + ".crt" into `record`
  // (not its pass phrase). kCertFailed on a missing file or entry.
  [[nodiscard]] static std::uint8_t ReadCertificateInfo(const std::string& basePath,
                                                        RCertStruc* record);
  // Loads the current pair into the running context, for later handshakes.
  // Does nothing (true) when TLS is not ready or was started without
  // certificates; a pair that does not load unloads TLS and gives false.
  static bool ReloadCertificate();
  // The folder that holds VirezIrez.crt and .key, with a trailing '/': the
  // one set, else the program's folder.
  static std::string CertificateFolder();
  // Sets it (a service keeps its pair in its state folder); empty restores
  // the program's folder. Before Init, on the server thread.
  static void SetCertificateFolder(std::string folder);

  // Test seam. Empty names restore the defaults.
  static void SetLibraryNamesForTesting(std::string cryptoLibrary, std::string sslLibrary);
  // Test seam: the words the next seedings take; 0 restores the default.
  static void SetSeedWordsForTesting(int words);

  // ---- One TLS connection ------------------------------------------------

  // Builds TLS on a connected socket of the socket layer, which it reads
  // and writes through recv and send but never closes. `*result` is kOk, kNotReady or kFailed; the caller
  // deletes an object whose result is not kOk.
  ROpenSSL(RSSLResult* result, plat::SOCKET socket);
  ~ROpenSSL() override;
  ROpenSSL(const ROpenSSL&) = delete;
  ROpenSSL& operator=(const ROpenSSL&) = delete;

  // While `on` is set, every library call is followed by one trace line,
  // sent to the sink window as (message, ownerValue, address of the text);
  // the text is valid only during the send.
  void SetTrace(bool on, plat::HWND sinkWindow, std::uint32_t ownerValue, plat::UINT sinkMessage,
                std::uint32_t socketId) override;

  // The server role sends no session tickets after the handshake; call
  // before the first handshake step.
  void IssueNoSessionTickets();
  // One handshake step in the given role (true: server).
  [[nodiscard]] RSSLResult Handshake(bool acceptRole);
  // Bytes read, or -1 with the code in `*result`. A retried read never asks
  // for more than the attempt it repeats. kClosing once all data is read and
  // the peer's close notify came, or its TCP close came between records.
  int Read(void* buffer, int length, RSSLResult* result);
  // Bytes written, or the library's result (<= 0) with the code in `*result`.
  int Write(const void* buffer, int length, RSSLResult* result);
  // Lets the library process records that arrived; moves no data out.
  int Peek(char* buffer, int length) override;
  // The socket layer's forms: the code of the call stays in LastResult().
  int Read(char* buffer, int length) override;
  int Write(const char* data, int length, Follow next) override;
  int LastResult() const override { return static_cast<int>(lastResult_); }
  // One shutdown step. A close counts as finished once our close notify is
  // sent. `backToClearText` (the connection goes on in clear text) also
  // waits for the peer's close notify and reads no byte beyond it, so that
  // no TLS record and no clear byte is lost to the other side's reading.
  [[nodiscard]] RSSLResult Shutdown(bool backToClearText = false);

  // The reason text of the oldest queued library error, or "".
  std::string GetErrorReason() const;
  std::string GetCipherName() const;
  int GetCipherBits() const;
  bool IsSessionReused() const;

  // "<error name> - <reason>" for a failed call's SSL_get_error code.
  static std::string FormatError(int errorCode);

 private:
  static bool BindLibraries();
  static void FreeLibraries();
  static void RetireLiveObjects();
  static void DrainSeeds();

  bool Usable(RSSLResult* guard) const;
  RSSLResult FailedTransfer(int ret, RSSLResult closed, int* pending, int length);
  void Retire();
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  std::string CallStatus(bool ok, int ret) const;

  RSSLResult lastResult_ = RSSLResult::kOk;
  SSL* ssl_ = nullptr;
  RSocketBioTarget bioTarget_;
  BIO* bio_ = nullptr;  // owned by ssl_ once paired
  int pendingReadLength_ = 0;
  int pendingWriteLength_ = 0;
  bool traceOn_ = false;
  plat::HWND traceWindow_ = 0;
  std::uint32_t traceWParam_ = 0;
  plat::UINT traceMessage_ = 0;
  std::uint32_t socketId_ = 0;
  bool handshakeRunning_ = false;
  bool clearShutdownStarted_ = false;
};
