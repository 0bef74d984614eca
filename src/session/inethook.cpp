#include "session/inethook.h"

namespace larkspan::inet
{

namespace
{

using Clock = std::chrono::steady_clock;

InternetWaitHook g_hook;
Clock::time_point g_nextHook;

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
    try {
        return hook();
    } catch (...) {
        return false;
    }
}

Clock::time_point nextWaitHook()
{
    return g_nextHook;
}

void restartHookInterval()
{
    const auto next = Clock::now() + kHookInterval;
    if (g_nextHook < next)
        g_nextHook = next;
}

} // namespace larkspan::inet
