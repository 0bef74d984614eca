#include "session/inethook.h"

#include "session/inetlanes.h"

namespace larkspan::inet
{

namespace
{

using Clock = std::chrono::steady_clock;

InternetWaitHook g_hook;
Clock::time_point g_nextHook;
int g_hookDepth = 0;

} // namespace

void setWaitHook(InternetWaitHook hook)
{
    g_hook = std::move(hook);
}

bool runWaitHook()
{
    const auto now = Clock::now();
    if (now < g_nextHook)
        return true;
    g_nextHook = now + kHookInterval;
    if (!g_hook)
        return true;
    InternetWaitHook hook = g_hook; // the hook may replace itself
    ++g_hookDepth;
    bool allowed = false;
    try {
        allowed = hook();
    } catch (...) {
        allowed = false;
    }
    --g_hookDepth;
    return allowed;
}

bool inWaitHook()
{
    return g_hookDepth > 0;
}

Clock::time_point nextWaitHook()
{
    return g_nextHook;
}

void restartHookInterval()
{
    // In a lane the set calls the hook on its own time: operations that start more often than
    // the interval must not put it off for as long as they go on (the window would not repaint,
    // nor see Cancel, during a run of many small files).
    if (LaneSet::inLane())
        return;
    const auto next = Clock::now() + kHookInterval;
    if (g_nextHook < next)
        g_nextHook = next;
}

} // namespace larkspan::inet
