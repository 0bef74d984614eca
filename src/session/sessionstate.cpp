#include "session/sessionstate.h"

#include <algorithm>

namespace larkspan
{

void SessionState::setHandles(HINTERNET hOpen, HINTERNET hConnection)
{
    m_hOpen = hOpen;
    m_hConnection = hConnection;
}

void SessionState::closeHandles()
{
    const auto held = std::find_if(m_holds.begin(), m_holds.end(), [this](const Hold& h) { return h.handle == m_hOpen; });
    if (m_hOpen && held != m_holds.end()) {
        held->closing = true;
        if (held->connection != m_hConnection)
            InternetCloseHandle(m_hConnection);
    } else {
        InternetCloseHandle(m_hConnection);
        InternetCloseHandle(m_hOpen);
    }
    setHandles(nullptr, nullptr);
}

HINTERNET SessionState::holdOpen()
{
    if (!m_hOpen)
        return nullptr;
    const auto held = std::find_if(m_holds.begin(), m_holds.end(), [this](const Hold& h) { return h.handle == m_hOpen; });
    if (held != m_holds.end())
        ++held->count;
    else
        m_holds.push_back({m_hOpen, m_hConnection, 1, false});
    return m_hOpen;
}

void SessionState::releaseOpen(HINTERNET hOpen)
{
    const auto held = std::find_if(m_holds.begin(), m_holds.end(), [hOpen](const Hold& h) { return h.handle == hOpen; });
    if (!hOpen || held == m_holds.end() || --held->count > 0)
        return;
    const Hold ended = *held;
    m_holds.erase(held);
    if (ended.closing) {
        InternetCloseHandle(ended.connection);
        InternetCloseHandle(hOpen);
    }
}

SessionState& session()
{
    static SessionState state;
    return state;
}

} // namespace larkspan
