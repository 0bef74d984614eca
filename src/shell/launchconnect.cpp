#include "shell/launchconnect.h"

#include "session/connecttarget.h"
#include "session/sessionconnect.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"

#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace larkspan
{

namespace
{

/// Runs the connect after the window's first show event, once the event loop has painted it.
class FirstShow : public QObject
{
public:
    FirstShow(MainWindow& window, const QString& address)
        : QObject(&window)
        , m_window(&window)
        , m_address(address)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            m_window->removeEventFilter(this);
            QTimer::singleShot(0, m_window, [window = m_window, address = m_address] {
                if (window)
                    connectToAddress(*window, address);
            });
            deleteLater();
        }
        return false;
    }

private:
    QPointer<MainWindow> m_window;
    QString m_address;
};

/// The local user's login name, as ssh takes it for a login without one.
QString localUserName()
{
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("LOGNAME") : user;
}

} // namespace

void connectWhenShown(MainWindow& window, const QString& address)
{
    new FirstShow(window, address);
}

void connectToAddress(MainWindow& window, const QString& address)
{
    const AddressCheck check = parseServerAddress(address);
    ConnectRequest request;
    request.server = address;
    request.port = QStringLiteral("21"); // the port box's default: the scheme's own port
    if (check.problem == AddressProblem::None) {
        const ServerAddress& target = check.address;
        if (!target.user) {
            request.user = target.scheme == Scheme::Sftp ? localUserName() : QStringLiteral("anonymous");
        } else if (!target.password) {
            request.password = PasswordBox(QStringLiteral("Password for %1 on %2:").arg(*target.user, target.host));
        }
    }
    request = resolveServerText(request);
    window.txtserver()->setText(request.server);
    window.txtuser()->setText(request.user);
    window.txtpass()->setText(request.password);
    window.txtport()->setText(request.port);
    window.setStatusValues(request.server, request.port, request.user);
    SessionConnect(window, request);
}

} // namespace larkspan
