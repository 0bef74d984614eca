#include "shell/busy.h"

#include "session/wininet.h"
#include "shell/inputguard.h"

#include <QApplication>
#include <QWidget>

namespace larkspan
{

namespace
{

const QString kBusyStateName = QStringLiteral("BusyState");

} // namespace

BusyState::BusyState(QWidget& window) : QObject(&window)
{
    setObjectName(kBusyStateName);
}

BusyState& BusyState::of(QWidget& window)
{
    if (auto* state = window.findChild<BusyState*>(kBusyStateName, Qt::FindDirectChildrenOnly))
        return *state;
    return *new BusyState(window);
}

QWidget* BusyState::window() const
{
    return static_cast<QWidget*>(parent());
}

BusyScope::BusyScope(QWidget& window, QWidget* open, std::function<bool()> keepGoing)
    : BusyScope(BusyState::of(window), open, std::move(keepGoing))
{
}

BusyScope::BusyScope(BusyState& state, QWidget* open, std::function<bool()> keepGoing)
    : m_state(&state), m_outermost(state.m_count++ == 0)
{
    if (!m_outermost)
        return;
    m_guard = std::make_unique<InputGuard>(open);
    if (open) {
        m_windowCursor = true;
        state.window()->setCursor(Qt::WaitCursor);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // While the FTP layer waits: repaint and run timers; input for the busy windows is dropped.
    InternetSetWaitHook([keepGoing = std::move(keepGoing)] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return !keepGoing || keepGoing();
    });
}

BusyScope::~BusyScope()
{
    if (m_outermost) {
        // Input that came in meanwhile is dropped while the window still counts as busy, so that
        // a timer that runs during that last turn still finds it busy.
        InternetSetWaitHook({});
        m_guard.reset();
    }
    if (m_state)
        --m_state->m_count;
    if (!m_outermost)
        return;
    if (m_windowCursor) {
        if (m_state)
            m_state->window()->unsetCursor();
    } else {
        QApplication::restoreOverrideCursor();
    }
    if (m_state && m_state->m_closePending) {
        m_state->m_closePending = false;
        m_state->window()->close();
    }
}

} // namespace larkspan
