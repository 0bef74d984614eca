// SFTP through the transport (session/wininet.h) against real servers on 127.0.0.1: an asyncssh
// server with password logins and injected drops (tests/servers/sftpserver.py) and OpenSSH's sshd
// with a key login. Every operation over both; the host key asked for before any login is tried,
// once, always, changed; refused logins; and the connect through the main window.

#include "session/sessionstate.h"
#include "session/truststore.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/inettools.h"
#include "support/logcheck.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// Being qint64, it keeps products such as 23 * kMiB in 64-bit arithmetic. The small remainders
// that tests add, as in 3 * kMiB + 7 = 3145735, make the last block of a transfer a short one.
constexpr qint64 kMiB = 1024 * 1024;

/// The second process of hostKeyTrust: connects with no trust hook, so only a stored host key lets
/// it in. Exit status 0 when connected.
int connectWithStoredTrust(const QString& storeFile, quint16 port, const QByteArray& user, const QByteArray& password)
{
    // Which store file is used is state of the process, so the second process has to name the file
    // itself before it connects.
    setTrustStoreFile(storeFile);
    SftpConnection c(port, user, password);
    return c.connection != nullptr ? 0 : 1;
}

// Matches by prefix only, so a short start such as "AUTH" counts each line that begins with it,
// whatever follows.
int countStarting(const QStringList& lines, const QString& start)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

} // namespace

// The key pair made in initTestCase serves the whole run, while init puts the trust store and the
// transport settings back before each test function and data row. Each test then starts its own
// server, scripts the answers to the host key question in a TrustScript and connects. Store path,
// settings and wait hook belong to the process, not to a connection, so a test that changes one of
// them affects what runs next unless init or the test itself resets it.
class TestSftp : public QObject
{
    Q_OBJECT

private:
    // Holds the store, the key pair and the host key of the reconnect test. It is removed with the
    // test object, after cleanupTestCase has pointed the transport away from it.
    QTemporaryDir m_dir;
    // Only a path: the file comes into being when a host key is accepted with Always, and
    // hostKeyTrust checks that it is absent until then.
    QString m_store;
    QString m_keys; // the "~/.ssh" of these tests

    // Starts from default settings rather than the current ones, so it also undoes other changes,
    // such as the short timeouts of frozenServer. A test that needs its own timeouts has to set
    // them after this call.
    void useKeyFolder(const QString& folder)
    {
        InternetSettings settings;
        settings.sshKeyFolder = QFile::encodeName(folder);
        InternetSetSettings(settings);
    }

    /// Starts asyncssh (password login, its own root) or OpenSSH's sshd (key login, a folder of
    /// its own under the user's file system) for one test.
    struct Served
    {
        // Both server objects exist in each Served, but startServer starts just one of them.
        SftpServer asyncssh;
        SshdServer sshd;
        QTemporaryDir dir;
        quint16 port = 0;
        QByteArray user;
        // Stays empty for sshd, so that login can only succeed through the key.
        QByteArray password;
        QString disk;      ///< where the served folder is on this machine
        QByteArray folder; ///< and its path over SFTP, with a trailing "/"
        // The folder a new session reports as current. It differs from folder for sshd, where the
        // login lands in the home directory and the files lie in a temporary one.
        QByteArray loginFolder;
    };
    // Fills s only after the chosen server has started; on false the port and paths are not
    // usable. The caller declares s before its connection, so the connection is destroyed first
    // and the server outlives it.
    bool startServer(bool openssh, Served& s)
    {
        if (openssh) {
            // sshd is given the public half as the key it accepts; the client finds the private
            // half in the same folder.
            QFile pub(m_keys + QStringLiteral("/id_ed25519.pub"));
            if (!s.dir.isValid() || !pub.open(QIODevice::ReadOnly) || !s.sshd.start(pub.readAll()))
                return false;
            // Needed before connecting, because init has left the transport with a key folder that
            // does not exist.
            useKeyFolder(m_keys);
            s.port = s.sshd.port();
            s.user = SshdServer::userName();
            s.disk = s.dir.path();
            // The closing "/" lets tests append a bare name: folder + "sub" works for both
            // servers, where asyncssh gives "/sub".
            s.folder = QFile::encodeName(s.disk) + '/';
            s.loginFolder = QFile::encodeName(QDir::homePath());
        } else {
            if (!s.asyncssh.start())
                return false;
            s.port = s.asyncssh.port();
            s.user = s.asyncssh.user();
            s.password = s.asyncssh.password();
            s.disk = s.asyncssh.root();
            s.folder = "/";
            s.loginFolder = "/";
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Moves the standard configuration and data locations to test folders, so the run leaves
        // the user's own settings alone.
        QStandardPaths::setTestModeEnabled(true);
        // The user's own agent and keys never take part.
        qunsetenv("SSH_AUTH_SOCK");
        m_store = m_dir.path() + QStringLiteral("/known-servers");
        m_keys = m_dir.path() + QStringLiteral("/ssh");
        QVERIFY(!makeSshKey(m_keys, QStringLiteral("id_ed25519"), QStringLiteral("ed25519")).isEmpty());
    }

    // Runs before each data row as well, so no row sees a host key that an earlier one stored.
    void init()
    {
        QFile::remove(m_store);
        setTrustStoreFile(m_store);
        // This folder is never created, which makes a client without key files the starting point.
        // Tests that need a key call useKeyFolder again.
        useKeyFolder(m_dir.path() + QStringLiteral("/no-keys"));
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
        InternetSetSettings(InternetSettings{});
    }

    void everyOperation_data()
    {
        QTest::addColumn<bool>("openssh");
        QTest::addRow("asyncssh, password") << false;
        QTest::addRow("OpenSSH sshd, key file") << true;
    }

    void everyOperation()
    {
        QFETCH(bool, openssh);
        Served served;
        QVERIFY(startServer(openssh, served));
        const quint16 port = served.port;
        const QByteArray& user = served.user;
        const QByteArray& password = served.password;
        const QString& disk = served.disk;
        const QByteArray& folder = served.folder;
        const QByteArray& loginFolder = served.loginFolder;
        // The last argument picks the content: the same size and number given to fixtureBytes
        // yield the bytes to compare with. Each file in a test has its own number, so mixed-up
        // files would not match.
        QVERIFY(writeFile(disk + "/down.bin", 3 * kMiB + 7, 41));
        QVERIFY(writeFile(disk + "/old.txt", QByteArray("old")));
        QVERIFY(writeFile(disk + "/taken.txt", QByteArray("taken")));
        QVERIFY(QDir().mkpath(disk + "/sub"));

        TrustScript trust;
        // One answer for one expected question. The count of questions is checked again at the
        // end, which shows that the later operations asked nothing.
        trust.answers = {InternetTrust::Once};
        SftpConnection c(port, user, password);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QCOMPARE(trust.asked.size(), 1);
        QByteArray protection;
        QVERIFY(InternetQueryProtection(c.connection, protection));
        QCOMPARE(protection, QByteArray("SSH"));
        QByteArray current;
        QVERIFY(FtpGetCurrentDirectoryA(c.connection, current));
        QCOMPARE(current, loginFolder);

        // Listing ("." and ".." never delivered) and opening a folder.
        const auto entries = listAll(c.connection, folder + "*.*");
        // Comparing whole sets rejects extra names as well as lost ones, and that is how a
        // delivered "." or ".." would show.
        QCOMPARE(QSet<QByteArray>(entries.keyBegin(), entries.keyEnd()),
                 (QSet<QByteArray>{"down.bin", "old.txt", "taken.txt", "sub"}));
        QVERIFY(entries["sub"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        QCOMPARE(entries["down.bin"].nFileSize, 3 * kMiB + 7);
        // one.txt has to exist before the folder is opened and two.txt must appear only
        // afterwards. That difference shows which look at the server a listing came from.
        QVERIFY(writeFile(disk + "/sub/one.txt", QByteArray("1")));
        QVERIFY(FtpSetCurrentDirectoryA(c.connection, folder + "sub"));
        QVERIFY(FtpGetCurrentDirectoryA(c.connection, current));
        QCOMPARE(current, folder + "sub");
        // Opening a folder and listing it right after is one look at the server (the listing
        // that opened it); the next listing looks again.
        QVERIFY(writeFile(disk + "/sub/two.txt", QByteArray("2")));
        QCOMPARE(listAll(c.connection, folder + "sub/*.txt").keys(), QList<QByteArray>{"one.txt"});
        QCOMPARE(listAll(c.connection, folder + "sub/*.txt").keys(), (QList<QByteArray>{"one.txt", "two.txt"}));
        QVERIFY(!FtpSetCurrentDirectoryA(c.connection, folder + "missing"));
        // The four file commands; a rename never replaces an existing name.
        QVERIFY(FtpCreateDirectoryA(c.connection, folder + "made \"x\""));
        // Looking at the disk instead of asking the server shows that the space and the quotes
        // arrived as part of the name.
        QVERIFY(QFileInfo(disk + "/made \"x\"").isDir());
        QVERIFY(FtpRemoveDirectoryA(c.connection, folder + "made \"x\""));
        QVERIFY(!QFileInfo::exists(disk + "/made \"x\""));
        QVERIFY(!FtpRenameFileA(c.connection, folder + "old.txt", folder + "taken.txt"));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        // A refused rename must also leave its source in place; the next step renames the same
        // file to a free name.
        QVERIFY(QFileInfo::exists(disk + "/old.txt"));
        QVERIFY(FtpRenameFileA(c.connection, folder + "old.txt", folder + "new.txt"));
        QVERIFY(QFileInfo::exists(disk + "/new.txt"));
        QVERIFY(FtpDeleteFileA(c.connection, folder + "new.txt"));
        QVERIFY(!QFileInfo::exists(disk + "/new.txt"));
        // A download and an upload, byte for byte.
        const Download d = download(c.connection, folder + "down.bin");
        QVERIFY(d.ok && d.closed);
        QVERIFY(d.data == fixtureBytes(3 * kMiB + 7, 41));
        const Upload u = upload(c.connection, folder + "up.bin", fixtureBytes(2 * kMiB + 5, 42));
        QVERIFY(u.opened && u.allWritten && u.closed);
        QVERIFY(fileHasFixtureContent(disk + "/up.bin", 2 * kMiB + 5, 42));
        // The permission bits, read from the listing and set (a setstat).
        DWORD mode = 0;
        QVERIFY(FtpGetFileModeA(c.connection, folder + "down.bin", &mode));
        QCOMPARE(mode, DWORD(0644));
        QVERIFY(FtpSetFileModeA(c.connection, folder + "up.bin", 0600));
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
        QCOMPARE(modeOf(disk + "/up.bin") & 0777, mode_t(0600));
        // Asks for the same file again after the change, so a mode remembered from before it would
        // be noticed.
        QVERIFY(FtpGetFileModeA(c.connection, folder + "up.bin", &mode));
        QCOMPARE(mode, DWORD(0600));
        QVERIFY(!FtpGetFileModeA(c.connection, folder + "missing.txt", &mode));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        // Refusals.
        QVERIFY(!FtpDeleteFileA(c.connection, folder + "missing.txt"));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        QVERIFY(!FtpRemoveDirectoryA(c.connection, folder + "missing"));
        QVERIFY(FtpOpenFileA(c.connection, folder + "missing.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0) ==
                nullptr);
        // The session goes on after them, without asking about the host key again.
        QVERIFY(listAll(c.connection, folder + "*.*").contains("up.bin"));
        QCOMPARE(trust.asked.size(), 1);
    }

    void pipelinedTransfers_data()
    {
        QTest::addColumn<bool>("openssh");
        QTest::addRow("asyncssh, password") << false;
        QTest::addRow("OpenSSH sshd, key file") << true;
    }

    // Files several times what a transfer keeps in flight (4 MiB of read requests, 2 MiB of
    // writes, MiBs buffered on this side) arrive byte for byte both ways, a download from an
    // offset too; Cancel in the middle of either ends it, and the session goes on.
    void pipelinedTransfers()
    {
        QFETCH(bool, openssh);
        Served served;
        QVERIFY(startServer(openssh, served));
        // Sizes that are no multiple of a block: 24117259 and 17825797 bytes, so both directions
        // end with a partial block.
        const qint64 downSize = 23 * kMiB + 11;
        const qint64 upSize = 17 * kMiB + 5;
        QVERIFY(writeFile(served.disk + "/down.bin", downSize, 61));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(served.port, served.user, served.password);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));

        const Download whole = download(c.connection, served.folder + "down.bin");
        QVERIFY(whole.ok && whole.closed && whole.blocksExact);
        QVERIFY(whole.data == fixtureBytes(downSize, 61));
        // The offset is off any block boundary too: 9437187, which leaves 24117259 - 9437187 =
        // 14680072 bytes for the tail.
        const qint64 offset = 9 * kMiB + 3;
        const Download tail = download(c.connection, served.folder + "down.bin", downSize, offset);
        QVERIFY(tail.ok && tail.closed);
        QVERIFY(tail.data == fixtureBytes(downSize, 61).mid(offset));
        const Upload up = upload(c.connection, served.folder + "up.bin", fixtureBytes(upSize, 62));
        QVERIFY(up.opened && up.allWritten && up.closed);
        QVERIFY(fileHasFixtureContent(served.disk + "/up.bin", upSize, 62));

        // Cancel: once 3 MiB have moved the wait hook says stop; it is due again 40 ms later and
        // runs at the next wait for the server, which comes long before the end of the file.
        const qint64 cancelAt = 3 * kMiB;
        // Sleeping 60 ms outlasts the 40 ms after which the hook is due, so the next wait for the
        // server is sure to call it. Returning false is what cancels.
        const auto cancelFromNowOn = [] {
            InternetSetWaitHook([] { return false; });
            QTest::qSleep(60);
        };
        char block[1024];
        HINTERNET reading =
            FtpOpenFileA(c.connection, served.folder + "down.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        QVERIFY(reading);
        qint64 read = 0;
        bool ok = true;
        // The bound of 64 * 1024 blocks of 1024 bytes is 64 MiB, well above the file size; it ends
        // the loop even if the reads never report an end.
        for (int i = 0; ok && i < 64 * 1024; ++i) {
            // The equality is met because the position moves in full 1024-byte blocks: 3145728 /
            // 1024 = 3072 reads. A block size that does not divide cancelAt would step over it and
            // the hook would never be set.
            if (read == cancelAt)
                cancelFromNowOn();
            DWORD n = 0;
            ok = InternetReadFile(reading, block, sizeof block, &n);
            // Success with no bytes is the end of the file. It leaves ok true, so a download that
            // ran to its end uncancelled fails the check below.
            if (ok && n == 0)
                break;
            read += n;
        }
        // Taken at once, before the close can replace the last error.
        const DWORD readError = InternetGetLastError();
        // The hook applies to the whole process; left in place, it would cancel the operations
        // that follow as well.
        InternetSetWaitHook(nullptr);
        InternetCloseHandle(reading);
        QVERIFY(!ok);
        QCOMPARE(readError, ERROR_INTERNET_OPERATION_CANCELLED);
        // The count may pass cancelAt, since data already buffered is handed out without a wait
        // and the hook only runs at a wait. It must still stop short of the whole file.
        QVERIFY2(read >= cancelAt && read < downSize, qPrintable(QString::number(read)));

        HINTERNET writing =
            FtpOpenFileA(c.connection, served.folder + "cut.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
        QVERIFY(writing);
        const QByteArray content = fixtureBytes(upSize, 63);
        qint64 written = 0;
        ok = true;
        while (ok && written < content.size()) {
            // Reached after 3072 writes of 1024 bytes, just as in the read loop.
            if (written == cancelAt)
                cancelFromNowOn();
            DWORD n = 0;
            ok = InternetWriteFile(writing, content.constData() + written, sizeof block, &n);
            // A failed call adds nothing, whatever it left in n.
            written += ok ? n : 0;
        }
        const DWORD writeError = InternetGetLastError();
        InternetSetWaitHook(nullptr);
        InternetCloseHandle(writing);
        QVERIFY(!ok);
        QCOMPARE(writeError, ERROR_INTERNET_OPERATION_CANCELLED);
        QVERIFY2(written >= cancelAt && written < content.size(), qPrintable(QString::number(written)));
        // Only part of the content may have arrived. A file that does not exist has size 0 here
        // and passes too.
        QVERIFY(QFileInfo(served.disk + "/cut.bin").size() < upSize);

        // The next operation logs in again, without asking about the host key.
        QVERIFY(listAll(c.connection, served.folder + "*.*").contains("up.bin"));
        QCOMPARE(trust.asked.size(), 1);
    }

    // The number of questions is the running tally of this test: refused makes 1, once 2, again 3,
    // always 4, later adds none, and the changed key makes 5. Each connection sits in a block of
    // its own, so it is closed before the next one starts and no session is carried over.
    void hostKeyTrust()
    {
        SftpServer server;
        QVERIFY(server.start());
        // No answers are scripted, and a question without an answer counts as a refusal. The same
        // holds below whenever the single answer has been used up.
        TrustScript trust;
        {
            SftpConnection refused(server.port(), server.user(), server.password());
            QVERIFY(refused.connection == nullptr);
            QCOMPARE(refused.error, ERROR_INTERNET_INVALID_CA);
        }
        QCOMPARE(trust.asked.size(), 1);
        // Refers into the list of questions, which grows with later connections and may then move
        // its elements. It is therefore read only before the next connection.
        const InternetPeerIdentity& identity = trust.asked.at(0);
        QCOMPARE(identity.kind, InternetPeerIdentity::Kind::SshHostKey);
        QCOMPARE(identity.situation, InternetPeerIdentity::Situation::FirstContact);
        QCOMPARE(identity.host, QByteArray("127.0.0.1"));
        QCOMPARE(identity.port, server.port());
        QCOMPARE(identity.keyType, QByteArray("ED25519"));
        QCOMPARE(identity.fingerprint, server.hostKeyFingerprint());
        // No login was tried.
        QCOMPARE(countStarting(server.log(), QStringLiteral("AUTH")), 0);
        QVERIFY(!QFileInfo::exists(m_store));

        // Once is good for one session: the first connection uses up the answer and stores
        // nothing, so the second has to ask again and is refused.
        trust.answers = {InternetTrust::Once};
        {
            SftpConnection once(server.port(), server.user(), server.password());
            QVERIFY(once.connection);
        }
        {
            SftpConnection again(server.port(), server.user(), server.password());
            QVERIFY(again.connection == nullptr);
        }
        QCOMPARE(trust.asked.size(), 3);
        QVERIFY(!QFileInfo::exists(m_store));

        // Always writes the key to the store, so the later connection gets in although no answer
        // is left.
        trust.answers = {InternetTrust::Always};
        {
            SftpConnection always(server.port(), server.user(), server.password());
            QVERIFY(always.connection);
        }
        {
            SftpConnection later(server.port(), server.user(), server.password());
            QVERIFY(later.connection);
        }
        QCOMPARE(trust.asked.size(), 4);
        QCOMPARE(findTrustedPeer("127.0.0.1", server.port(), "ssh")->fingerprint, server.hostKeyFingerprint());
        // A new process, with nobody to ask, connects by the stored key.
        const int loginsBefore = countStarting(server.log(), QStringLiteral("PASSWORD user accepted"));
        QVERIFY(storedTrustProcessConnects({m_store,
                                            QString::number(server.port()),
                                            QString::fromUtf8(server.user()),
                                            QString::fromUtf8(server.password())}));
        QCOMPARE(countStarting(server.log(), QStringLiteral("PASSWORD user accepted")), loginsBefore + 1);

        // The same host and port with another key: refused, both fingerprints shown.
        const QByteArray first = server.hostKeyFingerprint();
        // Read before the stop, so the new server can take the same port. The options name no host
        // key file, so the restart brings a new key.
        const quint16 port = server.port();
        SftpServer::Options options;
        options.port = port;
        server.stop();
        QVERIFY(server.start(options));
        // The remaining checks mean something only if the key really is another one.
        QVERIFY(server.hostKeyFingerprint() != first);
        {
            SftpConnection changed(port, server.user(), server.password());
            QVERIFY(changed.connection == nullptr);
            QCOMPARE(changed.error, ERROR_INTERNET_INVALID_CA);
        }
        QCOMPARE(trust.asked.size(), 5);
        QCOMPARE(trust.asked.at(4).situation, InternetPeerIdentity::Situation::Changed);
        // The question carries the stored fingerprint and the presented one, so that a user can
        // compare them.
        QCOMPARE(trust.asked.at(4).storedFingerprint, first);
        QCOMPARE(trust.asked.at(4).fingerprint, server.hostKeyFingerprint());
        QCOMPARE(countStarting(server.log(), QStringLiteral("AUTH")), 0);
        // Refusing the changed key leaves the stored one as it was.
        QCOMPARE(findTrustedPeer("127.0.0.1", port, "ssh")->fingerprint, first);
    }

    // Without a password and without key files, the user's agent logs in with the key it holds.
    void agentLogin()
    {
        // The server knows the public half of the key in m_keys, but the client still has the
        // empty setup from init. The agent is thus its only source for that key.
        SshdServer sshd;
        QFile pub(m_keys + QStringLiteral("/id_ed25519.pub"));
        QVERIFY(pub.open(QIODevice::ReadOnly));
        QVERIFY(sshd.start(pub.readAll()));
        QTemporaryDir agentDir;
        QVERIFY(agentDir.isValid());
        const QString socket = agentDir.path() + QStringLiteral("/agent.sock");
        QProcess agent;
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        agent.setStandardOutputFile(QProcess::nullDevice());
        // -D keeps the agent in the foreground, so this QProcess is the agent itself and
        // terminate() ends it; -a makes it listen on the chosen socket.
        agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
        QVERIFY(agent.waitForStarted(10000));
        // A started process does not mean a ready socket, so this polls for up to 100 * 50 ms = 5
        // s.
        for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i)
            QTest::qWait(50);
        QVERIFY(QFileInfo::exists(socket));
        QProcess add;
        // Only ssh-add gets the variable here; the test process stays without an agent until just
        // before it connects.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        add.setProcessEnvironment(environment);
        add.start(QStringLiteral("ssh-add"), {m_keys + QStringLiteral("/id_ed25519")});
        QVERIFY(add.waitForFinished(10000));
        QCOMPARE(add.exitCode(), 0);

        qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection withAgent(sshd.port(), SshdServer::userName(), QByteArray());
        // Unset and the agent ended before the result is checked, because a failing QVERIFY
        // returns at once and would leave the variable to later tests.
        qunsetenv("SSH_AUTH_SOCK");
        agent.terminate();
        QVERIFY(agent.waitForFinished(10000));
        QVERIFY2(withAgent.connection, qPrintable(QString::number(withAgent.error)));
        QByteArray current;
        QVERIFY(FtpGetCurrentDirectoryA(withAgent.connection, current));
        QCOMPARE(current, QFile::encodeName(QDir::homePath()));
    }

    void refusedLogins_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<DWORD>("error");
        QTest::addRow("wrong password") << "password" << ERROR_INTERNET_LOGIN_FAILURE;
        QTest::addRow("no password, no key") << "nothing" << ERROR_INTERNET_LOGIN_FAILURE;
        // A client whose only key is RSA gets an error of its own, so it can be told apart from a
        // login the server refused.
        QTest::addRow("no password, an RSA key only") << "rsa" << ERROR_INTERNET_SSH_RSA_KEY_ONLY;
        QTest::addRow("a key the server does not know") << "unknown key" << ERROR_INTERNET_LOGIN_FAILURE;
    }

    void refusedLogins()
    {
        QFETCH(QString, login);
        QFETCH(DWORD, error);
        // Starts empty. The "nothing" and "password" rows leave it so; the other two put in one
        // key that sshd was not given.
        QTemporaryDir keys;
        QVERIFY(keys.isValid());
        SshdServer sshd;
        QFile pub(m_keys + QStringLiteral("/id_ed25519.pub"));
        QVERIFY(pub.open(QIODevice::ReadOnly));
        QVERIFY(sshd.start(pub.readAll()));
        QByteArray password;
        if (login == "password") {
            password = "wrong";
        } else if (login == "rsa") {
            QVERIFY(!makeSshKey(keys.path(), QStringLiteral("id_rsa"), QStringLiteral("rsa")).isEmpty());
        } else if (login == "unknown key") {
            QVERIFY(!makeSshKey(keys.path(), QStringLiteral("id_ecdsa"), QStringLiteral("ecdsa")).isEmpty());
        }
        useKeyFolder(keys.path());
        TrustScript trust;
        // The host key has to be accepted first, or each row would end with
        // ERROR_INTERNET_INVALID_CA before a login is tried.
        trust.answers = {InternetTrust::Once};
        SftpConnection c(sshd.port(), SshdServer::userName(), password);
        QVERIFY(c.connection == nullptr);
        QCOMPARE(c.error, error);
    }

    void droppedTransfer_data()
    {
        QTest::addColumn<bool>("uploading");
        QTest::addRow("download") << false;
        QTest::addRow("upload") << true;
    }

    void droppedTransfer()
    {
        QFETCH(bool, uploading);
        SftpServer server;
        SftpServer::Options options;
        // Dropping after 1 MiB falls well inside both transfers, of 6 MiB down and 16 MiB up.
        options.dropAfterBytes = kMiB;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + "/big.bin", 6 * kMiB, 51));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(server.port(), server.user(), server.password());
        QVERIFY(c.connection);
        if (uploading) {
            const Upload u = upload(c.connection, "/part.bin", fixtureBytes(16 * kMiB, 52));
            QVERIFY(u.opened);
            // Writes may be taken into a buffer before the server has them, so the loss can show
            // up in a write or only at the close. Either one counts; success of both would mean
            // the drop went unnoticed.
            QVERIFY(!(u.allWritten && u.closed));
        } else {
            // The drop can come before the open has seen any data (the open fails) or during the
            // reads (a read fails); either way the failure is told and never looks like the end.
            const Download d = download(c.connection, "/big.bin");
            QVERIFY(!d.opened || !d.ok);
            QVERIFY(d.data.size() < 6 * kMiB);
        }
        // The next operation logs in again (the host key stays trusted for the session).
        QVERIFY(listAll(c.connection, "/*.*").contains("big.bin"));
        QCOMPARE(trust.asked.size(), 1);
    }

    void frozenServer_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addRow("command") << "delete";
        QTest::addRow("listing") << "list";
        QTest::addRow("open for reading") << "read";
        QTest::addRow("open for writing") << "write";
    }

    // A server that stops answering (its process stopped, its connection left open): each kind of
    // operation fails after the reply timeout instead of waiting for ever, and the session works
    // again once the server does.
    void frozenServer()
    {
        QFETCH(QString, operation);
        SftpServer server;
        QVERIFY(server.start());
        QVERIFY(writeFile(server.root() + "/a.txt", QByteArray("a")));
        QVERIFY(writeFile(server.root() + "/kept.txt", QByteArray("kept")));
        // Changes the current settings instead of building new ones, which keeps the key folder
        // from init. The next init removes the short timeouts again.
        InternetSettings settings = InternetGetSettings();
        settings.responseTimeoutMs = 1000;
        settings.connectTimeoutMs = 2000;
        InternetSetSettings(settings);
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(server.port(), server.user(), server.password());
        QVERIFY(c.connection);

        // Frozen only after the login, so the operation below meets a session that was working.
        QVERIFY(server.freeze(true));
        QElapsedTimer clock;
        clock.start();
        // Each row sets only one of handle and done. The other keeps its failure value, so one
        // check afterwards covers all four rows.
        HINTERNET handle = nullptr;
        bool done = false;
        if (operation == "delete") {
            done = FtpDeleteFileA(c.connection, "/a.txt");
        } else if (operation == "list") {
            WIN32_FIND_DATAA data{};
            handle = FtpFindFirstFileA(c.connection, "/*.*", &data, 0, 0);
        } else {
            const DWORD access = operation == "read" ? GENERIC_READ : GENERIC_WRITE;
            const QByteArray path = operation == "read" ? "/a.txt" : "/b.txt";
            handle = FtpOpenFileA(c.connection, path, access, FTP_TRANSFER_TYPE_BINARY, 0);
        }
        const DWORD error = InternetGetLastError();
        const qint64 elapsed = clock.elapsed();
        // There is a handle only if the operation succeeded against expectation; it is closed
        // before the check reports that.
        if (handle)
            InternetCloseHandle(handle);
        // The server is resumed before the results are checked, since a failing check returns at
        // once and would leave its process stopped.
        QVERIFY(server.freeze(false));

        QVERIFY(!done && handle == nullptr);
        QCOMPARE(error, ERROR_INTERNET_TIMEOUT);
        // Generous next to timeouts of 1 s and 2 s: the limit is there to catch an endless wait,
        // not to measure the timeout.
        QVERIFY2(elapsed < 15000, qPrintable(QString::number(elapsed)));
        // The request itself may still be carried out once the server goes on.
        QVERIFY(listAll(c.connection, "/*.*").contains("kept.txt"));
        QCOMPARE(trust.asked.size(), 1);
    }

    void reconnectAfterTheServerDroppedTheSession()
    {
        const QString hostKey = m_dir.path() + QStringLiteral("/reconnect_host_key");
        SftpServer server;
        SftpServer::Options options;
        // Keeps the key across both starts. With a new key, as in hostKeyTrust, the reconnect
        // would raise the question again and be refused.
        options.hostKeyFile = hostKey;
        QVERIFY(server.start(options));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(server.port(), server.user(), server.password());
        QVERIFY(c.connection);
        // The server goes away and comes back on the same port with the same key: the idle
        // session is dead, and the next operation logs in again by itself.
        options.port = server.port();
        server.stop();
        QVERIFY(server.start(options));
        // Written after the restart, so a listing left over from the first session could not
        // contain it.
        QVERIFY(writeFile(server.root() + "/after.txt", QByteArray("after")));
        bool found = false;
        QVERIFY(listAll(c.connection, "/*.*", &found).contains("after.txt"));
        QVERIFY(found);
        QVERIFY(FtpDeleteFileA(c.connection, "/after.txt"));
        QCOMPARE(trust.asked.size(), 1);
    }

    void connectThroughTheWindow()
    {
        SftpServer server;
        QVERIFY(server.start());
        QVERIFY(writeFile(server.root() + "/readme.txt", QByteArray("hello")));
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        ConnectRequest r = loopbackRequest(server.user(), server.password(), server.port());
        r.server = QStringLiteral("sftp://127.0.0.1");
        // Scripted beforehand, because the host key question comes up while SessionConnect is
        // still running.
        prompt->answerChoice(0);
        SessionConnect(*window, r);
        // All results are copied while the window is open and checked only after it is closed, so
        // a failing check cannot leave the window behind.
        const QList<ChoiceRequest> questions = prompt->choices();
        const bool connected = session().connected();
        const QString lock = window->lblLock()->accessibleName();
        const QStringList lines = LogLines();
        QCOMPARE(closeMainWindow(window, prompt), 0);

        QVERIFY2(connected, qPrintable(lines.join(u'\n')));
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions.at(0).text.contains(QStringLiteral("Key type: ED25519")));
        QVERIFY(questions.at(0).text.contains(QStringLiteral("Fingerprint: ") +
                                              QString::fromLatin1(server.hostKeyFingerprint())));
        QVERIFY(questions.at(0).text.contains(QStringLiteral("Server: 127.0.0.1, port ") + r.port));
        QCOMPARE(lock, QStringLiteral("Encrypted: SSH"));
        // The positions in the log are fixed, so a line added earlier in the connect shifts them.
        // value() gives an empty string past the end, which makes a short log fail the check
        // instead of crashing.
        QVERIFY(lines.value(1).endsWith(QStringLiteral(" > Connecting to: sftp://127.0.0.1...")));
        QVERIFY(lines.value(4).endsWith(QStringLiteral(" > Encrypted: SSH.")));
    }
};

int main(int argc, char** argv)
{
    // Six arguments are the program name, the switch, the store file, the port, the user and the
    // password. In that case the program is the helper process of hostKeyTrust: it runs no tests
    // and returns the connect result as its exit status.
    if (argc == 6 && qstrcmp(argv[1], kStoredTrustSwitch) == 0) {
        QCoreApplication app(argc, argv);
        return connectWithStoredTrust(
            QString::fromLocal8Bit(argv[2]), quint16(QByteArray(argv[3]).toUInt()), argv[4], argv[5]);
    }
    QApplication app(argc, argv);
    // Fixes the logical resolution at 96 dpi, so the window is laid out alike whatever the screen
    // reports.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSftp test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_sftp.moc"
