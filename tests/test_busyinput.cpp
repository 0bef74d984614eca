// Input that arrives while a blocking operation runs is dropped, never held back and replayed
// once the operation is done: clicks on Connect during a slow connect stay one connect. Events
// are queued the way the window system queues them (asynchronously), which is what a held-back
// queue would deliver afterwards.

#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "shell/inputguard.h"
#include "support/ftpservers.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// A left click at the centre of `widget`, queued for the window system to deliver later.
void queueClick(QWidget* widget)
{
    QWindow* window = widget->window()->windowHandle();
    const QPointF local = widget->mapTo(widget->window(), QPointF(widget->rect().center()));
    const QPointF global = widget->mapToGlobal(QPointF(widget->rect().center()));
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

} // namespace

class TestBusyInput : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        QCOMPARE(closeMainWindow(m_window, m_prompt), 0);
    }

    // Sanity check of the way the test queues clicks: when nothing is busy, they reach the button.
    void queuedClickReachesAnIdleButton()
    {
        QSignalSpy clicked(m_window->cmdConnect(), &QPushButton::clicked);
        m_prompt->answerMessage(); // the strip is empty: "Wrong adress!"
        queueClick(m_window->cmdConnect());
        QTRY_COMPARE_WITH_TIMEOUT(clicked.size(), 1, 5000);
    }

    void impatientClicksDuringSlowConnect()
    {
        PyFtpServer server;
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 1.5;
        QVERIFY(server.start(options));
        m_window->txtserver()->setText(QStringLiteral("127.0.0.1"));
        m_window->txtuser()->setText(QString::fromUtf8(server.user()));
        m_window->txtpass()->setText(QStringLiteral("wrong"));
        m_window->txtport()->setText(QString::number(server.port()));

        QSignalSpy started(m_window.get(), &MainWindow::operationStarted);
        QTimer::singleShot(300, this, [this] {
            for (int i = 0; i < 3; ++i)
                queueClick(m_window->cmdConnect());
        });
        m_prompt->setLenient(true);
        m_window->cmdConnect()->click();
        // Whatever was queued during the connect is delivered now, if it was only held back.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
        QCOMPARE(started.size(), 1);
        int logins = 0;
        for (const QString& command : server.commands())
            logins += command.startsWith(QLatin1String("USER ")) ? 1 : 0;
        QCOMPARE(logins, 1);
        server.stop();
    }

    // A window left open to input still takes it, and modal boxes do; other windows do not.
    void openWindowTakesInput()
    {
        QWidget other;
        auto* button = new QPushButton(QStringLiteral("Press"), &other);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QSignalSpy otherClicked(button, &QPushButton::clicked);
        QSignalSpy connectClicked(m_window->cmdConnect(), &QPushButton::clicked);
        {
            InputGuard guard(&other);
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::mouseClick(m_window->cmdConnect(), Qt::LeftButton);
            queueClick(m_window->cmdConnect());
            QCOMPARE(otherClicked.size(), 1);
        }
        QCoreApplication::processEvents();
        QCOMPARE(connectClicked.size(), 0);
    }
};

QTEST_MAIN(TestBusyInput)
#include "test_busyinput.moc"
