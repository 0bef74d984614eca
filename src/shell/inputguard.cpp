#include "shell/inputguard.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace larkspan
{

bool isUserInputEvent(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

InputGuard::InputGuard(QWidget* open) : m_open(open)
{
    qApp->installEventFilter(this);
}

InputGuard::~InputGuard()
{
    // Input that came in during the operation and was not delivered yet is delivered now, into
    // this filter, instead of reaching the windows afterwards.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(this);
}

bool InputGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (!isUserInputEvent(event))
        return false;
    // Window-level events pass: their window hands them on to a widget, which is judged then.
    if (!watched->isWidgetType()) {
        if (event->type() != QEvent::Shortcut)
            return false;
        // A shortcut goes to an action or shortcut object; only the open window has its own.
        ++m_dropped;
        return true;
    }
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    if ((m_open && window == m_open->window()) || window->isModal())
        return false;
    ++m_dropped;
    return true;
}

} // namespace larkspan
