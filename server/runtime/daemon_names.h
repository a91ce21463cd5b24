// The names by which other programs find the running server: its named
// event ("a server runs" while it exists, "please stop" once set), its
// service, its program file and its settings file beside it. The tray and
// administration programs include this header only; they link nothing of
// the server.
#pragma once

inline constexpr char kDaemonEventName[] = "Global\\EsyklnBlfsqIgtpo-75284488571901728336";
inline constexpr char kServiceName[] = "Velto";
inline constexpr char kDaemonProgramName[] = "VeltoDaemon";
inline constexpr char kSettingsFileName[] = "VeltoDaemon.ini";
// The registry file beside the settings file.
inline constexpr char kRegistryFileName[] = "VeltoRegistry.dat";
