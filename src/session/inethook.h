#pragma once

// The transport's wait hook: what the program has called about every 40 ms while an operation
// waits on the network (the window's repaint and Cancel).

#include "session/inettypes.h"

#include <chrono>

namespace larkspan::inet
{

/// How often the wait hook is due: below 50 ms, so that with the time a turn takes the window
/// never waits more than 50 ms.
constexpr auto kHookInterval = std::chrono::milliseconds(40);

void setWaitHook(InternetWaitHook hook);
/// Calls the wait hook when it is due; false when it asks to cancel (an exception counts as that).
bool runWaitHook();
/// Whether the wait hook is running now (a blocking call on the window's stack waits under it).
bool inWaitHook();
/// When the wait hook is due next.
std::chrono::steady_clock::time_point nextWaitHook();
/// Starts the wait hook's interval afresh at the beginning of an operation.
void restartHookInterval();

} // namespace larkspan::inet
