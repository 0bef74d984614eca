#pragma once

// What the tests of the FTP transport (session/wininet.h) share: either test server behind one
// interface, a session that closes itself, a whole download or upload in the layer's blocks, a whole
// listing, files by raw byte names, and a listening socket that never answers.

#include "session/wininet.h"
#include "support/ftpservers.h"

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

/// What a download through the layer delivered.
struct Download
{
    bool opened = false;
    bool ok = false;             ///< every read returned true
    bool blocksExact = true;     ///< every read delivered 1024 bytes, fewer only at the end
    bool closed = false;         ///< InternetCloseHandle's result
    DWORD error = ERROR_SUCCESS; ///< InternetGetLastError() after the failed read
    QByteArray data;
};

inline Download download(HINTERNET connection, const QByteArray& path, qint64 maxBytes = 64 * kMiB)
{
    Download d;
    HINTERNET file = FtpOpenFileA(connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    d.opened = file != nullptr;
    if (!file)
        return d;
    char buffer[kBlock];
    bool ended = false;
    d.ok = true;
    for (qint64 reads = 0; reads <= maxBytes / kBlock + 2; ++reads) {
        DWORD n = 12345;
        if (!InternetReadFile(file, buffer, kBlock, &n)) {
            d.ok = false;
            d.error = InternetGetLastError();
            if (n != 0)
                d.blocksExact = false; // the count must be 0 after a failure
            break;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        if (n > kBlock)
            d.blocksExact = false;
        d.data.append(buffer, n);
        if (n < kBlock) {
            // A short block is the last one: the next read must report the end.
            DWORD after = 99;
            if (!InternetReadFile(file, buffer, kBlock, &after) || after != 0)
                d.blocksExact = false;
            ended = true;
            break;
        }
    }
    if (!ended)
        d.ok = false;
    d.closed = InternetCloseHandle(file);
    return d;
}

/// What an upload through the layer reported.
struct Upload
{
    bool opened = false;
    bool allWritten = false;     ///< every InternetWriteFile returned true
    bool closed = false;         ///< InternetCloseHandle's result: the server confirmed the file
    DWORD error = ERROR_SUCCESS; ///< InternetGetLastError() after the first failure
};

inline Upload upload(HINTERNET connection, const QByteArray& path, const QByteArray& content)
{
    Upload u;
    HINTERNET file = FtpOpenFileA(connection, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    u.opened = file != nullptr;
    if (!file)
        return u;
    u.allWritten = true;
    for (qsizetype offset = 0; offset < content.size(); offset += kBlock) {
        const DWORD size = DWORD(qMin<qsizetype>(kBlock, content.size() - offset));
        DWORD written = 0;
        if (!InternetWriteFile(file, content.constData() + offset, size, &written) || written != size) {
            u.allWritten = false;
            u.error = InternetGetLastError();
            break;
        }
    }
    u.closed = InternetCloseHandle(file);
    if (!u.closed && u.error == ERROR_SUCCESS)
        u.error = InternetGetLastError();
    return u;
}

/// Every entry of a listing, by name.
inline QMap<QByteArray, WIN32_FIND_DATAA>
listAll(HINTERNET connection, const QByteArray& pattern, bool* found = nullptr)
{
    QMap<QByteArray, WIN32_FIND_DATAA> entries;
    WIN32_FIND_DATAA data;
    HINTERNET find =
        FtpFindFirstFileA(connection, pattern, &data, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (found)
        *found = find != nullptr;
    if (!find)
        return entries;
    for (int i = 0; i < 1000000; ++i) {
        entries.insert(data.cFileName, data);
        if (!InternetFindNextFileA(find, &data))
            break;
    }
    InternetCloseHandle(find);
    return entries;
}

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

inline int countOf(const QStringList& commands, const QString& verb)
{
    int n = 0;
    for (const QString& c : commands) {
        if (c.section(' ', 0, 0).compare(verb, Qt::CaseInsensitive) == 0)
            ++n;
    }
    return n;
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
