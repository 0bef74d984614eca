#pragma once

// The busy mark of a window: while a blocking operation (a connect, a listing, a transfer) runs on
// its behalf, the busy pointer shows, the FTP layer's wait hook repaints the windows, input meant
// for them is dropped (never replayed afterwards), and no other menu, toolbar or button operation
// starts (a close of the window waits until it ends). Needs no window class of its own: the panes
// and the commands mark the window they work in through it.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace larkspan
{

class InputGuard;

/// How many blocking operations run on behalf of one window; a child object of that window.
class BusyState : public QObject
{
    Q_OBJECT
public:
    /// The busy state of `window`, made on first use.
    static BusyState& of(QWidget& window);

    /// True while a blocking operation runs.
    bool isBusy() const
    {
        return m_count > 0;
    }
    /// A close of the window that came while it was busy: the window closes once the outermost
    /// scope has ended.
    void closeWhenIdle()
    {
        m_closePending = true;
    }

private:
    friend class BusyScope;
    explicit BusyState(QWidget& window);

    QWidget* window() const;

    int m_count = 0;
    bool m_closePending = false;
};

/// Marks a blocking operation on a window (see above). Nests; the outermost scope decides.
class BusyScope
{
public:
    /// `open`: a window that still takes input (the transfer dialog during a run); the busy pointer
    /// then shows over the busy window only. `keepGoing`: asked at every turn of the wait hook;
    /// false cancels the operation in progress.
    explicit BusyScope(BusyState& state, QWidget* open = nullptr, std::function<bool()> keepGoing = {});
    /// The same on the busy state of `window`.
    explicit BusyScope(QWidget& window, QWidget* open = nullptr, std::function<bool()> keepGoing = {});
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    QPointer<BusyState> m_state;
    bool m_outermost = false;
    bool m_windowCursor = false;
    std::unique_ptr<InputGuard> m_guard;
};

} // namespace larkspan
