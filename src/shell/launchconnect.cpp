#include "shell/launchconnect.h"

#include "session/connectinput.h"
#include "session/connecttarget.h"
#include "session/profile.h"
#include "session/sessionconnect.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"

#include <QEvent>
#include <QFile>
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

/// The password of a site profile for the same scheme, host, port and user, when one is saved.
QString knownPassword(const ServerAddress& target, std::uint16_t port, const QString& user)
{
    const QString folder = profileFolder();
    for (const ProfileFile& file : listProfileFiles(folder)) {
        const SiteProfile profile = loadProfileAt(QFile::encodeName(folder) + '/' + file.rawName);
        if (profile.password.isEmpty())
            continue;
        const AddressCheck check = parseServerAddress(profile.server);
        const std::optional<std::uint16_t> typed = parsePortText(profile.port);
        const QString profileUser = check.address.user.value_or(profile.user);
        if (check.problem == AddressProblem::None && typed && check.address.scheme == target.scheme &&
            check.address.lookupHost.compare(target.lookupHost, Qt::CaseInsensitive) == 0 &&
            connectPort(check.address, *typed, profile.port) == port && profileUser == user)
            return check.address.password.value_or(profile.password);
    }
    return QString();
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
            // A password saved with a profile of this very login is used; otherwise it is asked for.
            request.password = knownPassword(target, connectPort(target, 21, request.port), *target.user);
            if (request.password.isEmpty())
                request.password =
                    PasswordBox(QStringLiteral("Password for %1 on %2:").arg(*target.user, target.host));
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
