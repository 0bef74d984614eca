#pragma once

// Keeps the user's input away from windows while a blocking operation runs. Input meant for them
// is dropped, not held back and replayed once the operation is done: three impatient clicks on
// Connect during a slow connect stay one connect. One window may be left open to input (the
// transfer dialog, whose Cancel must be pressable during a run), and so are modal boxes.

#include <QObject>
#include <QPointer>

class QWidget;

namespace larkspan
{

class InputGuard : public QObject
{
public:
    /// Starts dropping input for every window but `open` (may be null) and modal boxes.
    explicit InputGuard(QWidget* open = nullptr);
    /// Drops the input that arrived meanwhile and is still waiting, then lets input through again.
    ~InputGuard() override;
    InputGuard(const InputGuard&) = delete;
    InputGuard& operator=(const InputGuard&) = delete;

    /// How many input events were dropped so far.
    int dropped() const
    {
        return m_dropped;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_open;
    int m_dropped = 0;
};

/// True for events that come from the user's keyboard, mouse, wheel, touch or pen, or a drop.
bool isUserInputEvent(const QEvent* event);

} // namespace larkspan
