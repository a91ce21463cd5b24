// The start of VeltoAdmin: its switches and its single-instance event.
//
// Every argument whose first character is '/' or '-' is a switch named by
// its second character in either case (the rest is ignored): A removes the
// program from the log-on start list, F brings a running administration
// window to the front instead of starting, N shows no splash window, S asks
// every running administration program to close and ends at once
// (switches after it are not read, those before it not applied).
//
// The event "UniqueVeltoAdminEvent-883394830022857" exists while an
// administration program runs; setting it asks every one to close.
// User-interface thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace adminui {

inline constexpr char kAdminEventName[] = "Global\\UniqueVeltoAdminEvent-883394830022857";
inline constexpr char kAdminAutoStartName[] = "VeltoAdmin";

struct StartSwitches {
  bool removeAutoStart = false;  // A
  bool front = false;  // F
  bool noSplash = false;  // N
  bool signal = false;  // S: nothing else is done
};

StartSwitches ScanSwitches(const std::vector<std::string>& arguments);

// Sets the event of the running programs and waits until every one has
// gone (up to 12 waits of 500 ms). Returns at once when none runs or the
// event could not be raised. sleep is the wait (tests pass their own).
void SignalRunningAdmin(const std::function<void(int ms)>& sleep);

}  // namespace adminui
