// Transfers through the FTP transport (session/wininet.h) against real servers on 127.0.0.1:
// downloads and uploads in blocks, and every way a transfer can fail (dropped and refused data
// connections, aborts, idle timeouts, stalls, TLS), the wait hook and a second transfer.

#include "session/wininet.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/wininettools.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace larkspan::test;

// Drives the FTP client calls against a server that the test starts itself, then checks the data,
// the error code and usually whether the same session still works. The functions ending in _data
// supply rows to the test of the same name, which picks the server kind, data connection mode or
// failure from them. A test sets its server options first, then the files on disk, then connects,
// since those options have to be in force when the client arrives. Client settings and the wait
// hook belong to the whole process, not to a session, so they are reset around every row.
class TestWininetTransfers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, not just once per test function, so a short stall
    // timeout or a CA file set for one row can't reach the next.
    void init()
    {
        InternetSetSettings(InternetSettings{});
        InternetSetWaitHook(nullptr);
    }
    // Also runs when a failed check has returned early from a test. That matters for the hook
    // test, whose lambda refers to local variables that are gone by then.
    void cleanup()
    {
        InternetSetSettings(InternetSettings{});
        InternetSetWaitHook(nullptr);
    }

    // Two server kinds, two modes and five sizes give 20 rows. The sizes cover an empty file,
    // exact multiples of 1024, one that is not (2500 = 2 * 1024 + 452) and one that needs many
    // reads.
    void transfers_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<qint64>("size");
        for (Kind kind : {Kind::Mlsd, Kind::Vsftpd}) {
            for (bool passive : {true, false}) {
                // The casts give every element the same type, which the braced list needs for its
                // type to be deduced. It also matches the %lld in the row name.
                for (qint64 size : {qint64(0), qint64(1024), qint64(2048), qint64(2500), 3 * kMiB})
                    QTest::addRow("%s, %s, %lld bytes", kindName(kind), passive ? "passive" : "active", size)
                        << kind << passive << size;
            }
        }
    }
    void transfers()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, passive);
        QFETCH(qint64, size);

        AnyServer server;
        QVERIFY(server.start(kind));
        // The last argument selects the content: 7 here and in the expected download, 8 for the
        // upload, so the two files can't be mistaken for each other unless they are empty.
        QVERIFY(writeFile(server.root() + "/source.bin", size, 7));
        Session s;
        QVERIFY(s.connect(server, passive));

        const Download d = download(s.connection, "/source.bin");
        QVERIFY(d.opened);
        QVERIFY(d.ok);
        QVERIFY(d.blocksExact);
        QVERIFY(d.closed);
        // Compared before the content because QCOMPARE prints both sizes, while the content check
        // below can only report that it was false.
        QCOMPARE(d.data.size(), size);
        QVERIFY(d.data == fixtureBytes(size, 7));

        const QByteArray content = fixtureBytes(size, 8);
        // writableRemote() and writableDir() give the same folder as the server's path and as a
        // path on disk, so the upload is checked on disk without relying on the download code.
        const Upload u = upload(s.connection, server.writableRemote() + "uploaded.bin", content);
        QVERIFY(u.opened);
        QVERIFY(u.allWritten);
        QVERIFY(u.closed);
        QVERIFY(fileHasFixtureContent(server.writableDir() + "/uploaded.bin", size, 8));

        // Both went over the one control connection.
        QCOMPARE(countOf(server.commands(), "USER"), 1);
    }

    // Both directions are tried in both modes, because the data connection is opened by the client
    // in passive mode and by the server in active mode.
    void droppedDataConnection_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("reading");
        QTest::addRow("download, passive") << true << true;
        QTest::addRow("download, active") << false << true;
        QTest::addRow("upload, passive") << true << false;
        QTest::addRow("upload, active") << false << false;
    }
    void droppedDataConnection()
    {
        QFETCH(bool, passive);
        QFETCH(bool, reading);

        PyFtpServer ftp;
        PyFtpServer::Options options;
        // 102400 bytes is far below both the 3 MiB download and the 32 MiB upload, so the cut
        // falls in the middle of either transfer.
        options.dropAfterBytes = 100 * 1024;
        QVERIFY(ftp.start(options));
        const qint64 size = 3 * kMiB;
        QVERIFY(writeFile(ftp.root() + "/source.bin", size, 3));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), passive ? INTERNET_FLAG_PASSIVE : 0));

        if (reading) {
            const Download d = download(s.connection, "/source.bin");
            QVERIFY(d.opened);
            QVERIFY(!d.ok); // reported as a failure, not as the end of the file
            QVERIFY(d.blocksExact);
            // How much arrives before the cut is not fixed, so the test asks only for less than
            // the whole file, and that what did arrive is a correct beginning of it.
            QVERIFY(d.data.size() < size);
            QVERIFY(d.data == fixtureBytes(d.data.size(), 3));
            QCOMPARE(d.error, ERROR_INTERNET_CONNECTION_ABORTED);
        } else {
            // More than the loopback socket buffers can hold, so that a write has to fail.
            const Upload u = upload(s.connection, "/uploaded.bin", fixtureBytes(32 * kMiB, 4));
            QVERIFY(u.opened);
            QVERIFY(!u.allWritten);
            // Closing has to fail too, so a caller that looks only at the result of the close
            // still learns that the upload is incomplete.
            QVERIFY(!u.closed);
            QCOMPARE(u.error, ERROR_INTERNET_CONNECTION_ABORTED);
        }
        // The session goes on.
        QByteArray dir;
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        // A second command in a row guards against replies being out of step: a reply left over
        // from the broken transfer would be read as the answer to a later command.
        QVERIFY(FtpCreateDirectoryA(s.connection, "/after"));
    }

    // Covers refusals forced through the refuse option, such as "RETR:*", and natural ones, where
    // the path is missing or is a folder and the list stays empty.
    void refusedBeforeData_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("reading");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("refuse");
        for (bool passive : {true, false}) {
            const char* mode = passive ? "passive" : "active";
            QTest::addRow("RETR refused, %s", mode)
                << passive << true << QByteArray("/source.bin") << QStringList{"RETR:*"};
            QTest::addRow("RETR of a missing file, %s", mode)
                << passive << true << QByteArray("/missing.bin") << QStringList{};
            QTest::addRow("RETR of a folder, %s", mode) << passive << true << QByteArray("/dir") << QStringList{};
            QTest::addRow("STOR refused, %s", mode)
                << passive << false << QByteArray("/new.bin") << QStringList{"STOR:*"};
            QTest::addRow("STOR into a missing folder, %s", mode)
                << passive << false << QByteArray("/missing/new.bin") << QStringList{};
        }
    }
    // The server says no to RETR or STOR itself, when preparations for a data connection have
    // already begun. The open call must clean those up and return null, so the caller never gets a
    // handle to close.
    void refusedBeforeData()
    {
        QFETCH(bool, passive);
        QFETCH(bool, reading);
        QFETCH(QByteArray, path);
        QFETCH(QStringList, refuse);

        PyFtpServer ftp;
        PyFtpServer::Options options;
        options.refuse = refuse;
        QVERIFY(ftp.start(options));
        QVERIFY(writeFile(ftp.root() + "/source.bin", 5000));
        QVERIFY(QDir(ftp.root()).mkpath("dir"));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), passive ? INTERNET_FLAG_PASSIVE : 0));

        HINTERNET file = FtpOpenFileA(s.connection, path, reading ? GENERIC_READ : GENERIC_WRITE, 2, 0);
        QVERIFY(!file);
        // This code means that the server answered with an error, as opposed to the connection
        // codes expected when a transfer breaks off.
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        // A refused upload must not leave an empty file behind.
        if (!reading)
            QVERIFY(!QFile::exists(ftp.root() + path));
        // Nothing is left half-open: the session goes on.
        QVERIFY(listAll(s.connection, "/*.*").contains("source.bin"));
        // In the row that refuses RETR for every path, this download would be refused as well, so
        // there the listing alone shows that data connections still work.
        if (!refuse.contains("RETR:*")) {
            const Download d = download(s.connection, "/source.bin");
            QVERIFY(d.ok && d.closed);
            QVERIFY(d.data == fixtureBytes(5000));
        }
    }

    void abortedDownload_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("passive");
        for (Kind kind : {Kind::Mlsd, Kind::Vsftpd}) {
            QTest::addRow("%s, passive", kindName(kind)) << kind << true;
            QTest::addRow("%s, active", kindName(kind)) << kind << false;
        }
    }
    // Closes a download after three blocks, while most of the file is still to come. The close
    // must end the data connection and deal with the server's closing reply, or the next command
    // would read that reply as its own.
    void abortedDownload()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, passive);

        AnyServer server;
        QVERIFY(server.start(kind));
        const qint64 size = 3 * kMiB;
        QVERIFY(writeFile(server.root() + "/big.bin", size, 5));
        Session s;
        QVERIFY(s.connect(server, passive));

        HINTERNET file = FtpOpenFileA(s.connection, "/big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        QVERIFY(file);
        char buffer[kBlock];
        for (int i = 0; i < 3; ++i) {
            DWORD n = 0;
            QVERIFY(InternetReadFile(file, buffer, kBlock, &n));
            // The end of the file is far off, so each read must fill the whole block even if the
            // network delivers smaller pieces.
            QCOMPARE(n, kBlock);
        }
        // The result is not checked, since the file was left unfinished on purpose. What counts is
        // the state of the session afterwards.
        InternetCloseHandle(file);

        // The session carries on: a command, a listing and a whole download.
        QByteArray dir;
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        // Comparing the text, not just the success, would expose a reply that belongs to another
        // command.
        QCOMPARE(dir, QByteArray("/"));
        QVERIFY(listAll(s.connection, "/*.*").contains("big.bin"));
        const Download d = download(s.connection, "/big.bin");
        QVERIFY(d.ok && d.blocksExact && d.closed);
        // The whole file has to arrive from its first byte, with nothing carried over from the
        // abandoned transfer.
        QVERIFY(d.data == fixtureBytes(size, 5));
    }

    // The op strings select a branch in the test below. A string without a branch would send
    // nothing after the wait, so the login count would stay at 1 and the row would fail. Active
    // mode is repeated just for listings, downloads and uploads, which need a data connection.
    void idleTimeoutRecovers_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("passive");
        QTest::addRow("PWD") << "pwd" << true;
        QTest::addRow("MKD") << "mkd" << true;
        QTest::addRow("rename") << "rename" << true;
        QTest::addRow("listing, passive") << "list" << true;
        QTest::addRow("listing, active") << "list" << false;
        QTest::addRow("download, passive") << "read" << true;
        QTest::addRow("download, active") << "read" << false;
        QTest::addRow("upload, passive") << "write" << true;
        QTest::addRow("upload, active") << "write" << false;
        QTest::addRow("download at an offset") << "read at" << true;
        QTest::addRow("upload at an offset") << "write at" << true;
        QTest::addRow("size and time") << "info" << true;
        QTest::addRow("setting the time") << "set time" << true;
        QTest::addRow("hash") << "hash" << true;
    }
    // The first call after the idle close finds a dead control connection. It must connect, log in
    // and repeat its work without the caller noticing, so every branch makes its call once and
    // expects success.
    void idleTimeoutRecovers()
    {
        QFETCH(QString, op);
        QFETCH(bool, passive);

        PyFtpServer ftp;
        PyFtpServer::Options options;
        // The wait below lasts 2.5 seconds, which leaves 1.5 seconds of slack for the server to
        // notice and close.
        options.idleTimeoutSeconds = 1;
        QVERIFY(ftp.start(options));
        QVERIFY(writeFile(ftp.root() + "/file.bin", 5000, 9));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), passive ? INTERNET_FLAG_PASSIVE : 0));

        // Let the server close the idle control connection (it sends 421 first).
        QTest::qWait(2500);

        if (op == "pwd") {
            QByteArray dir;
            QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
            QCOMPARE(dir, QByteArray("/"));
        } else if (op == "mkd") {
            QVERIFY(FtpCreateDirectoryA(s.connection, "/made"));
            QVERIFY(QFileInfo(ftp.root() + "/made").isDir());
        } else if (op == "rename") {
            QVERIFY(FtpRenameFileA(s.connection, "/file.bin", "/renamed.bin"));
            QVERIFY(QFile::exists(ftp.root() + "/renamed.bin"));
        } else if (op == "list") {
            // The whole list of names is compared, so a listing repeated after the reconnect can't
            // add or lose entries unnoticed.
            QCOMPARE(listAll(s.connection, "/*.*").keys(), QList<QByteArray>{"file.bin"});
        } else if (op == "read") {
            const Download d = download(s.connection, "/file.bin");
            QVERIFY(d.ok && d.closed);
            QVERIFY(d.data == fixtureBytes(5000, 9));
        } else if (op == "write") {
            const Upload u = upload(s.connection, "/up.bin", fixtureBytes(5000, 10));
            QVERIFY(u.opened && u.allWritten && u.closed);
            QVERIFY(fileHasFixtureContent(ftp.root() + "/up.bin", 5000, 10));
        } else if (op == "read at") {
            // Starting at 4000 in a 5000-byte file leaves 1000 bytes. A new connection knows
            // nothing of an earlier offset, so if it weren't sent again, all 5000 would come back.
            const Download d = download(s.connection, "/file.bin", kMiB, 4000);
            QVERIFY(d.ok && d.closed);
            QVERIFY(d.data == fixtureBytes(5000, 9).mid(4000));
        } else if (op == "write at") {
            // The offset equals the file's size, so the four bytes land right behind the old
            // content and make 5004. With the offset lost in the reconnect, the original 5000
            // bytes would not survive intact.
            const Upload u = upload(s.connection, "/file.bin", "tail", 5000);
            QVERIFY(u.opened && u.allWritten && u.closed);
            QFile file(ftp.root() + "/file.bin");
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == fixtureBytes(5000, 9) + "tail");
        } else if (op == "info") {
            std::int64_t size = 0;
            QVERIFY(FtpGetFileInfoA(s.connection, "/file.bin", &size, nullptr));
            QCOMPARE(size, std::int64_t(5000));
        } else if (op == "set time") {
            QVERIFY(FtpSetFileTimeA(s.connection, "/file.bin", 1000000000));
            // Both sides are seconds since the epoch, so the local time zone has no influence. A
            // server time taken as local time would show up as a shift.
            QCOMPARE(QFileInfo(ftp.root() + "/file.bin").lastModified().toSecsSinceEpoch(), 1000000000);
        } else if (op == "hash") {
            QByteArray algorithm;
            QByteArray digest;
            QVERIFY(FtpGetFileHashA(s.connection, "/file.bin", algorithm, digest));
            // toHex() yields lower-case digits, so the digest must come back as lower-case
            // hexadecimal text of the SHA-256 hash.
            QCOMPARE(digest, QCryptographicHash::hash(fixtureBytes(5000, 9), QCryptographicHash::Sha256).toHex());
        }
        // It logged in again with the same login.
        const QStringList commands = ftp.commands();
        // One login from connecting and one after the idle close. The first count accepts any user
        // name, while the second matches the full command and so proves that the name was the
        // same.
        QCOMPARE(countOf(commands, "USER"), 2);
        QCOMPARE(commands.count("USER " + QString::fromUtf8(ftp.user())), 2);
    }

    void explicitTls_data()
    {
        QTest::addColumn<QString>("ca"); // "server", "other server", "system"
        QTest::addColumn<bool>("trusted");
        QTest::addRow("certificate verified") << "server" << true;
        QTest::addRow("another server's certificate") << "other server" << false;
        QTest::addRow("system authorities only") << "system" << false;
    }
    // The certificate is checked while connecting, before any login command, so a wrong authority
    // must make the connection itself fail.
    void explicitTls()
    {
        QFETCH(QString, ca);
        QFETCH(bool, trusted);

        PyFtpServer ftp;
        PyFtpServer::Options options;
        options.tls = true;
        QVERIFY(ftp.start(options));
        PyFtpServer other;
        InternetSettings settings;
        if (ca == "server") {
            settings.caFile = QFile::encodeName(ftp.certFile());
        } else if (ca == "other server") {
            // The second server is started just to obtain a certificate that is valid in form but
            // doesn't vouch for the server being contacted.
            QVERIFY(other.start(options));
            settings.caFile = QFile::encodeName(other.certFile());
        }
        // Must come before connecting, because the handshake takes place there. In the "system"
        // row caFile keeps its default.
        InternetSetSettings(settings);
        QVERIFY(writeFile(ftp.root() + "/secret.bin", 3 * kMiB, 11));

        Session s;
        const bool connected =
            s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE | INTERNET_FLAG_SECURE);
        QCOMPARE(connected, trusted);
        const QStringList commands = ftp.commands();
        // Expected in the failing rows too: it shows that the client got as far as asking for TLS,
        // so the failure isn't that of a server it never reached.
        QVERIFY(commands.contains("AUTH TLS"));
        if (!trusted) {
            QCOMPARE(InternetGetLastError(), ERROR_INTERNET_INVALID_CA);
            // The password never went to an untrusted server.
            QCOMPARE(countOf(commands, "USER"), 0);
            QCOMPARE(countOf(commands, "PASS"), 0);
            return;
        }
        // AUTH TLS protects the control connection alone. PROT P asks for encrypted data
        // connections as well, which the listing and both transfers below then use.
        QVERIFY(commands.contains("PROT P"));
        QCOMPARE(listAll(s.connection, "/*.*").keys(), QList<QByteArray>{"secret.bin"});
        const Download d = download(s.connection, "/secret.bin");
        QVERIFY(d.ok && d.blocksExact && d.closed);
        QVERIFY(d.data == fixtureBytes(3 * kMiB, 11));
        const Upload u = upload(s.connection, "/up.bin", fixtureBytes(2500, 12));
        QVERIFY(u.opened && u.allWritten && u.closed);
        QVERIFY(fileHasFixtureContent(ftp.root() + "/up.bin", 2500, 12));
    }

    void stalledTransferFails_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::addRow("download") << true;
        QTest::addRow("upload") << false;
    }
    void stalledTransferFails()
    {
        QFETCH(bool, reading);

        PyFtpServer ftp;
        PyFtpServer::Options options;
        // The server would pause for 60 seconds while the client waits for 2, so the client has to
        // give up by itself long before data could flow again.
        options.stallSeconds = 60;
        QVERIFY(ftp.start(options));
        InternetSettings settings;
        settings.stallTimeoutSeconds = 2;
        InternetSetSettings(settings);
        const qint64 size = 32 * kMiB; // more than the socket buffers hold
        QVERIFY(writeFile(ftp.root() + "/source.bin", size, 13));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE));
        if (reading) {
            const Download d = download(s.connection, "/source.bin");
            QVERIFY(d.opened);
            QVERIFY(!d.ok);
            // Data received before the stall is allowed, but the file must not be complete.
            QVERIFY(d.data.size() < size);
            QCOMPARE(d.error, ERROR_INTERNET_TIMEOUT);
        } else {
            const Upload u = upload(s.connection, "/up.bin", fixtureBytes(size, 14));
            QVERIFY(u.opened);
            QVERIFY(!u.allWritten);
            // As with a dropped connection, the close must not report success for an upload that
            // never finished.
            QVERIFY(!u.closed);
            QCOMPARE(u.error, ERROR_INTERNET_TIMEOUT);
        }
    }

    void waitHookDuringTransfer_data()
    {
        QTest::addColumn<QString>("action"); // what the hook does once a read is waiting
        QTest::addRow("keeps the window alive") << "count";
        QTest::addRow("cancels") << "cancel";
        QTest::addRow("closes the file (Cancel button)") << "close file";
        QTest::addRow("closes the connection") << "close connection";
        QTest::addRow("throws") << "throw";
    }
    void waitHookDuringTransfer()
    {
        QFETCH(QString, action);

        PyFtpServer ftp;
        PyFtpServer::Options options;
        // The "count" row needs the stall to end so that the file can arrive. In the other rows 60
        // seconds makes sure that the hook, not returning data, ends the read.
        options.stallSeconds = action == "count" ? 1 : 60;
        QVERIFY(ftp.start(options));
        const qint64 size = 1 * kMiB;
        QVERIFY(writeFile(ftp.root() + "/source.bin", size, 15));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE));
        HINTERNET file = FtpOpenFileA(s.connection, "/source.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        QVERIFY(file);

        int calls = 0;
        // Returning true keeps waiting and false cancels. The hook runs inside InternetReadFile,
        // so the two closing actions destroy the very handle that the read is using, and the read
        // has to survive that.
        InternetSetWaitHook([&]() -> bool {
            ++calls;
            if (action == "cancel")
                return false;
            if (action == "close file")
                InternetCloseHandle(file);
            else if (action == "close connection")
                InternetCloseHandle(s.connection);
            else if (action == "throw")
                throw std::runtime_error("hook failed");
            return true;
        });

        QByteArray data;
        char buffer[kBlock];
        bool ok = true;
        // A successful read of 0 bytes is the end of the file. The bound stops the test from
        // running forever if neither that nor a failure ever comes.
        for (int i = 0; i < 2000; ++i) {
            // Starts at 1 so that a read which succeeds without setting n isn't taken for the end
            // of the file.
            DWORD n = 1;
            ok = InternetReadFile(file, buffer, kBlock, &n);
            if (!ok || n == 0)
                break;
            data.append(buffer, n);
        }
        // Removed before any check can return, as the lambda refers to local variables, and so
        // that it can't cancel the calls that follow.
        InternetSetWaitHook(nullptr);
        // Without this, a file that arrived with no waiting would pass the "count" row although
        // the hook was never tried.
        QVERIFY(calls >= 1);

        if (action == "count") {
            // A one-second stall: the hook ran meanwhile and the file arrived whole.
            QVERIFY(ok);
            QVERIFY(data == fixtureBytes(size, 15));
            QVERIFY(InternetCloseHandle(file));
        } else {
            QVERIFY(!ok);
            QVERIFY(data.size() < size);
            // All four ways of stopping give the same code. The exception is turned into it as
            // well and doesn't reach the caller of the read.
            QCOMPARE(InternetGetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
            if (action == "cancel" || action == "throw") {
                // The handle stays until the caller closes it; further reads fail.
                DWORD n = 7;
                QVERIFY(!InternetReadFile(file, buffer, kBlock, &n));
                // n was preset to 7, so 0 proves that a failing read resets the count and a caller
                // can't use stale bytes.
                QCOMPARE(n, 0u);
                InternetCloseHandle(file);
            } else {
                // The handle is gone: using or closing it again is harmless.
                DWORD n = 7;
                QVERIFY(!InternetReadFile(file, buffer, kBlock, &n));
                QCOMPARE(n, 0u);
                // Holds for both closing rows: closing the connection also invalidates the file
                // that was opened through it.
                QCOMPARE(InternetGetLastError(), ERROR_INVALID_HANDLE);
                QVERIFY(!InternetCloseHandle(file));
            }
        }
        if (action == "close connection") {
            QByteArray dir;
            QVERIFY(!FtpGetCurrentDirectoryA(s.connection, dir));
            QCOMPARE(InternetGetLastError(), ERROR_INVALID_HANDLE);
            // Keeps the Session object from holding on to a handle that the hook has already
            // closed.
            s.connection = nullptr;
            return;
        }
        // The connection is usable again.
        QByteArray dir;
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        QCOMPARE(dir, QByteArray("/"));
    }

    // An open file occupies its connection: until it is closed, other calls on that connection
    // must fail with their own error code and leave the running transfer alone.
    void transferInProgress()
    {
        PyFtpServer ftp;
        QVERIFY(ftp.start());
        QVERIFY(writeFile(ftp.root() + "/big.bin", 3 * kMiB, 31));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE));
        HINTERNET file = FtpOpenFileA(s.connection, "/big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        QVERIFY(file);

        WIN32_FIND_DATAA data;
        QByteArray dir;
        QVERIFY(!FtpDeleteFileA(s.connection, "/big.bin"));
        QCOMPARE(InternetGetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
        QVERIFY(!FtpFindFirstFileA(s.connection, "/*.*", &data, 0, 0));
        QVERIFY(!FtpOpenFileA(s.connection, "/big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
        QVERIFY(!FtpGetCurrentDirectoryA(s.connection, dir));
        // Checked again because the calls in between could have set another error.
        QCOMPARE(InternetGetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
        // Wrong direction on an open file.
        DWORD n = 0;
        // The file was opened with GENERIC_READ, so writing to it must fail.
        QVERIFY(!InternetWriteFile(file, "x", 1, &n));
        InternetCloseHandle(file);

        // The same call that was refused above now succeeds, which shows that closing the file is
        // enough to free the connection.
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        // The delete must have been refused outright, not put off until the transfer ended.
        QVERIFY(QFile::exists(ftp.root() + "/big.bin"));
    }
};

// The tests need no windows, so a core application is enough. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWininetTransfers)
#include "test_wininet_transfers.moc"
