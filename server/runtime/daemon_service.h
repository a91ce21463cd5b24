// The systemd service that the I switch installs: the server runs under a
// system account of its own, which keeps the files beside the program that
// the server writes (settings, registry file, start-up log, certificate
// pair).
//
// Any thread; pure.
#pragma once

#include <string>

#include "platform/service.h"

inline constexpr char kServiceAccount[] = "velto";

// The service of the server program at programPath (a host path).
plat::ServiceDefinition DaemonServiceDefinition(const std::string& programPath);
