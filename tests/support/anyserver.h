#pragma once

// One of the test servers, picked by a test's data row: pyftpdlib (MLSD, LIST, or LIST in a local
// time zone three hours ahead of UTC), vsftpd (anonymous, LIST in UTC) or the SFTP server (asyncssh,
// long names in the tests' local time), with what a window needs to log in.

#include "session/sessionconnect.h"
#include "support/ftpservers.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace larkspan::test
{

enum class ServerKind
{
    PyMlsd,
    PyList,
    PyListLocalTime, ///< LIST three hours ahead of UTC ("XYZ-3"); MLSD off, MDTM in UTC
    Vsftpd,
    Sftp,
};

class AnyServer
{
public:
    /// Starts the server of `kind` on a fresh root. False on failure.
    bool start(ServerKind kind);

    /// The server folder a test may write in, with a closing "/": "/" (vsftpd: "/upload/").
    QByteArray base() const;
    /// The disk folder served as base() + `relative`.
    QString disk(const QString& relative) const;
    /// A passive login on 127.0.0.1 ("sftp://127.0.0.1" for SFTP).
    larkspan::ConnectRequest request() const;
    /// Whether the connect asks about the server's host key (SFTP): answer it with answerChoice(0).
    bool asksTrust() const
    {
        return m_kind == ServerKind::Sftp;
    }

private:
    ServerKind m_kind = ServerKind::PyMlsd;
    PyFtpServer m_py;
    VsftpdServer m_vs;
    SftpServer m_sftp;
};

} // namespace larkspan::test

Q_DECLARE_METATYPE(larkspan::test::ServerKind)
