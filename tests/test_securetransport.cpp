// FTP over TLS through the transport (session/wininet.h) against real servers on 127.0.0.1:
// pyftpdlib with explicit TLS, vsftpd with explicit and with implicit TLS, each with certificates
// made at start. Every operation over each; trust on first use of a certificate that does not
// verify (asked before any login is sent, once, always, changed); no fall-back to clear text.

#include "session/trustprompt.h"
#include "session/truststore.h"
#include "session/wininet.h"
#include "support/ftpservers.h"
#include "support/inettools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// A 64-bit type, so products such as 16 * kMiB are computed in the width the file sizes use. The
// tests add a few odd bytes, as in 3 * kMiB + 7 = 3145735, so a transfer ends on a partial block.
constexpr qint64 kMiB = 1024 * 1024;

/// The SHA-256 fingerprint of a PEM certificate as the openssl tool prints it ("AB:CD:...").
QByteArray opensslFingerprint(const QString& certFile)
{
    // Asking a separate program gives an expected value that does not come from the transport
    // under test, so a mistake in its own fingerprint code cannot cancel itself out.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"),
                   QStringLiteral("-in"),
                   certFile,
                   QStringLiteral("-noout"),
                   QStringLiteral("-fingerprint"),
                   QStringLiteral("-sha256")});
    // Also false when the tool could not be started. The empty result then differs from a real
    // fingerprint, and the comparison in the calling test fails.
    if (!openssl.waitForFinished(30000))
        return {};
    const QByteArray out = openssl.readAllStandardOutput().trimmed();
    // Keeps what follows the first '=': "name=ab:cd" becomes "AB:CD". Without a '=' indexOf()
    // gives -1, the offset is 0 and the whole output is returned. Upper case is the form in which
    // the transport reports fingerprints, and the tests compare the two as plain bytes.
    return out.mid(out.indexOf('=') + 1).toUpper();
}

/// One connection: open and connect in one go, closed by the destructor.
struct Connection
{
    HINTERNET open = nullptr;
    HINTERNET connection = nullptr;
    DWORD error = ERROR_SUCCESS;

    // Nothing is thrown or checked here: a refused connection leaves `connection` null and the
    // reason in `error`, so a test can look at both. The calling thread waits until the login is
    // done or refused.
    Connection(quint16 port, const QByteArray& user, const QByteArray& password, DWORD flags)
    {
        open = InternetOpenA("secure", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        connection = InternetConnectA(open, "127.0.0.1", port, user, password, INTERNET_SERVICE_FTP, flags, 0);
        // Read straight after the connect, before another call can replace the last error. It is
        // kept in a member because the tests often look at the trust questions first.
        error = InternetGetLastError();
    }
    ~Connection()
    {
        // The connection was made from the `open` handle, so it is closed before it. Tests put a
        // Connection in a block of its own where the session has to be over before the next step.
        InternetCloseHandle(connection);
        InternetCloseHandle(open);
    }
    // A copy would hold the same two handles and close them a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

constexpr DWORD kExplicit = INTERNET_FLAG_PASSIVE | INTERNET_FLAG_SECURE;
// Differs from kExplicit by one flag. With explicit TLS the session starts in clear and is
// switched over with AUTH; with implicit TLS it is encrypted from the first byte, which is why the
// tests expect no AUTH there.
constexpr DWORD kImplicit = INTERNET_FLAG_PASSIVE | INTERNET_FLAG_SECURE | INTERNET_FLAG_SECURE_IMPLICIT;

/// The second process of trustAlways: connects with no trust hook, so only a stored certificate
/// lets it in. Exit status 0 when connected.
int connectWithStoredTrust(const QString& storeFile, quint16 port)
{
    // Must come before the connect, which looks for the stored certificate in this file. A new
    // process has no memory of an earlier answer, so success proves that the file alone is enough.
    setTrustStoreFile(storeFile);
    Connection c(port, "anonymous", "guest@example.org", kExplicit);
    return c.connection != nullptr ? 0 : 1;
}

} // namespace

// Runs each case against servers it starts itself. init() runs before every test and every data
// row and clears the state the transport shares across the process: the trust store and the
// settings. A test therefore sets its own authority file or trust answers before it connects.
// Servers are declared ahead of the connections that use them, so that on leaving a test the
// connections are closed while the server still runs.
class TestSecureTransport : public QObject
{
    Q_OBJECT

private:
    // Holds the certificates and the trust store; the folder goes when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    TestCertificate m_authority;
    TestCertificate m_signed;
    // Two self-signed certificates, so that one host and port can show first one and then the
    // other in changedCertificateRefused().
    TestCertificate m_selfA;
    TestCertificate m_selfB;
    QString m_store;

    // Callers that leave `port` at 0 read the real one from the server after the start. A fixed
    // port is passed to bring a server back at the same address with another certificate, since
    // trust is stored by host and port.
    bool startVsftpd(VsftpdServer& server, const TestCertificate& certificate, bool implicit, quint16 port = 0)
    {
        VsftpdServer::Options options;
        options.tls = implicit ? VsftpdServer::Options::Tls::Implicit : VsftpdServer::Options::Tls::Explicit;
        options.certFile = certificate.certFile;
        options.keyFile = certificate.keyFile;
        options.port = port;
        return server.start(options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString certs = m_dir.path() + QStringLiteral("/certs");
        // The authority has to exist first: the next call signs with it. The two self-signed
        // certificates need no issuer and get none.
        QVERIFY(makeCertificate(certs, QStringLiteral("Larkspan test authority"), m_authority, nullptr, true));
        QVERIFY(makeCertificate(certs, QStringLiteral("signed"), m_signed, &m_authority));
        QVERIFY(makeCertificate(certs, QStringLiteral("self-a"), m_selfA));
        QVERIFY(makeCertificate(certs, QStringLiteral("self-b"), m_selfB));
        // Nothing here creates the folders "data/larkspan". Storing a certificate has to create
        // them, which trustAlways() shows when it finds the file.
        m_store = m_dir.path() + QStringLiteral("/data/larkspan/known-servers");
    }

    void init()
    {
        // An entry left by an earlier test or row would answer the trust question before it is
        // asked. The result is not checked, because often there is no file to remove.
        QFile::remove(m_store);
        setTrustStoreFile(m_store);
        InternetSetSettings(InternetSettings{});
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
        InternetSetSettings(InternetSettings{});
    }

    void everyOperation_data()
    {
        // The text picks the server and the mode. everyOperation() compares it literally, and
        // anything it does not recognise runs as vsftpd with explicit TLS, so a new row needs a
        // matching branch there.
        QTest::addColumn<QString>("server");
        QTest::addRow("pyftpdlib, explicit TLS") << "pyftpdlib";
        QTest::addRow("pyftpdlib, implicit TLS") << "pyftpdlib implicit";
        QTest::addRow("vsftpd, explicit TLS") << "vsftpd explicit";
        QTest::addRow("vsftpd, implicit TLS") << "vsftpd implicit";
    }

    void everyOperation()
    {
        QFETCH(QString, server);
        // Both servers are declared but one is started. They stand outside the branches because
        // the chosen one has to outlive the connection made further down.
        PyFtpServer py;
        VsftpdServer vsftpd;
        InternetSettings settings;
        quint16 port = 0;
        QByteArray user;
        QByteArray password;
        QString disk;         // the served folder that takes uploads
        QByteArray folder;    // the same folder on the server
        QString downloadDisk; // where a file to download is put
        DWORD flags = kExplicit;
        if (server.startsWith(QStringLiteral("pyftpdlib"))) {
            PyFtpServer::Options options;
            const bool implicit = server == "pyftpdlib implicit";
            options.tls = !implicit;
            options.implicitTls = implicit;
            QVERIFY(py.start(options));
            // The server's own certificate is given as the authority, so it verifies and no trust
            // question comes up.
            settings.caFile = QFile::encodeName(py.certFile());
            port = py.port();
            user = py.user();
            password = py.password();
            disk = downloadDisk = py.root();
            folder = "/";
            flags = implicit ? kImplicit : kExplicit;
        } else {
            const bool implicit = server == "vsftpd implicit";
            QVERIFY(startVsftpd(vsftpd, m_signed, implicit));
            // Signed by an authority the test trusts: no question.
            settings.caFile = QFile::encodeName(m_authority.certFile);
            port = vsftpd.port();
            user = vsftpd.user();
            password = vsftpd.password();
            // Here uploads go to a subfolder while the download is placed in the root. `disk` and
            // `folder` must name the same place, seen from the disk and from the server;
            // "/down.bin" lies outside it.
            disk = vsftpd.uploadDir();
            downloadDisk = vsftpd.root();
            folder = "/upload/";
            flags = implicit ? kImplicit : kExplicit;
        }
        // Set before the connect, since the certificate is judged during the handshake.
        InternetSetSettings(settings);
        // Records each trust question. It has no answers to give, and a question without an answer
        // is a refusal, so an unexpected one would show both in the list and as a failed connect.
        TrustScript trust;
        // Size and seed together determine the content, so the expected bytes can be made again
        // later from the same pair. The upload uses seed 22, and a mix-up of the two files would
        // not pass.
        QVERIFY(writeFile(downloadDisk + "/down.bin", 3 * kMiB + 7, 21));
        QVERIFY(writeFile(disk + "/old.txt", QByteArray("old")));

        Connection c(port, user, password, flags);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QVERIFY(trust.asked.isEmpty());
        QByteArray protection;
        QVERIFY(InternetQueryProtection(c.connection, protection));
        // The prefix accepts whichever TLS 1.x version the two sides agreed on; the tests that
        // depend on a version compare the whole text.
        QVERIFY2(protection.startsWith("TLS 1."), protection.constData());

        // Listing and opening a folder.
        QVERIFY(listAll(c.connection, folder + "*.*").contains("old.txt"));
        QVERIFY(FtpSetCurrentDirectoryA(c.connection, folder));
        // The four file commands.
        QVERIFY(FtpCreateDirectoryA(c.connection, folder + "made"));
        // The effect of each command is looked up on the disk, not in a listing, so a server reply
        // that merely claims success is not enough.
        QVERIFY(QFileInfo(disk + "/made").isDir());
        QVERIFY(FtpRemoveDirectoryA(c.connection, folder + "made"));
        QVERIFY(!QFileInfo::exists(disk + "/made"));
        // The steps build on each other: the rename needs the "old.txt" written before the
        // connect, and the delete needs the name the rename gave it.
        QVERIFY(FtpRenameFileA(c.connection, folder + "old.txt", folder + "new.txt"));
        QVERIFY(QFileInfo::exists(disk + "/new.txt"));
        QVERIFY(FtpDeleteFileA(c.connection, folder + "new.txt"));
        QVERIFY(!QFileInfo::exists(disk + "/new.txt"));
        // A download and an upload, byte for byte.
        const Download d = download(c.connection, "/down.bin");
        // The close counts as part of the transfer: data that arrived in full but whose end was
        // reported as a failure does not pass.
        QVERIFY(d.ok && d.closed);
        QVERIFY(d.data == fixtureBytes(3 * kMiB + 7, 21));
        const Upload u = upload(c.connection, folder + "up.bin", fixtureBytes(2 * kMiB + 5, 22));
        QVERIFY2(
            u.opened && u.allWritten && u.closed,
            qPrintable(QStringLiteral("%1 %2 %3 error %4").arg(u.opened).arg(u.allWritten).arg(u.closed).arg(u.error)));
        QVERIFY(fileHasFixtureContent(disk + "/up.bin", 2 * kMiB + 5, 22));
        // Refusals.
        QVERIFY(!FtpDeleteFileA(c.connection, folder + "missing.txt"));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        // A missing file is told when it is opened, as a null handle, and not later as an empty
        // download.
        QVERIFY(FtpOpenFileA(c.connection, folder + "missing.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0) ==
                nullptr);
        // The connection still works after them.
        QVERIFY(listAll(c.connection, folder + "*.*").contains("up.bin"));
    }

    void uploadsOverTls13KeepEveryByte_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addRow("pyftpdlib, TLS 1.3 only") << "pyftpdlib";
        QTest::addRow("vsftpd, explicit TLS") << "vsftpd";
    }

    // A TLS 1.3 server sends its session tickets once it has read the client's Finished, which
    // may come after the client closed the data connection with most of the file still queued:
    // the reset that answers them cut the file (pyftpdlib confirmed the cut file with 226,
    // vsftpd broke off with 426). Whether it happens depends on timing, so one connection
    // uploads many times and every copy is checked byte for byte.
    void uploadsOverTls13KeepEveryByte()
    {
        QFETCH(QString, server);
        PyFtpServer py;
        VsftpdServer vsftpd;
        InternetSettings settings;
        quint16 port = 0;
        QByteArray user;
        QByteArray password;
        QString disk;
        QByteArray folder;
        if (server == "pyftpdlib") {
            PyFtpServer::Options options;
            options.tls = true;
            // Pins the version on this server. The vsftpd row has no such option and relies on the
            // check of the negotiated version below.
            options.tls13Only = true;
            QVERIFY(py.start(options));
            settings.caFile = QFile::encodeName(py.certFile());
            port = py.port();
            user = py.user();
            password = py.password();
            disk = py.root();
            folder = "/";
        } else {
            QVERIFY(startVsftpd(vsftpd, m_signed, false));
            settings.caFile = QFile::encodeName(m_authority.certFile);
            port = vsftpd.port();
            user = vsftpd.user();
            password = vsftpd.password();
            disk = vsftpd.uploadDir();
            folder = "/upload/";
        }
        InternetSetSettings(settings);
        Connection c(port, user, password, kExplicit);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QByteArray protection;
        QVERIFY(InternetQueryProtection(c.connection, protection));
        // Without this check a server that settled on TLS 1.2 would let the test pass without
        // touching the case it is for.
        QCOMPARE(protection, QByteArray("TLS 1.3"));
        constexpr qint64 kSize = kMiB + 5;
        const QByteArray content = fixtureBytes(kSize, 41);
        // A name of its own for every round, so that a cut copy cannot be hidden by a whole one
        // from another round. The connection stays the same throughout.
        for (int i = 0; i < 30; ++i) {
            const QByteArray name = "up" + QByteArray::number(i) + ".bin";
            const Upload u = upload(c.connection, folder + name, content);
            // Taken as soon as the upload is closed. A missing file gives 0, so it fails the same
            // comparison as a cut one and the message shows how much was kept.
            const qint64 kept = QFileInfo(disk + u'/' + QString::fromLatin1(name)).size();
            QVERIFY2(u.opened && u.allWritten && u.closed && kept == kSize,
                     qPrintable(QStringLiteral("upload %1: %2 %3 %4 error %5, %6 bytes kept")
                                    .arg(i)
                                    .arg(u.opened)
                                    .arg(u.allWritten)
                                    .arg(u.closed)
                                    .arg(u.error)
                                    .arg(kept)));
            // The right length alone would still allow damaged or misplaced blocks.
            QVERIFY(fileHasFixtureContent(disk + u'/' + QString::fromLatin1(name), kSize, 41));
        }
        // The transport can step down to TLS 1.2 after a broken upload. Had it done so during the
        // loop, the remaining rounds would have proved nothing about TLS 1.3.
        QVERIFY(InternetQueryProtection(c.connection, protection));
        QCOMPARE(protection, QByteArray("TLS 1.3"));
    }

    // A server that breaks off uploads over TLS 1.3 with vsftpd 3.0.3's reply: the upload is told
    // as failed, the connection goes over to TLS 1.2, the next upload arrives whole, and the limit
    // is kept with the certificate trusted always for that server.
    void uploadBrokenOffOverTls13GoesOnOverTls12()
    {
        PyFtpServer py;
        PyFtpServer::Options options;
        options.tls = true;
        options.tls13UploadFault = true;
        QVERIFY(py.start(options));
        TrustScript trust;
        // No authority file is set, so the certificate has to be asked about. Storing it creates
        // the entry in which the TLS limit is later kept; the check below shows that the entry
        // starts without one.
        trust.answers = {InternetTrust::Always};
        Connection c(py.port(), py.user(), py.password(), kExplicit);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QByteArray protection;
        QVERIFY(InternetQueryProtection(c.connection, protection));
        QCOMPARE(protection, QByteArray("TLS 1.3"));
        std::optional<TrustedPeer> stored = findTrustedPeer("127.0.0.1", py.port(), "tls");
        QVERIFY(stored && !stored->tlsMax12);

        // Smaller than the 64 KiB after which the server resets the data connection mid-file, so
        // its 426 comes after the whole file was sent and is read (a reset mid-file makes curl drop
        // the control connection unread: a plain failure, 12030, with no switch).
        const Upload cut = upload(c.connection, "/cut.bin", fixtureBytes(1000, 50));
        QVERIFY(cut.opened);
        // The failure may show while writing or at the close, so either is accepted. What must not
        // happen is that both succeed. With 1000 bytes the file stays far below the 65536 at which
        // the reset would come.
        QVERIFY(!(cut.allWritten && cut.closed));
        QCOMPARE(cut.error, ERROR_INTERNET_TLS13_UPLOAD_BROKEN);
        // The switch has already been made when the failed upload returns; the caller does not
        // have to reconnect or start another transfer first.
        QVERIFY(InternetQueryProtection(c.connection, protection));
        QCOMPARE(protection, QByteArray("TLS 1.2"));

        const QByteArray content = fixtureBytes(kMiB + 5, 51);
        const Upload whole = upload(c.connection, "/whole.bin", content);
        QVERIFY2(whole.opened && whole.allWritten && whole.closed, qPrintable(QString::number(whole.error)));
        QVERIFY(fileHasFixtureContent(py.root() + "/whole.bin", kMiB + 5, 51));
        // Looked up again, because the earlier result is a value of its own and would still show
        // the entry as it was before the switch.
        stored = findTrustedPeer("127.0.0.1", py.port(), "tls");
        QVERIFY(stored && stored->tlsMax12);
        {
            // A fresh connection starts at TLS 1.2 right away. The limit comes from the stored
            // entry, so the fault is not met a second time.
            Connection later(py.port(), py.user(), py.password(), kExplicit);
            QVERIFY(later.connection);
            QVERIFY(InternetQueryProtection(later.connection, protection));
            QCOMPARE(protection, QByteArray("TLS 1.2"));
        }
        // One question in all: neither the step down nor the second connection asked about the
        // server again.
        QCOMPARE(trust.asked.size(), 1);
    }

    void droppedTransfer_data()
    {
        QTest::addColumn<bool>("implicit");
        QTest::addColumn<bool>("uploading");
        QTest::addRow("explicit TLS, download") << false << false;
        QTest::addRow("explicit TLS, upload") << false << true;
        QTest::addRow("implicit TLS, download") << true << false;
        QTest::addRow("implicit TLS, upload") << true << true;
    }

    void droppedTransfer()
    {
        QFETCH(bool, implicit);
        QFETCH(bool, uploading);
        PyFtpServer py;
        PyFtpServer::Options options;
        options.tls = !implicit;
        options.implicitTls = implicit;
        // Both transfers are larger than this limit, 6 MiB down and 16 MiB up, so the break falls
        // inside the data and not at its end.
        options.dropAfterBytes = kMiB;
        QVERIFY(py.start(options));
        InternetSettings settings;
        settings.caFile = QFile::encodeName(py.certFile());
        InternetSetSettings(settings);
        QVERIFY(writeFile(py.root() + "/big.bin", 6 * kMiB, 31));
        Connection c(py.port(), py.user(), py.password(), implicit ? kImplicit : kExplicit);
        QVERIFY(c.connection);
        // AUTH is the request to go over to TLS. An implicit session is encrypted before the first
        // command and has no use for it.
        QCOMPARE(countOf(py.commands(), "AUTH"), implicit ? 0 : 1);
        if (uploading) {
            const Upload u = upload(c.connection, "/part.bin", fixtureBytes(16 * kMiB, 32));
            QVERIFY(u.opened);
            // Told as a failure, never as a file the server confirmed.
            QVERIFY(!(u.allWritten && u.closed));
        } else {
            const Download d = download(c.connection, "/big.bin");
            QVERIFY(d.opened);
            // The open succeeded and part of the data may have arrived; the failure has to come
            // from the reading, and what arrived must not pass for the whole file.
            QVERIFY(!d.ok);
            QVERIFY(d.data.size() < 6 * kMiB);
        }
        // The session goes on.
        QVERIFY(listAll(c.connection, "/*.*").contains("big.bin"));
    }

    void reconnectAfterIdleTimeout_data()
    {
        QTest::addColumn<bool>("implicit");
        QTest::addRow("explicit TLS") << false;
        QTest::addRow("implicit TLS") << true;
    }

    void reconnectAfterIdleTimeout()
    {
        QFETCH(bool, implicit);
        PyFtpServer py;
        PyFtpServer::Options options;
        options.tls = !implicit;
        options.implicitTls = implicit;
        // The wait below is 2.5 seconds, which leaves 1.5 seconds beyond this limit for the server
        // to notice and close the session.
        options.idleTimeoutSeconds = 1;
        QVERIFY(py.start(options));
        InternetSettings settings;
        settings.caFile = QFile::encodeName(py.certFile());
        InternetSetSettings(settings);
        QVERIFY(writeFile(py.root() + "/kept.txt", QByteArray("kept")));
        Connection c(py.port(), py.user(), py.password(), implicit ? kImplicit : kExplicit);
        QVERIFY(c.connection);
        // The server closes the idle session; the next operations log in again by themselves,
        // over TLS again.
        QTest::qWait(2500);
        QVERIFY(listAll(c.connection, "/*.*").contains("kept.txt"));
        QVERIFY(FtpDeleteFileA(c.connection, "/kept.txt"));
        // One login at the start and one after the timeout. The listing and the delete share the
        // second session; a third login would mean that it was not kept.
        QCOMPARE(countOf(py.commands(), "USER"), 2);
        QCOMPARE(countOf(py.commands(), "AUTH"), implicit ? 0 : 2);
        // PROT sets the protection of the data connections and belongs to a session, so the new
        // login has to send it again. Implicit TLS needs it too, unlike AUTH.
        QCOMPARE(countOf(py.commands(), "PROT"), 2);
    }

    void firstContactAsksBeforeTheLogin_data()
    {
        QTest::addColumn<bool>("implicit");
        QTest::addRow("explicit") << false;
        QTest::addRow("implicit") << true;
    }

    void firstContactAsksBeforeTheLogin()
    {
        QFETCH(bool, implicit);
        VsftpdServer vsftpd;
        QVERIFY(startVsftpd(vsftpd, m_selfA, implicit));
        // Without answers the first question is refused. Answers are given further down, and each
        // one is used up by one question.
        TrustScript trust;
        {
            Connection refused(vsftpd.port(), "anonymous", "guest@example.org", implicit ? kImplicit : kExplicit);
            QVERIFY(refused.connection == nullptr);
            QCOMPARE(refused.error, ERROR_INTERNET_INVALID_CA);
        }
        QCOMPARE(trust.asked.size(), 1);
        // Refers to an entry in the list of questions, so it is read in full here, before the next
        // connection adds another.
        const InternetPeerIdentity& identity = trust.asked.at(0);
        QCOMPARE(identity.kind, InternetPeerIdentity::Kind::TlsCertificate);
        QCOMPARE(identity.situation, InternetPeerIdentity::Situation::FirstContact);
        QCOMPARE(identity.host, QByteArray("127.0.0.1"));
        QCOMPARE(identity.port, vsftpd.port());
        QVERIFY2(identity.subject.contains(QStringLiteral("CN=localhost")), qPrintable(identity.subject));
        QCOMPARE(identity.issuer, identity.subject); // self-signed
        QVERIFY(identity.validFrom.endsWith(QStringLiteral(" UTC")));
        // Both dates are text and are compared as such, which relies on a form that sorts by time.
        QVERIFY(identity.validUntil > identity.validFrom);
        QCOMPARE(identity.fingerprint, opensslFingerprint(m_selfA.certFile));
        // Nothing of the login reached the server, and nothing was stored.
        QCOMPARE(countOf(vsftpd.commands(), "USER"), 0);
        QCOMPARE(countOf(vsftpd.commands(), "PASS"), 0);
        QVERIFY(!QFileInfo::exists(m_store));

        // Trusted once: this connection works, the next one asks again.
        trust.answers = {InternetTrust::Once};
        {
            Connection once(vsftpd.port(), "anonymous", "guest@example.org", implicit ? kImplicit : kExplicit);
            QVERIFY(once.connection);
            // The list keeps growing through the test: the refused connection, this one, and then
            // the next make 1, 2 and 3.
            QCOMPARE(trust.asked.size(), 2);
            QByteArray protection;
            QVERIFY(InternetQueryProtection(once.connection, protection));
            QVERIFY(protection.startsWith("TLS 1."));
            QVERIFY(!listAll(once.connection, "/*.*").isEmpty());
        }
        {
            // The single answer was used up by the connection before. If "once" were remembered
            // beyond its own connection, this one would get in without a question.
            Connection again(vsftpd.port(), "anonymous", "guest@example.org", implicit ? kImplicit : kExplicit);
            QVERIFY(again.connection == nullptr);
            QCOMPARE(trust.asked.size(), 3);
        }
        // Trust for one connection must not leave a file behind either.
        QVERIFY(!QFileInfo::exists(m_store));
    }

    void trustAlways()
    {
        VsftpdServer vsftpd;
        QVERIFY(startVsftpd(vsftpd, m_selfA, false));
        {
            // The block ends the scripted answers and the connection together, so the checks below
            // rest on what was stored.
            TrustScript trust;
            trust.answers = {InternetTrust::Always};
            Connection c(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
            QVERIFY(c.connection);
            QCOMPARE(trust.asked.size(), 1);
        }
        // The word "struct" is needed because a function of the same name hides the type.
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(m_store).constData(), &st), 0);
        // The mask drops the file type and keeps the permission bits: 0100600 for a regular file
        // becomes 0600, readable and writable by the owner alone.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        const std::optional<TrustedPeer> stored = findTrustedPeer("127.0.0.1", vsftpd.port(), "tls");
        QVERIFY(stored.has_value());
        QCOMPARE(stored->fingerprint, opensslFingerprint(m_selfA.certFile));
        // Another server on another port is not trusted by it.
        QVERIFY(!findTrustedPeer("127.0.0.1", quint16(vsftpd.port() + 1), "tls").has_value());

        // A new process, with nobody to ask, connects.
        QVERIFY(storedTrustProcessConnects({m_store, QString::number(vsftpd.port())}));
        // The first connection and the new process each sent one password, so the second one
        // really logged in to this server.
        QCOMPARE(countOf(vsftpd.commands(), "PASS"), 2);
    }

    void changedCertificateRefused()
    {
        VsftpdServer vsftpd;
        QVERIFY(startVsftpd(vsftpd, m_selfA, false));
        // Kept for the restart. On another port the new certificate would count as a first contact
        // and not as a change.
        const quint16 port = vsftpd.port();
        {
            TrustScript trust;
            trust.answers = {InternetTrust::Always};
            Connection c(port, "anonymous", "guest@example.org", kExplicit);
            QVERIFY(c.connection);
        }
        // The same host and port now show another certificate.
        vsftpd.stop();
        QVERIFY(startVsftpd(vsftpd, m_selfB, false, port));
        // A new script without answers: a changed certificate must be refused unless someone
        // accepts it, even though the address was trusted before.
        TrustScript trust;
        {
            Connection refused(port, "anonymous", "guest@example.org", kExplicit);
            QVERIFY(refused.connection == nullptr);
            QCOMPARE(refused.error, ERROR_INTERNET_INVALID_CA);
        }
        QCOMPARE(trust.asked.size(), 1);
        QCOMPARE(trust.asked.at(0).situation, InternetPeerIdentity::Situation::Changed);
        QCOMPARE(trust.asked.at(0).storedFingerprint, opensslFingerprint(m_selfA.certFile));
        QCOMPARE(trust.asked.at(0).fingerprint, opensslFingerprint(m_selfB.certFile));
        // The restarted server has seen no login. The one made under the first certificate is not
        // part of this count.
        QCOMPARE(countOf(vsftpd.commands(), "USER"), 0);
        // Still the old one stored; replacing it is a choice of its own.
        QCOMPARE(findTrustedPeer("127.0.0.1", port, "tls")->fingerprint, opensslFingerprint(m_selfA.certFile));
        trust.answers = {InternetTrust::Always};
        {
            Connection replaced(port, "anonymous", "guest@example.org", kExplicit);
            QVERIFY(replaced.connection);
        }
        // Choosing "always" for a changed certificate replaces the entry for this host and port,
        // so the lookup now finds the new fingerprint.
        QCOMPARE(findTrustedPeer("127.0.0.1", port, "tls")->fingerprint, opensslFingerprint(m_selfB.certFile));
    }

    void expiredCertificate()
    {
        TestCertificate expired;
        QVERIFY(makeExpiredCertificate(m_dir.path() + QStringLiteral("/certs"), QStringLiteral("expired"), expired));
        VsftpdServer vsftpd;
        QVERIFY(startVsftpd(vsftpd, expired, false));
        TrustScript trust;
        // An expired certificate is asked about like another that does not verify; the user may
        // still accept it.
        trust.answers = {InternetTrust::Once};
        {
            Connection once(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
            QVERIFY2(once.connection, qPrintable(QString::number(once.error)));
        }
        QCOMPARE(trust.asked.size(), 1);
        // The user has to be told why the server is in doubt, so the text of the question is
        // checked and not just that it was asked.
        QVERIFY(trustQuestion(trust.asked.at(0)).contains(QStringLiteral("expired")));
        trust.answers = {InternetTrust::Always};
        {
            Connection always(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
            QVERIFY(always.connection);
        }
        QCOMPARE(trust.asked.size(), 2);
        // The very certificate stored is the server the user chose: no question, in this process
        // and in a new one.
        {
            Connection later(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
            QVERIFY2(later.connection, qPrintable(QString::number(later.error)));
            QVERIFY(!listAll(later.connection, "/*.*").isEmpty());
        }
        QCOMPARE(trust.asked.size(), 2);
        QVERIFY(storedTrustProcessConnects({m_store, QString::number(vsftpd.port())}));
    }

    void damagedEntryAskedAsChange_data()
    {
        QTest::addColumn<int>("cutAt"); // where the line is cut: a field (3 = fingerprint, 4 = data)
        QTest::addColumn<bool>("fingerprintKept");
        QTest::addRow("cut in the certificate") << 4 << true;
        QTest::addRow("cut in the fingerprint") << 3 << false;
    }

    void damagedEntryAskedAsChange()
    {
        QFETCH(int, cutAt);
        QFETCH(bool, fingerprintKept);
        VsftpdServer vsftpd;
        QVERIFY(startVsftpd(vsftpd, m_selfA, false));
        // Taken from the certificate file, so that it stays known once the stored copy has been
        // cut.
        const QByteArray fingerprint = opensslFingerprint(m_selfA.certFile);
        {
            TrustScript trust;
            trust.answers = {InternetTrust::Always};
            Connection c(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
            QVERIFY(c.connection);
        }
        // The line is cut in the middle of a field, as a full disk or an editor leaves it.
        QFile file(m_store);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray line = file.readAll();
        file.close();
        // init() removed the store and one certificate was trusted since, so the file holds a
        // single line.
        const QList<QByteArray> fields = line.trimmed().split(' ');
        QVERIFY(fields.size() > cutAt);
        qsizetype cut = 0;
        // Adds up the fields before the chosen one, each with its separating space, then half of
        // the chosen field. If the first three had 9, 4 and 3 characters and the fingerprint 95,
        // cutAt 3 would give 10 + 5 + 4 = 19, plus 47 = 66.
        for (int i = 0; i < cutAt; ++i)
            cut += fields.at(i).size() + 1;
        cut += fields.at(cutAt).size() / 2;
        // The line break is put back, so the entry is still a line of its own and just its content
        // is incomplete.
        QVERIFY(writeFile(m_store, line.left(cut) + '\n'));

        TrustScript trust;
        {
            Connection refused(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
            QVERIFY(refused.connection == nullptr);
        }
        QCOMPARE(trust.asked.size(), 1);
        const InternetPeerIdentity& identity = trust.asked.at(0);
        // A damaged entry still counts as one for this server. Treated as a first contact, it
        // would hide from the user that something had been stored before.
        QCOMPARE(identity.situation, InternetPeerIdentity::Situation::Changed);
        QVERIFY(identity.storedUnreadable);
        QCOMPARE(identity.fingerprint, fingerprint);
        // Cut in the data, the fingerprint before it is whole and still equal; cut in the
        // fingerprint itself, half of it is left and the two differ.
        QCOMPARE(identity.storedFingerprint == fingerprint, fingerprintKept);
        QCOMPARE(countOf(vsftpd.commands(), "USER"), 1); // the first connection's only
        // Replacing it mends the entry.
        trust.answers = {InternetTrust::Always};
        {
            Connection replaced(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
            QVERIFY(replaced.connection);
        }
        const std::optional<TrustedPeer> stored = findTrustedPeer("127.0.0.1", vsftpd.port(), "tls");
        // The answer replaces the cut line with a full entry, and the lookup no longer reports
        // damage.
        QVERIFY(stored && !stored->damaged);
        QCOMPARE(stored->fingerprint, fingerprint);
    }

    void authorityTrustedBySettingsAsksNothing()
    {
        VsftpdServer vsftpd;
        QVERIFY(startVsftpd(vsftpd, m_signed, false));
        TrustScript trust;
        {
            // Without the test authority the certificate does not verify: asked.
            Connection c(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
            QVERIFY(c.connection == nullptr);
            QCOMPARE(trust.asked.size(), 1);
            // The issuer shown is the authority and not the server itself, unlike with the
            // self-signed certificates.
            QCOMPARE(trust.asked.at(0).issuer, QStringLiteral("O=Larkspan tests,CN=Larkspan test authority"));
        }
        InternetSettings settings;
        settings.caFile = QFile::encodeName(m_authority.certFile);
        InternetSetSettings(settings);
        Connection c(vsftpd.port(), "anonymous", "guest@example.org", kExplicit);
        QVERIFY(c.connection);
        // Still the one question from before: with the authority known the certificate verifies,
        // and nothing needs to be asked or stored.
        QCOMPARE(trust.asked.size(), 1);
    }

    void noClearTextFallBack()
    {
        PyFtpServer plain;
        QVERIFY(plain.start());
        TrustScript trust;
        Connection c(plain.port(), plain.user(), plain.password(), kExplicit);
        QVERIFY(c.connection == nullptr);
        // An error of its own, so that a server without TLS can be told from one whose certificate
        // was refused.
        QCOMPARE(c.error, ERROR_INTERNET_TLS_NOT_OFFERED);
        // TLS was asked for and turned down, and the connect ended there. The counts below show
        // that the login was not sent in clear instead.
        QVERIFY(plain.commands().contains(QStringLiteral("AUTH TLS")));
        QCOMPARE(countOf(plain.commands(), "USER"), 0);
        QCOMPARE(countOf(plain.commands(), "PASS"), 0);
        // No handshake took place, so there was no certificate to ask about.
        QVERIFY(trust.asked.isEmpty());
    }

    void plainFtpIsNotEncrypted()
    {
        PyFtpServer plain;
        QVERIFY(plain.start());
        Connection c(plain.port(), plain.user(), plain.password(), INTERNET_FLAG_PASSIVE);
        QVERIFY(c.connection);
        // Filled beforehand, so that an empty result shows the call has written it. A plain
        // connection is a valid answer with an empty text, while the `open` handle, which has no
        // session, makes the call fail.
        QByteArray protection = "x";
        QVERIFY(InternetQueryProtection(c.connection, protection));
        QVERIFY(protection.isEmpty());
        QVERIFY(!InternetQueryProtection(c.open, protection));
    }
};

// Written out instead of using the usual test macro because the program has two roles: it runs the
// tests, and started again with a special switch it is the second process of the stored trust
// checks.
int main(int argc, char** argv)
{
    // Expects the switch, the store file and the port. With another number of arguments, or
    // another first one, the test library gets the command line as usual.
    if (argc == 4 && qstrcmp(argv[1], kStoredTrustSwitch) == 0) {
        QCoreApplication app(argc, argv);
        // The exit status is the whole answer: 0 when the stored certificate let it in, 1 when
        // not.
        return connectWithStoredTrust(QString::fromLocal8Bit(argv[2]), quint16(QByteArray(argv[3]).toUInt()));
    }
    QCoreApplication app(argc, argv);
    TestSecureTransport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_securetransport.moc"
