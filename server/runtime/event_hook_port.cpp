/*
 * Creates event hook ports through one process-wide factory that can be replaced.
 */
#include "server/runtime/event_hook_port.h"

namespace {
EventHookFactory g_factory = nullptr;
}

void SetEventHookFactory(EventHookFactory factory) { g_factory = factory; }

std::unique_ptr<REventHookPort> CreateEventHookHandler(const std::string& settingsFilePath, plat::HWND owner,
                                                       plat::UINT answerMessage) {
  // With no factory set, the caller gets null and must allow for it.
  if (g_factory == nullptr) return nullptr;
  return g_factory(settingsFilePath, owner, answerMessage);
}
