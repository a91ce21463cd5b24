// The server-wide settings and the server certificate, as administrators
// read and change them, and the secrets the settings may override.
#include <utility>

#include "common/net/open_ssl.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/scrambled_value.h"
#include "server/settings/hub_hooks.h"
#include "server/settings/ini_server_options.h"
#include "server/settings/setup_manager.h"

namespace {

// The subject texts in the order they are checked and compared.
constexpr std::string RCertStruc::*kSubjectTexts[] = {
    &RCertStruc::commonName, &RCertStruc::email,        &RCertStruc::locality,
    &RCertStruc::state,      &RCertStruc::country,      &RCertStruc::organisation,
    &RCertStruc::organisationalUnit,
};

bool IsCountryCode(const std::string& country) {
  return country.size() == 2 && country[0] >= 'A' && country[0] <= 'Z' && country[1] >= 'A' && country[1] <= 'Z';
}

std::string CertificateBasePath() { return ROpenSSL::CertificateFolder() + kCertificateBaseName; }

}  // namespace

void RSetupManager::LoadSecrets() {
  // The key first: the pass phrase is stored scrambled with it.
  ScrambleKey key;
  if (!serverOptions_->IniReadScrambleKey(key)) {
    Log(kLogKindSystem, "ScrambleKey in [GLOBAL] is not 64 hexadecimal digits; the built-in key is used", -1);
  }
  SetScrambleKey(key);
  // The local administrator has no built-in password: without a stored one
  // the server makes its own, which the administration program reads from
  // the owner-only file.
  bool made = false;
  if (!serverOptions_->IniMakeLocalSetupPassword(&made)) {
    Log(kLogKindStartUp,
        "Cannot write a local administration password into the settings file; the local administrator cannot log in",
        -1);
  }
  std::string passPhrase;
  serverOptions_->IniReadKeyPassPhrase(passPhrase);
  ROpenSSL::SetPassPhrase(std::move(passPhrase));
}

void RSetupManager::LoadServerSettings() {
  RServerSettings fresh;
  // The socket layer's buffer sizes are not known here; the reader then
  // keeps every stored size.
  serverOptions_->IniReadServerSettings(fresh, SocketBufferDefaults{});
  serverSettings_ = std::move(fresh);
}

void RSetupManager::ApplyServerSettings() {
  NotifySettingsChanged();
  if (hooks_.ConfigureListingCache) hooks_.ConfigureListingCache();
  // Setting the cipher list anew costs a context change; only a changed
  // switch asks for it.
  if (ROpenSSL::UseAllCiphers() != serverSettings_.UseAllCiphers) {
    ROpenSSL::SetUseAllCiphers(serverSettings_.UseAllCiphers);
    ROpenSSL::ApplyCipherList();
  }
}

bool RSetupManager::WriteServerSetup(const RServerSettings& settings) {
  const bool written = serverOptions_->IniWriteServerSettings(settings, SocketBufferDefaults{});
  if (!written) Log(kLogKindSystem, "Cannot write the server settings into the settings file", -1);
  serverSettings_ = settings;
  ApplyServerSettings();
  return written;
}

bool RSetupManager::GetServerSetup(RCertStruc& subject) const {
  return ROpenSSL::ReadCertificateInfo(CertificateBasePath(), &subject) == kCertOk;
}

RSetupManager::CertificateChange RSetupManager::SetServerSetup(const RCertStruc& subject) {
  for (auto text : kSubjectTexts) {
    if ((subject.*text).empty()) return CertificateChange::kKept;
  }
  if (!IsCountryCode(subject.country)) return CertificateChange::kKept;

  const std::string base = CertificateBasePath();
  RCertStruc current;
  if (ROpenSSL::ReadCertificateInfo(base, &current) != kCertOk) return CertificateChange::kKept;
  bool differs = false;
  for (auto text : kSubjectTexts) differs = differs || subject.*text != current.*text;
  if (!differs) return CertificateChange::kKept;

  RCertStruc made = subject;
  // The running server opens its key file with this pass phrase.
  made.passPhrase = ROpenSSL::PassPhrase();
  if (ROpenSSL::CreateCertificate(base, made) != kCertOk) {
    Log(kLogKindSystem, "A new server certificate could not be made; the current one stays", -1);
    return CertificateChange::kFailed;
  }
  if (!ROpenSSL::ReloadCertificate()) {
    Log(kLogKindSystem, "The new server certificate could not be loaded - No SSL support", -1);
    return CertificateChange::kFailed;
  }
  return CertificateChange::kMade;
}
