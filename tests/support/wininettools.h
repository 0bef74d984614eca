#pragma once

// What the tests of the FTP transport (session/wininet.h) share: either test server behind one
// interface, a session that closes itself, a whole download or upload in the layer's blocks, a whole
// listing, files by raw byte names, and a listening socket that never answers.

#include "session/wininet.h"
#include "support/ftpservers.h"
#include "support/inettools.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan::test
{

constexpr qint64 kMiB = 1024 * 1024;
constexpr DWORD kBlock = 1024;

enum class Kind
{
    Mlsd,     // pyftpdlib with MLSD
    ListOnly, // pyftpdlib with --no-mlsd
    Vsftpd
};

inline const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Mlsd:
        return "pyftpdlib";
    case Kind::ListOnly:
        return "pyftpdlib LIST only";
    case Kind::Vsftpd:
        return "vsftpd";
    }
    return "";
}

/// Either server behind one interface: where files go on disk and which remote folder shows them.
class AnyServer
{
public:
    bool start(Kind kind, PyFtpServer::Options options = {})
    {
        m_kind = kind;
        if (kind == Kind::Vsftpd)
            return m_vsftpd.start();
        options.mlsd = kind == Kind::Mlsd;
        return m_py.start(options);
    }
    quint16 port() const
    {
        return m_kind == Kind::Vsftpd ? m_vsftpd.port() : m_py.port();
    }
    QByteArray user() const
    {
        return m_kind == Kind::Vsftpd ? m_vsftpd.user() : m_py.user();
    }
    QByteArray password() const
    {
        return m_kind == Kind::Vsftpd ? m_vsftpd.password() : m_py.password();
    }
    /// A folder the login can write to, on disk and as a remote path ending in "/".
    QString writableDir() const
    {
        return m_kind == Kind::Vsftpd ? m_vsftpd.uploadDir() : m_py.root();
    }
    QByteArray writableRemote() const
    {
        return m_kind == Kind::Vsftpd ? "/upload/" : "/";
    }
    /// The served root on disk (readable; files placed here can be downloaded).
    QString root() const
    {
        return m_kind == Kind::Vsftpd ? m_vsftpd.root() : m_py.root();
    }
    QStringList commands() const
    {
        return m_kind == Kind::Vsftpd ? m_vsftpd.commands() : m_py.commands();
    }
    PyFtpServer& py()
    {
        return m_py;
    }

private:
    Kind m_kind = Kind::Mlsd;
    PyFtpServer m_py;
    VsftpdServer m_vsftpd;
};

/// An open session and connection, both closed at the end of the scope.
struct Session
{
    HINTERNET open = nullptr;
    HINTERNET connection = nullptr;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        close();
    }
    bool connect(quint16 port, const QByteArray& user, const QByteArray& password, DWORD flags)
    {
        close();
        open = InternetOpenA("test site", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        if (!open)
            return false;
        connection = InternetConnectA(open, "127.0.0.1", port, user, password, INTERNET_SERVICE_FTP, flags, 0);
        return connection != nullptr;
    }
    bool connect(const AnyServer& server, bool passive)
    {
        return connect(server.port(),
                       server.user(),
                       server.password(),
                       passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT);
    }
    void close()
    {
        InternetCloseHandle(connection);
        InternetCloseHandle(open);
        connection = open = nullptr;
    }
};

// Files by raw byte names (Qt cannot name files whose names are not valid UTF-8).
inline QByteArray rawPath(const QString& dir, const QByteArray& name)
{
    return QFile::encodeName(dir) + '/' + name;
}

inline bool rawExists(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

inline QByteArray rawRead(const QByteArray& path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[65536];
    for (int i = 0; i < 100000; ++i) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

/// A listening socket on 127.0.0.1 that never accepts: connects succeed, no greeting comes.
class SilentServer
{
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    quint16 port() const
    {
        return m_port;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace larkspan::test

Q_DECLARE_METATYPE(larkspan::test::Kind)
