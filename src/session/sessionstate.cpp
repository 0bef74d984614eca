/*
 * Keeps the two session handles in one shared object, closing the connection before its parent and
 * nulling both against repeated closing.
 */
#include "session/sessionstate.h"

namespace larkspan
{

void SessionState::setHandles(HINTERNET hOpen, HINTERNET hConnection)
{
    m_hOpen = hOpen;
    m_hConnection = hConnection;
}

void SessionState::closeHandles()
{
    InternetCloseHandle(m_hConnection);
    InternetCloseHandle(m_hOpen);
    setHandles(nullptr, nullptr);
}

SessionState& session()
{
    static SessionState state;
    return state;
}

} // namespace larkspan
