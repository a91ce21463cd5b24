// Test support: a stand-in for a server that runs on a settings file with a
// runtime folder of its own: this process holds that file's lock, noting
// itself and the folder there as the server does, and the performance
// block of that folder. Test code only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/settings_lock.h"
#include "platform/shared_memory.h"
#include "server/runtime/perf_count_block.h"

struct StandInOnSettings {
  StandInOnSettings(const std::string& settingsFile, const std::string& runtimeFolder,
                    const std::string& service = "") {
    plat::NamedEvent::CreateResult result;
    int error = 0;
    lock = plat::TakeSettingsLock(settingsFile, {::getpid(), settingsFile, runtimeFolder, service}, &result, &error,
                                  nullptr);
    block = plat::SharedMemory::CreateFileMapping(PerfBlockName(runtimeFolder), sizeof(RPerfCountBlock));
  }
  bool made() const { return lock != nullptr && block != nullptr; }
  RPerfCountBlock& figures() { return *static_cast<RPerfCountBlock*>(block->data()); }
  std::unique_ptr<plat::NamedEvent> lock;
  std::unique_ptr<plat::SharedMemory> block;
};
