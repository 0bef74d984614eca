/*
 * A frameless window shows the product panel for a moment and then gives way to the window it was
 * given. Each show may start a single-shot timer; its timeout, a key press and a mouse press all
 * lead to finish(), where a flag lets the hand-over happen once. The window is hidden at the end,
 * not deleted.
 */
#include "shell/frmsplash.h"

#include "shell/appinfo.h"
#include "shell/productpanel.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace larkspan
{

SplashWindow::SplashWindow(QWidget* next, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_next(next)
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(kAppTitle);
    setFixedSize(492, 283);
    setFocusPolicy(Qt::StrongFocus);

    // A raised border stands in for the fixed dialog frame.
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(2, 2, 2, 2);
    m_panel = new ProductPanel(false, frame);
    inner->addWidget(m_panel);

    // At load: the version label shows the program's version, the large name the application title.
    m_panel->lblVersion()->setText(versionLabel());
    // The panel places its labels without a layout, so the label must be resized by hand or a
    // longer text would be cut off.
    m_panel->lblVersion()->adjustSize();
    m_panel->lblProductName()->setText(kAppTitle);
    m_panel->lblProductName()->adjustSize();

    m_timer.setSingleShot(true);
    m_timer.setInterval(1100);
    connect(&m_timer, &QTimer::timeout, this, &SplashWindow::finish);
}

void SplashWindow::finish()
{
    m_timer.stop();
    if (m_finished)
        return;
    m_finished = true;
    // The QPointer is null if the next window was destroyed meanwhile; the splash then just hides.
    if (m_next)
        m_next->show();
    hide();
}

void SplashWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // A repeated show neither restarts a running timer nor starts it again after finish().
    if (!m_finished && !m_timer.isActive())
        m_timer.start();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

void SplashWindow::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    finish();
}

void SplashWindow::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    finish();
}

} // namespace larkspan
