// SFTP sessions kept alive and reached through jump hosts, against real servers on 127.0.0.1:
// keep-alive messages on an idle session (asyncssh logs them), none when off, and a server that
// stops answering them ends the connection (the next operation logs in anew); ProxyJump through
// one and two OpenSSH sshd, each hop with its own host-key question and login, files byte for
// byte both ways, a connection through a jump host made again after it ended (nothing asked),
// and a jump host that refuses the login or, by its PermitOpen, the way to the target: the
// connect fails and names the hop (and the target, reachable straight all the while, is never
// logged in to: it is reached only through the jump host).

#include "session/inetlanes.h"
#include "session/truststore.h"
#include "session/wininet.h"
#include "support/ftpservers.h"
#include "support/inettools.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace larkspan;
using namespace larkspan::test;
using larkspan::inet::LaneSet;

namespace
{

constexpr qint64 kMiB = 1024 * 1024;

int countContaining(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

/// An SFTP connection made with options of the user's OpenSSH set-up.
struct OptionConnection
{
    HINTERNET open = nullptr;
    HINTERNET connection = nullptr;
    DWORD error = ERROR_SUCCESS;

    OptionConnection(quint16 port, const QByteArray& user, const QByteArray& password, const InternetSshOptions& ssh)
    {
        open = InternetOpenA("sftp", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        connection = InternetConnectSftpA(open, "127.0.0.1", port, user, password, ssh);
        error = InternetGetLastError();
    }
    ~OptionConnection()
    {
        InternetCloseHandle(connection);
        InternetCloseHandle(open);
    }
    OptionConnection(const OptionConnection&) = delete;
    OptionConnection& operator=(const OptionConnection&) = delete;
};

} // namespace

class TestSshHops : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_keys;
    QByteArray m_publicKey;

    /// sshd instances from the last one (the target) back to the first jump host: each one but
    /// the target lets its clients reach only the next one (PermitOpen).
    bool startChain(int hops, std::vector<std::unique_ptr<SshdServer>>& chain)
    {
        chain.clear();
        for (int i = 0; i <= hops; ++i) {
            auto sshd = std::make_unique<SshdServer>();
            QByteArray extra;
            if (i > 0) {
                extra =
                    "AllowTcpForwarding yes\nPermitOpen 127.0.0.1:" + QByteArray::number(chain.front()->port()) + "\n";
            }
            if (!sshd->start(m_publicKey, extra))
                return false;
            chain.insert(chain.begin(), std::move(sshd));
        }
        return true;
    }

    static InternetSshOptions jumpsThrough(const std::vector<std::unique_ptr<SshdServer>>& chain)
    {
        InternetSshOptions ssh;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            InternetSshJump jump;
            jump.host = "127.0.0.1";
            jump.port = chain[i]->port();
            jump.user = SshdServer::userName();
            ssh.jumps.append(jump);
        }
        return ssh;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        qunsetenv("SSH_AUTH_SOCK");
        setTrustStoreFile(m_dir.path() + QStringLiteral("/known-servers"));
        m_keys = m_dir.path() + QStringLiteral("/ssh");
        m_publicKey = makeSshKey(m_keys, QStringLiteral("id_ed25519"), QStringLiteral("ed25519"));
        QVERIFY(!m_publicKey.isEmpty());
    }

    void init()
    {
        QFile::remove(m_dir.path() + QStringLiteral("/known-servers"));
        InternetSettings settings;
        settings.sshKeyFolder = QFile::encodeName(m_keys);
        InternetSetSettings(settings);
        InternetSetWaitHook(nullptr);
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
        InternetSetSettings(InternetSettings{});
    }

    void keepAliveWhenIdle_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addRow("every 2 s") << 2;
        QTest::addRow("off") << 0;
    }

    // An idle session sends keep-alives as often as asked, driven by the event loop alone, and
    // stays the same connection; with keep-alive off the server hears nothing while it is idle.
    void keepAliveWhenIdle()
    {
        QFETCH(int, seconds);
        SftpServer server;
        QVERIFY(server.start());
        QVERIFY(writeFile(server.root() + "/f.bin", 70000, 4));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        InternetSshOptions ssh;
        ssh.keepAliveSeconds = seconds;
        OptionConnection c(server.port(), server.user(), server.password(), ssh);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QTest::qWait(7000);
        const int keepAlives = countContaining(server.log(), QStringLiteral("KEEPALIVE"));
        if (seconds > 0)
            QVERIFY2(keepAlives >= 2 && keepAlives <= 4, qPrintable(QString::number(keepAlives)));
        else
            QCOMPARE(keepAlives, 0);
        const Download d = download(c.connection, "/f.bin");
        QVERIFY(d.ok && d.data == fixtureBytes(70000, 4));
        QCOMPARE(countContaining(server.log(), QStringLiteral("PASSWORD user accepted")), 1);
    }

    // A server that stops answering: after ServerAliveCountMax keep-alives unanswered the
    // connection is ended while idle, so once the server answers again the next listing logs in
    // anew (the old connection would have served it otherwise).
    void keepAliveUnansweredEndsTheConnection()
    {
        SftpServer server;
        QVERIFY(server.start());
        QVERIFY(writeFile(server.root() + "/f.bin", 100, 2));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        InternetSshOptions ssh;
        ssh.keepAliveSeconds = 2;
        ssh.keepAliveCountMax = 2;
        OptionConnection c(server.port(), server.user(), server.password(), ssh);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QTest::qWait(1000);
        QVERIFY(server.freeze(true));
        // Silent for 2 s: the first keep-alive; 4 s: the second; 6 s: the end.
        QTest::qWait(8000);
        QVERIFY(server.freeze(false));
        QVERIFY(listAll(c.connection, "/*.*").contains("f.bin"));
        QCOMPARE(countContaining(server.log(), QStringLiteral("PASSWORD user accepted")), 2);
        QCOMPARE(trust.asked.size(), 1);
    }

    void throughJumpHosts_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addRow("one jump host") << 1;
        QTest::addRow("two jump hosts") << 2;
    }

    // ProxyJump: every host of the chain is asked about once, in order, and logged in to once;
    // a listing, a large download and upload byte for byte, and further connection handles of
    // the session (one, then four at once in lanes) sharing the one connection through the chain.
    void throughJumpHosts()
    {
        QFETCH(int, hops);
        std::vector<std::unique_ptr<SshdServer>> chain;
        QVERIFY(startChain(hops, chain));
        const SshdServer& target = *chain.back();
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QByteArray folder = QFile::encodeName(files.path()) + '/';
        const qint64 size = 9 * kMiB + 77;
        QVERIFY(writeFile(files.path() + "/big.bin", size, 8));
        TrustScript trust;
        for (int i = 0; i <= hops; ++i)
            trust.answers.append(InternetTrust::Once);
        OptionConnection c(target.port(), SshdServer::userName(), "", jumpsThrough(chain));
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QCOMPARE(trust.asked.size(), hops + 1);
        for (int i = 0; i <= hops; ++i) {
            QCOMPARE(trust.asked[i].port, chain[std::size_t(i)]->port());
            QCOMPARE(trust.asked[i].fingerprint, chain[std::size_t(i)]->hostKeyFingerprint());
        }
        QVERIFY(listAll(c.connection, folder + "*.*").contains("big.bin"));
        const Download d = download(c.connection, folder + "big.bin", 64 * kMiB);
        QVERIFY(d.ok && d.closed);
        QVERIFY(d.data == fixtureBytes(size, 8));
        HINTERNET second = InternetDuplicateConnectionA(c.connection);
        QVERIFY(second);
        const Upload u = upload(second, folder + "up.bin", fixtureBytes(size, 9));
        InternetCloseHandle(second);
        QVERIFY(u.opened && u.allWritten && u.closed);
        QVERIFY(fileHasFixtureContent(files.path() + "/up.bin", size, 9));
        // Four lanes at once, each with a connection handle of its own, all waiting on the chain.
        constexpr int kFiles = 12;
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(writeFile(files.path() + QStringLiteral("/s%1.bin").arg(i), 300 * 1024 + i, quint32(i + 20)));
        int next = 0;
        int good = 0;
        LaneSet lanes;
        for (int lane = 0; lane < 4; ++lane) {
            lanes.add([&] {
                HINTERNET h = InternetDuplicateConnectionA(c.connection);
                while (h && next < kFiles) {
                    const int i = next++;
                    const Download part = download(h, folder + "s" + QByteArray::number(i) + ".bin");
                    good += part.ok && part.data == fixtureBytes(300 * 1024 + i, quint32(i + 20)) ? 1 : 0;
                }
                InternetCloseHandle(h);
            });
        }
        lanes.run();
        QCOMPARE(good, kFiles);
        for (const auto& sshd : chain)
            QCOMPARE(sshd->acceptedLogins(), 1);
    }

    // asyncssh (a password login) behind an sshd jump host (a key login): a keep-alive unanswered
    // through the tunnel ends the connection, and the next listing connects again through the
    // jump host with only the keys trusted at first, nothing asked.
    void againThroughTheJumpHost()
    {
        SftpServer target;
        QVERIFY(target.start());
        QVERIFY(writeFile(target.root() + "/f.bin", 5000, 6));
        SshdServer jump;
        QVERIFY(jump.start(m_publicKey, "PermitOpen 127.0.0.1:" + QByteArray::number(target.port()) + "\n"));
        TrustScript trust;
        trust.answers = {InternetTrust::Once, InternetTrust::Once};
        InternetSshOptions ssh;
        InternetSshJump hop;
        hop.host = "127.0.0.1";
        hop.port = jump.port();
        hop.user = SshdServer::userName();
        ssh.jumps = {hop};
        ssh.keepAliveSeconds = 2;
        ssh.keepAliveCountMax = 1;
        OptionConnection c(target.port(), target.user(), target.password(), ssh);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QVERIFY(target.freeze(true));
        QTest::qWait(6000);
        QVERIFY(target.freeze(false));
        const Download d = download(c.connection, "/f.bin");
        QVERIFY(d.ok && d.data == fixtureBytes(5000, 6));
        QCOMPARE(trust.asked.size(), 2);
        QCOMPARE(jump.acceptedLogins(), 2);
        QCOMPARE(countContaining(target.log(), QStringLiteral("PASSWORD user accepted")), 2);
    }

    void jumpHostFails_data()
    {
        QTest::addColumn<bool>("loginRefused"); ///< else the way to the target is not allowed
        QTest::addRow("the way to the target not allowed") << false;
        QTest::addRow("the login refused") << true;
    }

    // A jump host that may not open the way to the target, or that refuses the login: the connect
    // fails, says at which hop, and the target, which is there on 127.0.0.1 all the while, never
    // sees a login.
    void jumpHostFails()
    {
        QFETCH(bool, loginRefused);
        SshdServer target;
        SshdServer jump;
        QVERIFY(target.start(m_publicKey));
        const QByteArray otherKey =
            loginRefused
                ? makeSshKey(m_dir.path() + QStringLiteral("/other"), QStringLiteral("k"), QStringLiteral("ed25519"))
                : m_publicKey;
        QVERIFY(!otherKey.isEmpty());
        const quint16 permitted = loginRefused ? target.port() : quint16(target.port() == 1 ? 2 : 1);
        QVERIFY(jump.start(otherKey, "PermitOpen 127.0.0.1:" + QByteArray::number(permitted) + "\n"));
        TrustScript trust;
        trust.answers = {InternetTrust::Once, InternetTrust::Once};
        InternetSshOptions ssh;
        InternetSshJump hop;
        hop.host = "127.0.0.1";
        hop.port = jump.port();
        hop.user = SshdServer::userName();
        ssh.jumps = {hop};
        OptionConnection c(target.port(), SshdServer::userName(), "", ssh);
        QVERIFY(c.connection == nullptr);
        QCOMPARE(c.error, loginRefused ? ERROR_INTERNET_LOGIN_FAILURE : ERROR_INTERNET_CANNOT_CONNECT);
        const QString at = QStringLiteral("the jump host 127.0.0.1, port %1").arg(jump.port());
        QCOMPARE(InternetLastJumpProblem(),
                 loginRefused ? QStringLiteral("at ") + at
                              : at + QStringLiteral(", did not open the way to 127.0.0.1, port %1").arg(target.port()));
        QCOMPARE(trust.asked.size(), 1);
        QCOMPARE(jump.acceptedLogins(), loginRefused ? 0 : 1);
        QCOMPARE(target.acceptedLogins(), 0);
    }
};

QTEST_MAIN(TestSshHops)
#include "test_sshhops.moc"
