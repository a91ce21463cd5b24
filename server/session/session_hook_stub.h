// The sessions' link to the loaded hook libraries: the session hook over a
// session's event record and held notifications (RFTPEventStub).
//
// The hook handler's owner installs CreateStubSessionHook as the session
// hook factory while libraries are loaded. Server thread only.
#pragma once

#include <memory>

#include "server/session/session_hook.h"

// Null when no library is loaded: the session then raises nothing.
std::unique_ptr<RSessionHook> CreateStubSessionHook(const RSessionHookInfo& info);
