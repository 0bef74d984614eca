#pragma once

// Moving data through the FTP transport in tests: a whole download or upload in 1 KiB blocks,
// reporting what each call returned, and a whole listing by name.

#include "session/wininet.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace larkspan::test
{

/// An SFTP session and its connection to 127.0.0.1:`port` as `user`, closed when it goes; `error`
/// is the last error after the connect.
struct SftpConnection
{
    HINTERNET open = nullptr;
    HINTERNET connection = nullptr;
    DWORD error = ERROR_SUCCESS;

    SftpConnection(quint16 port, const QByteArray& user, const QByteArray& password);
    ~SftpConnection();
    SftpConnection(const SftpConnection&) = delete;
    SftpConnection& operator=(const SftpConnection&) = delete;
};

/// What a download through the layer delivered.
struct Download
{
    bool opened = false;
    bool ok = false;             ///< every read returned true
    bool blocksExact = true;     ///< every read delivered 1024 bytes, fewer only at the end
    bool closed = false;         ///< InternetCloseHandle's result
    DWORD error = ERROR_SUCCESS; ///< InternetGetLastError() after the failed open or read
    QByteArray data;
};

/// Opens `path` for reading (from byte `offset` on: FtpOpenFileAtA) and reads it to the end (at
/// most `maxBytes`) in 1 KiB blocks.
Download download(HINTERNET connection, const QByteArray& path, qint64 maxBytes = 64 * 1024 * 1024, qint64 offset = 0);

/// What an upload through the layer reported.
struct Upload
{
    bool opened = false;
    bool allWritten = false;     ///< every InternetWriteFile returned true
    bool closed = false;         ///< InternetCloseHandle's result: the server confirmed the file
    DWORD error = ERROR_SUCCESS; ///< InternetGetLastError() after the first failure
};

/// Opens `path` for writing (after its first `offset` bytes: FtpOpenFileAtA) and writes `content`
/// in 1 KiB blocks, then closes it.
Upload upload(HINTERNET connection, const QByteArray& path, const QByteArray& content, qint64 offset = 0);

/// Every entry of a listing, by name.
QMap<QByteArray, WIN32_FIND_DATAA> listAll(HINTERNET connection, const QByteArray& pattern, bool* found = nullptr);

/// How many of `commands` (as a test server logs them) have the verb `verb`.
int countOf(const QStringList& commands, const QString& verb);

/// The first argument with which a transport test program acts as a second process that
/// connects with nothing but the stored trust (each test program reads the rest itself).
inline constexpr char kStoredTrustSwitch[] = "--connect-with-stored-trust";

/// Runs this test program again as that second process, with `arguments` after the switch, and
/// waits for it (at most a minute). True when it ended normally with status 0.
bool storedTrustProcessConnects(const QStringList& arguments);

/// Answers the transport's trust questions from a queue (Not when it is empty) and keeps them.
class TrustScript
{
public:
    TrustScript()
    {
        InternetSetTrustHook([this](const InternetPeerIdentity& identity) {
            asked.append(identity);
            return answers.isEmpty() ? InternetTrust::Not : answers.takeFirst();
        });
    }
    ~TrustScript()
    {
        InternetSetTrustHook(nullptr);
    }
    TrustScript(const TrustScript&) = delete;
    TrustScript& operator=(const TrustScript&) = delete;

    QList<InternetPeerIdentity> asked;
    QList<InternetTrust> answers;
};

} // namespace larkspan::test
