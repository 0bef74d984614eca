#pragma once

// The splash window frmSplash: shown first; 1100 ms later it shows the main window and hides
// itself. A key press or a click dismisses it at once and goes straight on to the main window.

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace larkspan
{

class ProductPanel;

class SplashWindow : public QWidget
{
    Q_OBJECT
public:
    /// `next` is the window shown when the splash goes (the main window).
    explicit SplashWindow(QWidget* next, QWidget* parent = nullptr);

    ProductPanel* panel() const
    {
        return m_panel;
    }
    /// The single-shot timer started when the splash is shown.
    QTimer* timer()
    {
        return &m_timer;
    }

    /// Stops the timer, shows the next window (not modal) and hides the splash; it stays loaded.
    void finish();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> m_next;
    ProductPanel* m_panel = nullptr;
    QTimer m_timer;
    bool m_finished = false;
};

} // namespace larkspan
