/*
 * Defines the options shared by all sessions, and their user-limit setter.
 */
#include "server/manager/session_options.h"

RSessionOptions SessionOptions;
bool TlsAvailable = false;

void SetMaxUsers(std::int32_t limit) { SessionOptions.MaxUsers = limit; }
