// One remote file through the transport (session/wininet.h), against pyftpdlib, vsftpd and SFTP
// (asyncssh and OpenSSH's sshd): opening at an offset both ways, its size and modification time,
// setting that time, and the server's hash of it; each where the server offers it, and nothing
// sent where it does not.

#include "session/truststore.h"
#include "session/wininet.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/inettools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>
#include <sys/time.h>

#include <functional>
#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

constexpr qint64 kMiB = 1024 * 1024;
// 2021-03-04 05:06:07 UTC: in the tests' time zone (CET) a local reading is an hour off.
constexpr qint64 kKnownTime = 1614834367;

// Two of these speak FTP and two speak SFTP; Site::ftp() draws that line, and Site::start() and
// Site::commands() each have a branch for every value. A new server needs all three, plus the list
// in addServerRows().
enum class Server
{
    Pyftpdlib,
    Vsftpd,
    Asyncssh,
    OpenSsh
};

const char* serverName(Server server)
{
    switch (server) {
    case Server::Pyftpdlib:
        return "pyftpdlib";
    case Server::Vsftpd:
        return "vsftpd";
    case Server::Asyncssh:
        return "SFTP asyncssh";
    case Server::OpenSsh:
        return "SFTP OpenSSH";
    }
    // Reached only for a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when an enumerator is left out.
    return "";
}

// Sets the access and modification times to the same whole second. The microseconds are zero, so a
// later comparison in seconds has no fraction to round.
bool setDiskTime(const QString& path, qint64 seconds)
{
    const timeval times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// Reads the time straight from the file system, so a test can check what the server did without
// trusting the transport's own answer. A failed stat gives -1.
qint64 diskTime(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mtime;
}

/// Lets the server's own user write to a file the test made (vsftpd's anonymous user is another).
bool makeWritable(const QString& path)
{
    // Read and write for owner, group and others. chmod is not narrowed by the process's umask,
    // which creating the file with these bits would be.
    return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

// A missing or unreadable file gives the same empty array as an empty file, so a test that needs a
// file to be absent asks QFileInfo::exists() instead.
QByteArray diskContent(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// One of the four servers, started, with a connection to it and a writable folder both on
/// disk and as the remote path that shows it.
class Site
{
public:
    // Nothing runs yet: until start() has succeeded, connection is null and disk and folder are
    // empty.
    explicit Site(Server kind) : m_kind(kind)
    {
    }
    // Runs on every way out of a test, also when a failed QVERIFY returns early. The handles go
    // first, the connection before the session it was opened from, while the server members still
    // exist. The trust hook and the settings are set without a handle and would outlast this
    // object, so they are put back for the next row.
    ~Site()
    {
        InternetCloseHandle(connection);
        InternetCloseHandle(m_open);
        InternetSetTrustHook(nullptr);
        InternetSetSettings(InternetSettings{});
    }
    // A copy would hold the same two handles, and both destructors would close them.
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // Starts the one server chosen by m_kind, fills in disk and folder, then connects. False means
    // that the server, the key or the connection failed, and the test must stop there. The options
    // reach pyftpdlib alone; the other servers ignore them.
    bool start(const PyFtpServer::Options& options = {})
    {
        quint16 port = 0;
        QByteArray user;
        QByteArray password;
        // SFTP is the default, so just the two FTP cases set the service themselves.
        DWORD service = INTERNET_SERVICE_SFTP;
        switch (m_kind) {
        case Server::Pyftpdlib:
            if (!m_py.start(options))
                return false;
            port = m_py.port();
            user = m_py.user();
            password = m_py.password();
            disk = m_py.root();
            folder = "/";
            service = INTERNET_SERVICE_FTP;
            break;
        case Server::Vsftpd:
            if (!m_vsftpd.start())
                return false;
            port = m_vsftpd.port();
            user = m_vsftpd.user();
            password = m_vsftpd.password();
            // The writable folder lies below the login's root here, hence the remote path
            // "/upload/" where pyftpdlib and asyncssh use "/".
            disk = m_vsftpd.uploadDir();
            folder = "/upload/";
            service = INTERNET_SERVICE_FTP;
            break;
        case Server::Asyncssh:
            if (!m_asyncssh.start())
                return false;
            port = m_asyncssh.port();
            user = m_asyncssh.user();
            password = m_asyncssh.password();
            disk = m_asyncssh.root();
            folder = "/";
            break;
        case Server::OpenSsh: {
            if (!m_served.isValid() || !m_keys.isValid())
                return false;
            // One key pair serves both sides: the server is started with the key returned here,
            // and the client is pointed at the folder that holds it. The password stays empty, so
            // the sign-in rests on this key.
            const QByteArray key = makeSshKey(m_keys.path(), QStringLiteral("id_ed25519"), QStringLiteral("ed25519"));
            if (key.isEmpty() || !m_sshd.start(key))
                return false;
            InternetSettings settings;
            // The settings must be in place before InternetConnectA below, which is where the
            // client signs in.
            settings.sshKeyFolder = QFile::encodeName(m_keys.path());
            InternetSetSettings(settings);
            port = m_sshd.port();
            user = SshdServer::userName();
            disk = m_served.path();
            // The remote path is the full local path: a served folder /tmp/abc is reached as
            // "/tmp/abc/". Tests therefore build remote names from folder and never assume "/".
            folder = QFile::encodeName(disk) + '/';
            break;
        }
        }
        // The host key of an SFTP server is trusted for this connection only.
        InternetSetTrustHook([](const InternetPeerIdentity&) { return InternetTrust::Once; });
        // Kept in a member, so the destructor can close the session even when the connect that
        // follows fails.
        m_open = InternetOpenA("file info", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        connection = InternetConnectA(m_open, "127.0.0.1", port, user, password, service, INTERNET_FLAG_PASSIVE, 0);
        return connection != nullptr;
    }

    // Guards the checks that name FTP commands such as APPE and STOR, which do not exist in SFTP.
    bool ftp() const
    {
        return m_kind == Server::Pyftpdlib || m_kind == Server::Vsftpd;
    }
    /// What reached the server so far: FTP command lines, or the asyncssh server's requests
    /// (OpenSSH's sshd keeps no such log: empty).
    QStringList commands() const
    {
        // The list grows from the server's start and includes the sign-in. A test that wants its
        // own commands notes the size first, then compares the size or takes mid(size). For
        // OpenSSH both sizes are 0, so those rows rest on the return value and the error code.
        switch (m_kind) {
        case Server::Pyftpdlib:
            return m_py.commands();
        case Server::Vsftpd:
            return m_vsftpd.commands();
        case Server::Asyncssh:
            return m_asyncssh.log();
        case Server::OpenSsh:
            break;
        }
        return {};
    }

    // Null until start() succeeds. Tests use it directly, but it belongs to the Site, which closes
    // it.
    HINTERNET connection = nullptr;
    QString disk;      ///< a writable folder on disk
    QByteArray folder; ///< the same folder as a remote path ending in "/"

private:
    Server m_kind;
    // All four servers are members of every Site, yet start() launches just the one that m_kind
    // names.
    PyFtpServer m_py;
    VsftpdServer m_vsftpd;
    SftpServer m_asyncssh;
    SshdServer m_sshd;
    // The two folders serve OpenSSH alone. They are separate so that the key files never appear in
    // the folder the tests read and write.
    QTemporaryDir m_served;
    QTemporaryDir m_keys;
    HINTERNET m_open = nullptr;
};

// Calls add once for each server, with the name to use in the row's tag. This way each data
// function runs its cases against all four servers.
void addServerRows(const std::function<void(Server, const char*)>& add)
{
    for (Server server : {Server::Pyftpdlib, Server::Vsftpd, Server::Asyncssh, Server::OpenSsh})
        add(server, serverName(server));
}

} // namespace

// QTest::addColumn and QFETCH carry values in a QVariant, which needs these declarations for types
// of our own. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(larkspan::test::PyFtpServer::Options)

class TestFileInfo : public QObject
{
    Q_OBJECT

private:
    // Holds the trust store for the whole run and is deleted with the test object.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // Runs once before the tests. Test mode moves Qt's standard paths away from the user's
        // real ones, and the trust store goes into m_dir, so a run neither reads nor changes the
        // user's list of known servers.
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        qunsetenv("SSH_AUTH_SOCK"); // the user's own agent never takes part
        setTrustStoreFile(m_dir.path() + QStringLiteral("/known-servers"));
    }
    void cleanupTestCase()
    {
        // Lets go of the path while m_dir still exists.
        setTrustStoreFile(QString());
    }

    void downloadFromOffset_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("offset");
        // The offsets sit on the edges: 1 skips a single byte, 4999 of 5000 leaves one byte, and
        // 5000 leaves none yet must still open and close normally. The large row starts at
        // 1048579, which is no multiple of a usual block size, and leaves 3145728 - 1048579 =
        // 2097149 bytes.
        addServerRows([](Server server, const char* name) {
            QTest::addRow("%s, from byte 1", name) << server << qint64(5000) << qint64(1);
            QTest::addRow("%s, the last byte", name) << server << qint64(5000) << qint64(4999);
            QTest::addRow("%s, at the end", name) << server << qint64(5000) << qint64(5000);
            QTest::addRow("%s, 3 MiB from 1 MiB + 3", name) << server << 3 * kMiB << kMiB + 3;
        });
    }
    void downloadFromOffset()
    {
        QFETCH(Server, server);
        QFETCH(qint64, size);
        QFETCH(qint64, offset);
        Site site(server);
        QVERIFY(site.start());
        // The seed 11 makes the content repeatable: fixtureBytes(size, 11) below yields the same
        // bytes again for the comparison.
        QVERIFY(writeFile(site.disk + "/tail.bin", size, 11));

        const Download d = download(site.connection, site.folder + "tail.bin", 64 * kMiB, offset);
        QVERIFY(d.opened);
        QVERIFY(d.ok && d.blocksExact && d.closed);
        // With offset 4999 this is 1, and with offset 5000 it is 0, so an empty download counts as
        // a success.
        QCOMPARE(d.data.size(), size - offset);
        QVERIFY(d.data == fixtureBytes(size, 11).mid(offset));
        // An offset past the end is refused before any data; the connection goes on.
        const Download beyond = download(site.connection, site.folder + "tail.bin", 64 * kMiB, size + 1);
        // For a size of 5000 this asks for offset 5001, one more than the largest accepted above.
        QVERIFY(!beyond.opened);
        QCOMPARE(beyond.error, ERROR_INTERNET_EXTENDED_ERROR);
        // A full download on the same connection shows that the refusal left no stray reply behind
        // to be taken for the answer to a later command.
        QVERIFY(download(site.connection, site.folder + "tail.bin").data == fixtureBytes(size, 11));
    }

    void uploadAtOffset_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("offset");
        // Here the offset is the number of bytes the server already has. With 5000 and 4999, all
        // but the last byte is there and one byte is sent.
        addServerRows([](Server server, const char* name) {
            QTest::addRow("%s, after 1 byte", name) << server << qint64(5000) << qint64(1);
            QTest::addRow("%s, the last byte", name) << server << qint64(5000) << qint64(4999);
            QTest::addRow("%s, 3 MiB after 1 MiB + 3", name) << server << 3 * kMiB << kMiB + 3;
        });
    }
    void uploadAtOffset()
    {
        QFETCH(Server, server);
        QFETCH(qint64, size);
        QFETCH(qint64, offset);
        Site site(server);
        QVERIFY(site.start());
        const QByteArray whole = fixtureBytes(size, 12);
        // Only the first offset bytes go to disk; the upload supplies the rest from the same
        // buffer, so the two parts must join to give exactly whole.
        QVERIFY(writeFile(site.disk + "/part.bin", whole.left(offset)));
        QVERIFY(makeWritable(site.disk + "/part.bin"));

        const Upload u = upload(site.connection, site.folder + "part.bin", whole.mid(offset), offset);
        QVERIFY(u.opened && u.allWritten && u.closed);
        // Comparing the whole file catches a start that was overwritten as well as a gap or an
        // overlap where the parts meet.
        QVERIFY(diskContent(site.disk + "/part.bin") == whole);
        // Over FTP the rest must arrive as one append. The SFTP rows are judged by the file's
        // content alone.
        if (site.ftp())
            QCOMPARE(countOf(site.commands(), "APPE"), 1);
    }

    void uploadAtOffsetRefused_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<qint64>("remoteSize");
        // The upload claims 100 bytes are already there, so 200 and 50 miss on either side. The -1
        // stands for no remote file at all.
        addServerRows([](Server server, const char* name) {
            QTest::addRow("%s, remote file longer", name) << server << qint64(200);
            QTest::addRow("%s, remote file shorter", name) << server << qint64(50);
            QTest::addRow("%s, no remote file", name) << server << qint64(-1);
        });
    }
    void uploadAtOffsetRefused()
    {
        // Appending after 100 bytes keeps the remote file's start only when it has exactly 100.
        QFETCH(Server, server);
        QFETCH(qint64, remoteSize);
        Site site(server);
        QVERIFY(site.start());
        const QString disk = site.disk + "/part.bin";
        if (remoteSize >= 0) {
            QVERIFY(writeFile(disk, remoteSize, 13));
            QVERIFY(makeWritable(disk));
        }

        // Seed 14 differs from the 13 on disk, so any byte written by mistake would show in the
        // content check below.
        const Upload u = upload(site.connection, site.folder + "part.bin", fixtureBytes(100, 14), 100);
        QVERIFY(!u.opened);
        // The two failures stay distinct: a missing file is the server's refusal, while a file of
        // the wrong length is reported as a bad argument, because the caller's offset does not fit
        // it.
        QCOMPARE(u.error, remoteSize < 0 ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_INVALID_PARAMETER);
        if (remoteSize >= 0)
            QVERIFY(diskContent(disk) == fixtureBytes(remoteSize, 13));
        else
            QVERIFY(!QFileInfo::exists(disk));
        // The refusal has to come before any transfer command, since STOR would already have
        // replaced the remote file.
        if (site.ftp()) {
            QCOMPARE(countOf(site.commands(), "APPE"), 0);
            QCOMPARE(countOf(site.commands(), "STOR"), 0);
        }
    }

    void fileInfo_data()
    {
        QTest::addColumn<Server>("server");
        addServerRows([](Server server, const char* name) { QTest::addRow("%s", name) << server; });
    }
    void fileInfo()
    {
        QFETCH(Server, server);
        Site site(server);
        QVERIFY(site.start());
        // The space in the name shows that the whole path reaches the server, not just its first
        // word.
        QVERIFY(writeFile(site.disk + "/dated file.txt", 4321, 15));
        QVERIFY(setDiskTime(site.disk + "/dated file.txt", kKnownTime));
        QVERIFY(writeFile(site.disk + "/empty", QByteArray()));
        QVERIFY(QDir(site.disk).mkpath("folder"));

        std::int64_t size = 0;
        std::int64_t modified = 0;
        QVERIFY(FtpGetFileInfoA(site.connection, site.folder + "dated file.txt", &size, &modified));
        QCOMPARE(size, std::int64_t(4321));
        QCOMPARE(modified, std::int64_t(kKnownTime));
        // Size still holds 4321 from the call before, so reading 0 proves that an empty file's
        // size was really written. Either result pointer may be null.
        QVERIFY(FtpGetFileInfoA(site.connection, site.folder + "empty", &size, nullptr));
        QCOMPARE(size, std::int64_t(0));
        // With both pointers null the call still succeeds, and so tells only whether the file is
        // there.
        QVERIFY(FtpGetFileInfoA(site.connection, site.folder + "empty", nullptr, nullptr));

        for (const QByteArray& name : {QByteArray("missing.txt"), QByteArray("folder")}) {
            // 77 is a marker that no file here has as its size. If it is still there afterwards,
            // the failed call left the caller's size alone.
            size = modified = 77;
            QVERIFY2(!FtpGetFileInfoA(site.connection, site.folder + name, &size, &modified), name.constData());
            QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
            QCOMPARE(size, std::int64_t(77));
        }
        // The connection goes on.
        QVERIFY(FtpGetFileInfoA(site.connection, site.folder + "dated file.txt", &size, &modified));
        QCOMPARE(size, std::int64_t(4321));
    }

    void setFileTime_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("supported");
        // vsftpd has no MFMT: its MDTM takes the time before the path.
        addServerRows([](Server server, const char* name) { QTest::addRow("%s", name) << server << true; });
    }
    void setFileTime()
    {
        QFETCH(Server, server);
        QFETCH(bool, supported);
        Site site(server);
        QVERIFY(site.start());
        const QString disk = site.disk + "/stamp me.txt";
        if (server == Server::Vsftpd) {
            // Made by the server's own user, which may set a time only on its own files.
            QVERIFY(upload(site.connection, site.folder + "stamp me.txt", fixtureBytes(100, 16)).closed);
        } else {
            QVERIFY(writeFile(disk, 100, 16));
        }
        const qint64 before = diskTime(disk);
        const int sent = int(site.commands().size());

        const bool result = FtpSetFileTimeA(site.connection, site.folder + "stamp me.txt", kKnownTime);
        if (!supported) {
            QVERIFY(!result);
            QCOMPARE(InternetGetLastError(), ERROR_NOT_SUPPORTED);
            QCOMPARE(site.commands().size(), sent); // nothing was sent
            QCOMPARE(diskTime(disk), before);
            return;
        }
        QVERIFY(result);
        QCOMPARE(diskTime(disk), kKnownTime);
        if (server == Server::Vsftpd) {
            const QStringList commands = site.commands();
            QVERIFY(commands.size() > sent);
            QCOMPARE(commands.at(sent),
                     QStringLiteral("MDTM %1 %2stamp me.txt")
                         .arg(QDateTime::fromSecsSinceEpoch(kKnownTime, QTimeZone::utc())
                                  .toString(QStringLiteral("yyyyMMddHHmmss")),
                              QString::fromUtf8(site.folder)));
        }
        std::int64_t modified = 0;
        QVERIFY(FtpGetFileInfoA(site.connection, site.folder + "stamp me.txt", nullptr, &modified));
        QCOMPARE(modified, std::int64_t(kKnownTime));
        QVERIFY(diskContent(disk) == fixtureBytes(100, 16));
        // A missing file is the server's refusal.
        QVERIFY(!FtpSetFileTimeA(site.connection, site.folder + "missing.txt", kKnownTime));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    }

    void fileHash_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<PyFtpServer::Options>("options");
        QTest::addColumn<QString>("command"); // the hash command sent; empty: none
        QTest::addColumn<bool>("optsSent");   // "OPTS HASH SHA-256" went first
        QTest::addColumn<bool>("matches");
        PyFtpServer::Options plain;
        PyFtpServer::Options otherSelected;
        // The server has SHA-1 selected, so the client must choose SHA-256 with OPTS before its
        // HASH request.
        otherSelected.hashSelected = "SHA-1";
        PyFtpServer::Options xOnly;
        // Without HASH the client has to fall back on XSHA256.
        xOnly.hash = false;
        PyFtpServer::Options wrong;
        wrong.wrongHash = true;
        // Copied from xOnly, so HASH stays off and the wrong digest arrives through XSHA256.
        PyFtpServer::Options wrongX = xOnly;
        wrongX.wrongHash = true;
        QTest::newRow("pyftpdlib, HASH") << Server::Pyftpdlib << plain << QStringLiteral("HASH") << false << true;
        QTest::newRow("pyftpdlib, HASH after OPTS HASH")
            << Server::Pyftpdlib << otherSelected << QStringLiteral("HASH") << true << true;
        QTest::newRow("pyftpdlib, XSHA256") << Server::Pyftpdlib << xOnly << QStringLiteral("XSHA256") << false << true;
        QTest::newRow("pyftpdlib, wrong HASH")
            << Server::Pyftpdlib << wrong << QStringLiteral("HASH") << false << false;
        QTest::newRow("pyftpdlib, wrong XSHA256")
            << Server::Pyftpdlib << wrongX << QStringLiteral("XSHA256") << false << false;
        // The last three rows expect ERROR_NOT_SUPPORTED with nothing sent. Their options play no
        // part, because start() hands them to pyftpdlib alone.
        QTest::newRow("vsftpd") << Server::Vsftpd << plain << QStringLiteral("") << false << false;
        QTest::newRow("SFTP asyncssh") << Server::Asyncssh << plain << QStringLiteral("") << false << false;
        QTest::newRow("SFTP OpenSSH") << Server::OpenSsh << plain << QStringLiteral("") << false << false;
    }
    void fileHash()
    {
        QFETCH(Server, server);
        QFETCH(PyFtpServer::Options, options);
        QFETCH(QString, command);
        QFETCH(bool, optsSent);
        QFETCH(bool, matches);
        Site site(server);
        QVERIFY(site.start(options));
        // 1048593 bytes: 17 more than a whole MiB, so the last block is a partial one.
        const QByteArray content = fixtureBytes(kMiB + 17, 17);
        QVERIFY(writeFile(site.disk + "/hashed file.bin", content));
        const QByteArray local = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
        const int sent = int(site.commands().size());

        // Markers that no digest can equal; the unsupported rows check that the digest still holds
        // its own.
        QByteArray algorithm = "untouched";
        QByteArray digest = "untouched";
        const bool result = FtpGetFileHashA(site.connection, site.folder + "hashed file.bin", algorithm, digest);
        if (command.isEmpty()) {
            QVERIFY(!result);
            QCOMPARE(InternetGetLastError(), ERROR_NOT_SUPPORTED);
            QCOMPARE(site.commands().size(), sent);
            QCOMPARE(digest, QByteArray("untouched"));
            return;
        }
        QVERIFY(result);
        QCOMPARE(algorithm, QByteArray("SHA-256"));
        // SHA-256 gives 32 bytes, which is 64 hex digits. They must be lower case, as toHex()
        // writes them, so that a plain text comparison with the local digest works.
        QCOMPARE(digest.size(), 64);
        QCOMPARE(digest, digest.toLower());
        // In the wrong-hash rows the call itself still succeeds and hands over what the server
        // said; comparing it with the local digest is the caller's task.
        QCOMPARE(digest == local, matches);
        const QStringList commands = site.commands().mid(sent);
        QCOMPARE(countOf(commands, command), 1);
        // contains() matches a complete entry, so the OPTS line must have been sent exactly in
        // this form, or not at all where optsSent is false.
        QCOMPARE(commands.contains(QStringLiteral("OPTS HASH SHA-256")), optsSent);

        // A missing file and a folder are refused by the server.
        QVERIFY(QDir(site.disk).mkpath("folder"));
        for (const QByteArray& name : {QByteArray("missing.bin"), QByteArray("folder")}) {
            QVERIFY2(!FtpGetFileHashA(site.connection, site.folder + name, algorithm, digest), name.constData());
            QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        }
    }

    void pathsThatWouldChangeACommand_data()
    {
        QTest::addColumn<QByteArray>("path");
        // In FTP a line end closes the command, so this path, sent as it stands, would make the
        // server read DELE /keep.txt as a second command.
        QTest::newRow("CR LF and a second command") << QByteArray("/a.txt\r\nDELE /keep.txt");
        QTest::newRow("LF") << QByteArray("/a.txt\nDELE /keep.txt");
        // The length 8 is needed: without it QByteArray would stop at the NUL and hold the valid
        // path "/a.txt".
        QTest::newRow("NUL") << QByteArray("/a.txt\0x", 8);
        QTest::newRow("relative") << QByteArray("a.txt");
    }
    void pathsThatWouldChangeACommand()
    {
        QFETCH(QByteArray, path);
        Site site(Server::Pyftpdlib);
        QVERIFY(site.start());
        // The file that the DELE in the first two rows names; it must still exist at the end.
        QVERIFY(writeFile(site.disk + "/keep.txt", QByteArray("keep")));
        const int sent = int(site.commands().size());

        std::int64_t size = 0;
        QVERIFY(!FtpGetFileInfoA(site.connection, path, &size, nullptr));
        QCOMPARE(InternetGetLastError(), ERROR_INVALID_PARAMETER);
        QVERIFY(!FtpSetFileTimeA(site.connection, path, kKnownTime));
        QCOMPARE(InternetGetLastError(), ERROR_INVALID_PARAMETER);
        QByteArray algorithm;
        QByteArray digest;
        QVERIFY(!FtpGetFileHashA(site.connection, path, algorithm, digest));
        QCOMPARE(InternetGetLastError(), ERROR_INVALID_PARAMETER);
        // Both directions are tried, because opening for reading and opening for writing lead to
        // different commands.
        for (DWORD access : {GENERIC_READ, GENERIC_WRITE}) {
            QVERIFY(!FtpOpenFileAtA(site.connection, path, access, FTP_TRANSFER_TYPE_BINARY, 4));
            QCOMPARE(InternetGetLastError(), ERROR_INVALID_PARAMETER);
        }
        // Here the path is good and only the negative offset is wrong.
        QVERIFY(!FtpOpenFileAtA(site.connection, "/keep.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, -1));
        QCOMPARE(InternetGetLastError(), ERROR_INVALID_PARAMETER);
        // One count covers all the calls above: each was turned down before anything went to the
        // server.
        QCOMPARE(site.commands().size(), sent);
        QVERIFY(QFileInfo::exists(site.disk + "/keep.txt"));
    }
};

// None of these tests needs a window, so the program runs on QCoreApplication and works without a
// display.
QTEST_GUILESS_MAIN(TestFileInfo)
#include "test_fileinfo.moc"
