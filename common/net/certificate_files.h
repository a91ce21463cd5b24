// The subject of the server certificate, as the administrator sees it.
//
// Filled by ROpenSSL::ReadCertificateInfo and read by
// ROpenSSL::CreateCertificate (open_ssl.h), on the server thread.
#pragma once

#include <string>

struct RCertStruc {
  std::string passPhrase;  // encrypts a new private key; never read back
  std::string commonName;
  std::string email;
  std::string locality;
  std::string state;
  std::string country;  // two letters
  std::string organisation;
  std::string organisationalUnit;
};

// The server's certificate and key files beside the program.
inline constexpr char kCertificateBaseName[] = "VirezIrez";
