// The daemon window's handle on the settings hub, which lives in a library
// built on top of this one: the window creates the hub through the factory
// that the program registers at start, loads it, and deletes it in its
// teardown order.
//
// Server thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/window.h"

class RSettingsHub {
 public:
  virtual ~RSettingsHub() = default;
  // The full load: at start-up and for every reload request.
  virtual void LoadAll() = 0;
  // The one-time move of keys of an older settings layout.
  virtual void UpgradeSettingsFile() = 0;
};

// settingsFilePath is empty when the server has no settings file; owner is
// the daemon window.
using SettingsHubFactory = std::unique_ptr<RSettingsHub> (*)(const std::string& settingsFilePath,
                                                             plat::HWND owner);

void SetSettingsHubFactory(SettingsHubFactory factory);
// Null when no factory is registered.
std::unique_ptr<RSettingsHub> CreateSettingsHub(const std::string& settingsFilePath, plat::HWND owner);
