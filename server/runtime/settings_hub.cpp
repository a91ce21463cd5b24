/*
 * Holds one factory in a plain global, without a lock, and builds each hub through it. A later
 * registration replaces the earlier one.
 */
#include "server/runtime/settings_hub.h"

namespace {
SettingsHubFactory g_factory = nullptr;
}

void SetSettingsHubFactory(SettingsHubFactory factory) { g_factory = factory; }

std::unique_ptr<RSettingsHub> CreateSettingsHub(const std::string& settingsFilePath, plat::HWND owner) {
  if (g_factory == nullptr) return nullptr;
  return g_factory(settingsFilePath, owner);
}
