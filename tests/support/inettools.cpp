/*
 * Moves whole files and listings through the transport's FTP calls and records what they returned,
 * so that a test can judge the outcome itself. The transfers use a connection the caller opened,
 * such as the one SftpConnection holds, and close only the file handle they opened. Failures come
 * back in the result's flags and error.
 */
#include "support/inettools.h"

#include <QCoreApplication>
#include <QProcess>

namespace larkspan::test
{

namespace
{

constexpr DWORD kBlock = 1024;

} // namespace

Download download(HINTERNET connection, const QByteArray& path, qint64 maxBytes, qint64 offset)
{
    Download d;
    HINTERNET file = offset == 0 ? FtpOpenFileA(connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0)
                                 : FtpOpenFileAtA(connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, offset);
    d.opened = file != nullptr;
    if (!file) {
        d.error = InternetGetLastError();
        return d;
    }
    char buffer[kBlock];
    bool ended = false;
    d.ok = true;
    // The bound stops a transport that never reports the end: with maxBytes 2048 there are at most
    // 5 reads, and ok turns false if none of them ended the file.
    for (qint64 reads = 0; reads <= maxBytes / kBlock + 2; ++reads) {
        // Starts above any valid count, so a failed read that leaves it untouched clears
        // blocksExact.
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
        // 2500 bytes arrive as 1024, 1024 and 452; 2048 bytes have no short block and end by the
        // zero count above.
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

Upload upload(HINTERNET connection, const QByteArray& path, const QByteArray& content, qint64 offset)
{
    Upload u;
    HINTERNET file = offset == 0 ? FtpOpenFileA(connection, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0)
                                 : FtpOpenFileAtA(connection, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, offset);
    u.opened = file != nullptr;
    if (!file) {
        u.error = InternetGetLastError();
        return u;
    }
    u.allWritten = true;
    // This offset counts within content and hides the parameter, which only chose where the file
    // was opened. Empty content writes nothing and leaves allWritten true.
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
    // An error from a failed write is kept rather than replaced by the close's.
    if (!u.closed && u.error == ERROR_SUCCESS)
        u.error = InternetGetLastError();
    return u;
}

QMap<QByteArray, WIN32_FIND_DATAA> listAll(HINTERNET connection, const QByteArray& pattern, bool* found)
{
    QMap<QByteArray, WIN32_FIND_DATAA> entries;
    WIN32_FIND_DATAA data;
    HINTERNET find =
        FtpFindFirstFileA(connection, pattern, &data, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (found)
        *found = find != nullptr;
    if (!find)
        return entries;
    // The first entry is already in data, so each pass stores before it asks for the next. A name
    // listed twice keeps its later record.
    for (int i = 0; i < 1000000; ++i) {
        entries.insert(data.cFileName, data);
        if (!InternetFindNextFileA(find, &data))
            break;
    }
    InternetCloseHandle(find);
    return entries;
}

int countOf(const QStringList& commands, const QString& verb)
{
    int n = 0;
    for (const QString& c : commands) {
        // The whole first word must match: "retr a.txt" counts for RETR, "RETRX a.txt" does not.
        if (c.section(' ', 0, 0).compare(verb, Qt::CaseInsensitive) == 0)
            ++n;
    }
    return n;
}

bool storedTrustProcessConnects(const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QString::fromLatin1(kStoredTrustSwitch)} + arguments);
    // The exit code means nothing after a crash, so the exit status is checked first.
    return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

SftpConnection::SftpConnection(quint16 port, const QByteArray& user, const QByteArray& password)
{
    open = InternetOpenA("sftp", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
    connection = InternetConnectA(open, "127.0.0.1", port, user, password, INTERNET_SERVICE_SFTP, 0, 0);
    error = InternetGetLastError();
}

SftpConnection::~SftpConnection()
{
    // The connection was made from the session handle, so it is closed first.
    InternetCloseHandle(connection);
    InternetCloseHandle(open);
}

} // namespace larkspan::test
