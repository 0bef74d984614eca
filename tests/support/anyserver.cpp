/*
 * Passes a test's calls on to the server object that start() picked. start() stores the kind, and
 * base(), disk() and request() branch on it, so their answers fit a running server only after
 * start() returned true. The three pyftpdlib kinds share one object and differ in the options it
 * is started with.
 */
#include "support/anyserver.h"

#include "support/windowfixture.h"

namespace larkspan::test
{

bool AnyServer::start(ServerKind kind)
{
    m_kind = kind;
    switch (kind) {
    case ServerKind::PyMlsd:
    case ServerKind::PyList:
    case ServerKind::PyListLocalTime: {
        PyFtpServer::Options options;
        // False for both LIST kinds, so PyListLocalTime runs without MLSD and with its time zone.
        options.mlsd = kind == ServerKind::PyMlsd;
        if (kind == ServerKind::PyListLocalTime)
            options.listTimeZone = QStringLiteral("XYZ-3");
        return m_py.start(options);
    }
    case ServerKind::Vsftpd:
        return m_vs.start();
    case ServerKind::Sftp:
        return m_sftp.start();
    }
    return false;
}

QByteArray AnyServer::base() const
{
    return m_kind == ServerKind::Vsftpd ? QByteArrayLiteral("/upload/") : QByteArrayLiteral("/");
}

QString AnyServer::disk(const QString& relative) const
{
    QString root;
    switch (m_kind) {
    case ServerKind::Vsftpd:
        root = m_vs.uploadDir();
        break;
    case ServerKind::Sftp:
        root = m_sftp.root();
        break;
    default:
        root = m_py.root();
        break;
    }
    // An empty `relative` gives the root itself, without a closing slash.
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

larkspan::ConnectRequest AnyServer::request() const
{
    switch (m_kind) {
    case ServerKind::Vsftpd:
        return loopbackRequest(m_vs.user(), m_vs.password(), m_vs.port());
    case ServerKind::Sftp: {
        larkspan::ConnectRequest request = loopbackRequest(m_sftp.user(), m_sftp.password(), m_sftp.port());
        request.server = QStringLiteral("sftp://127.0.0.1");
        return request;
    }
    default:
        return loopbackRequest(m_py.user(), m_py.password(), m_py.port());
    }
}

} // namespace larkspan::test
