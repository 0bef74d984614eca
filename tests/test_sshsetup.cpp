// The user's OpenSSH set-up against OpenSSH's sshd on 127.0.0.1, with HOME pointed at a folder
// of the test's own: a host key found in ~/.ssh/known_hosts (plain, hashed by ssh-keygen -H, a
// pattern) connects without a question, a different one brings the change warning with both
// fingerprints, a revoked one is refused before any login; an alias of ~/.ssh/config (through
// Include) typed in the server box connects where it says with its key file, and the log says so;
// one reached through ProxyJump goes through the jump host, named in the log; one reached through
// a ProxyCommand is refused rather than reached straight; keep-alive as ServerAliveInterval or
// the program's setting says.

#include "session/connecttarget.h"
#include "session/inetsftp.h"
#include "session/knownhosts.h"
#include "session/sessionstate.h"
#include "session/trustprompt.h"
#include "session/truststore.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/inettools.h"
#include "support/logcheck.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/transferprefs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

struct Connection
{
    HINTERNET open = nullptr;
    HINTERNET connection = nullptr;
    DWORD error = ERROR_SUCCESS;

    explicit Connection(quint16 port)
    {
        open = InternetOpenA("sftp", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        connection = InternetConnectA(open, "127.0.0.1", port, SshdServer::userName(), "", INTERNET_SERVICE_SFTP, 0, 0);
        error = InternetGetLastError();
    }
    ~Connection()
    {
        InternetCloseHandle(connection);
        InternetCloseHandle(open);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

int countContaining(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text) == text.size();
}

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Hashes the names of a known_hosts file in place, as `ssh-keygen -H` does.
bool hashKnownHosts(const QString& path)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), path});
    const bool ok =
        keygen.waitForFinished(30000) && keygen.exitStatus() == QProcess::NormalExit && keygen.exitCode() == 0;
    QFile::remove(path + QStringLiteral(".old"));
    return ok;
}

} // namespace

class TestSshSetup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    QString m_ssh;   // ~/.ssh of these tests
    QString m_store; // the program's own store of trusted servers
    SshdServer m_sshd;
    QByteArray m_otherKey; // an ed25519 key that is not the server's

    QString knownHosts() const
    {
        return m_ssh + QStringLiteral("/known_hosts");
    }
    QByteArray serverName() const
    {
        return "[127.0.0.1]:" + QByteArray::number(m_sshd.port());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QStandardPaths::setTestModeEnabled(true);
        qunsetenv("SSH_AUTH_SOCK");
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // The key files are the default ones of ~/.ssh.
        InternetSetSettings(InternetSettings{});
        m_ssh = m_home.path() + QStringLiteral("/.ssh");
        m_store = m_home.path() + QStringLiteral("/known-servers");
        const QByteArray key = makeSshKey(m_ssh, QStringLiteral("id_ed25519"), QStringLiteral("ed25519"));
        QVERIFY(!key.isEmpty());
        QVERIFY(m_sshd.start(key));
        m_otherKey =
            makeSshKey(m_home.path() + QStringLiteral("/other"), QStringLiteral("k"), QStringLiteral("ed25519"))
                .split(' ')
                .mid(0, 2)
                .join(' ');
        QVERIFY(!m_otherKey.isEmpty());
    }

    void init()
    {
        QFile::remove(m_store);
        setTrustStoreFile(m_store);
        QFile::remove(knownHosts());
        QFile::remove(m_ssh + QStringLiteral("/config"));
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
        qputenv("HOME", m_oldHome);
    }

    void trustedFromKnownHosts_data()
    {
        QTest::addColumn<QString>("hosts"); // %1: the server's [host]:port
        QTest::addColumn<bool>("hashed");
        QTest::addColumn<int>("line");
        QTest::addRow("plain [host]:port") << "%1" << false << 2;
        QTest::addRow("hashed by ssh-keygen -H") << "%1" << true << 2;
        QTest::addRow("a pattern in a list") << "nothing.example,[127.0.0.?]:*" << false << 2;
    }

    // Nothing is asked and nothing is stored in the program's own store: the key is the user's.
    void trustedFromKnownHosts()
    {
        QFETCH(QString, hosts);
        QFETCH(bool, hashed);
        QFETCH(int, line);
        const QByteArray name = hosts.replace(QStringLiteral("%1"), QString::fromLatin1(serverName())).toLatin1();
        QVERIFY(
            writeText(knownHosts(), "other.example " + m_otherKey + "\n" + name + ' ' + m_sshd.hostPublicKey() + "\n"));
        if (hashed) {
            QVERIFY(hashKnownHosts(knownHosts()));
            QVERIFY(readText(knownHosts()).startsWith("|1|"));
        }
        TrustScript trust;
        const int logins = m_sshd.acceptedLogins();
        Connection c(m_sshd.port());
        QVERIFY2(c.connection, qPrintable(connectFailureReason(c.error)));
        QVERIFY(trust.asked.isEmpty());
        QCOMPARE(m_sshd.acceptedLogins(), logins + 1);
        QString source;
        QVERIFY(InternetQueryHostKeySource(c.connection, source));
        QCOMPARE(source, knownHosts() + QStringLiteral(", line %1").arg(line));
        QVERIFY(!QFileInfo::exists(m_store));
        // Another connection of the session takes the same key without asking.
        HINTERNET second = InternetDuplicateConnectionA(c.connection);
        QVERIFY(second);
        InternetCloseHandle(second);
        QVERIFY(trust.asked.isEmpty());
    }

    // Another key of the same type in known_hosts: the change warning with both fingerprints and
    // the line that holds the other; no login is tried unless the user replaces it, which the
    // program's store then keeps (known_hosts is left as it is).
    void changedKeyWarns()
    {
        const QByteArray text = "# mine\n" + serverName() + ' ' + m_otherKey + "\n";
        QVERIFY(writeText(knownHosts(), text));
        const QByteArray otherFingerprint = inet::sshFingerprint(QByteArray::fromBase64(m_otherKey.split(' ').at(1)));
        const int logins = m_sshd.acceptedLogins();
        TrustScript trust;
        {
            Connection refused(m_sshd.port());
            QVERIFY(refused.connection == nullptr);
            QCOMPARE(refused.error, ERROR_INTERNET_INVALID_CA);
        }
        QCOMPARE(m_sshd.acceptedLogins(), logins);
        QCOMPARE(trust.asked.size(), 1);
        const InternetPeerIdentity identity = trust.asked.at(0);
        QCOMPARE(identity.situation, InternetPeerIdentity::Situation::Changed);
        QCOMPARE(identity.fingerprint, m_sshd.hostKeyFingerprint());
        QCOMPARE(identity.storedFingerprint, otherFingerprint);
        QCOMPARE(identity.storedIn, knownHosts() + QStringLiteral(", line 2"));
        const QString question = trustQuestion(identity);
        QVERIFY2(question.contains(QStringLiteral("not the one your OpenSSH known hosts hold for this server (") +
                                   knownHosts() + QStringLiteral(", line 2)")),
                 qPrintable(question));
        QVERIFY(question.contains(QStringLiteral("Stored fingerprint: ") + QString::fromLatin1(otherFingerprint)));
        QVERIFY(
            question.contains(QStringLiteral("Fingerprint now: ") + QString::fromLatin1(m_sshd.hostKeyFingerprint())));
        QCOMPARE(trustChoices(identity).at(1), QStringLiteral("Replace the stored host key"));

        trust.answers = {InternetTrust::Always};
        {
            Connection replaced(m_sshd.port());
            QVERIFY(replaced.connection);
        }
        QCOMPARE(findTrustedPeer("127.0.0.1", m_sshd.port(), "ssh")->fingerprint, m_sshd.hostKeyFingerprint());
        QCOMPARE(readText(knownHosts()), text);
        {
            Connection later(m_sshd.port());
            QVERIFY(later.connection);
        }
        QCOMPARE(trust.asked.size(), 2);
    }

    // known_hosts holds a key of another type only (OpenSSH and this program's SSH library may
    // choose different host key types): asked as a new key, the question says what is known.
    // A server with several host keys: the one the known hosts hold is the one negotiated (libssh2
    // would take its ECDSA key first and ask about it), so nothing is asked.
    void knownTypeNegotiatedFirst()
    {
        const QString folder = m_home.path() + QStringLiteral("/hostkeys");
        QVERIFY(!makeSshKey(folder, QStringLiteral("ecdsa_host"), QStringLiteral("ecdsa")).isEmpty());
        SshdServer twoKeys;
        QVERIFY(twoKeys.start(readText(m_ssh + QStringLiteral("/id_ed25519.pub")), "HostKey " + QFile::encodeName(folder) + "/ecdsa_host\n"));
        QVERIFY(writeText(knownHosts(),
                          "[127.0.0.1]:" + QByteArray::number(twoKeys.port()) + ' ' + twoKeys.hostPublicKey() + "\n"));
        TrustScript trust;
        Connection c(twoKeys.port());
        QVERIFY2(c.connection, qPrintable(connectFailureReason(c.error)));
        QVERIFY(trust.asked.isEmpty());
    }

    void otherKeyTypeKnownIsAsked()
    {
        const QByteArray ecdsa =
            makeSshKey(m_home.path() + QStringLiteral("/other"), QStringLiteral("ec"), QStringLiteral("ecdsa"))
                .split(' ')
                .mid(0, 2)
                .join(' ');
        QVERIFY(!ecdsa.isEmpty());
        QVERIFY(writeText(knownHosts(), serverName() + ' ' + ecdsa + "\n"));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        Connection c(m_sshd.port());
        QVERIFY(c.connection);
        QCOMPARE(trust.asked.size(), 1);
        const InternetPeerIdentity identity = trust.asked.at(0);
        QCOMPARE(identity.situation, InternetPeerIdentity::Situation::FirstContact);
        QCOMPARE(identity.knownOtherTypes, QList<QByteArray>{"ecdsa-sha2-nistp256"});
        const QString question = trustQuestion(identity);
        QVERIFY2(question.contains(QStringLiteral("Your OpenSSH known hosts hold a key of another type for this "
                                                  "server (ecdsa-sha2-nistp256)")),
                 qPrintable(question));
        QVERIFY(question.endsWith(QStringLiteral("Trust this host key?")));
    }

    void revokedRefused_data()
    {
        QTest::addColumn<QString>("lines"); // %1: the server's [host]:port, %2: its key
        QTest::addColumn<bool>("storedAsTrusted");
        QTest::addRow("@revoked for every host") << "@revoked * %2\n" << false;
        QTest::addRow("@revoked after a line that holds it") << "%1 %2\n@revoked %1 %2\n" << false;
        QTest::addRow("@revoked though the program's store trusts it") << "@revoked [127.0.0.1]:* %2\n" << true;
    }

    // Refused before any login, without a question, with a reason that says why.
    void revokedRefused()
    {
        QFETCH(QString, lines);
        QFETCH(bool, storedAsTrusted);
        lines.replace(QStringLiteral("%1"), QString::fromLatin1(serverName()));
        lines.replace(QStringLiteral("%2"), QString::fromLatin1(m_sshd.hostPublicKey()));
        QVERIFY(writeText(knownHosts(), lines.toLatin1()));
        if (storedAsTrusted) {
            TrustedPeer peer;
            peer.host = "127.0.0.1";
            peer.port = m_sshd.port();
            peer.kind = "ssh";
            peer.fingerprint = m_sshd.hostKeyFingerprint();
            peer.data = QByteArray::fromBase64(m_sshd.hostPublicKey().split(' ').at(1));
            QVERIFY(storeTrustedPeer(peer));
        }
        const int logins = m_sshd.acceptedLogins();
        TrustScript trust;
        trust.answers = {InternetTrust::Always};
        Connection c(m_sshd.port());
        QVERIFY(c.connection == nullptr);
        QCOMPARE(c.error, ERROR_INTERNET_SSH_HOST_KEY_REVOKED);
        QVERIFY(trust.asked.isEmpty());
        QCOMPARE(m_sshd.acceptedLogins(), logins);
        QVERIFY(connectFailureReason(c.error).contains(QStringLiteral("@revoked")));
    }

    // "sftp://web" with the port box at its default and no user: ~/.ssh/config, through an
    // Include, gives the host, port, user and key file (the only key the server takes); the host
    // key is known from known_hosts; the log says what was used. The transfers' connections log
    // in the same way.
    void aliasThroughTheWindow()
    {
        const QString keys = m_ssh + QStringLiteral("/keys");
        const QByteArray webKey = makeSshKey(keys, QStringLiteral("id_web"), QStringLiteral("ed25519"));
        QVERIFY(!webKey.isEmpty());
        SshdServer web;
        QVERIFY(web.start(webKey));
        QVERIFY(writeText(m_ssh + QStringLiteral("/config"), "Include conf.d/*.conf\nHost *\n  Port 1\n"));
        const QString included = m_ssh + QStringLiteral("/conf.d/web.conf");
        QVERIFY(writeText(included,
                          "Host web\n  HostName 127.0.0.1\n  Port " + QByteArray::number(web.port()) + "\n  User " +
                              SshdServer::userName() + "\n  IdentityFile ~/.ssh/keys/id_%n\n  IdentitiesOnly yes\n"));
        QVERIFY(writeText(knownHosts(),
                          "[127.0.0.1]:" + QByteArray::number(web.port()) + ' ' + web.hostPublicKey() + "\n"));

        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        ConnectRequest r;
        r.server = QStringLiteral("sftp://web");
        r.port = QStringLiteral("21");
        SessionConnect(*window, r);
        const bool connected = session().connected();
        HINTERNET duplicate = connected ? InternetDuplicateConnectionA(session().hConnection()) : nullptr;
        const bool duplicated = duplicate != nullptr;
        InternetCloseHandle(duplicate);
        const int port = session().intPort;
        const QStringList lines = LogLines();
        const int choices = prompt->choices().size();
        const int messages = prompt->messages().size();
        QCOMPARE(closeMainWindow(window, prompt), 0);

        QVERIFY2(connected, qPrintable(lines.join(u'\n')));
        QVERIFY(duplicated);
        // The duplicate shares the session's one SSH connection: one login.
        QCOMPARE(web.acceptedLogins(), 1);
        QCOMPARE(choices, 0);
        QCOMPARE(messages, 0);
        QCOMPARE(port, int(web.port()));
        QVERIFY(lines.value(1).endsWith(QStringLiteral(" > Connecting to: sftp://web...")));
        const QString expected = QStringLiteral(" > From %1, %2: web is host 127.0.0.1, port %3, user %4, key file "
                                                "%5/id_web, those keys only.")
                                     .arg(m_ssh + QStringLiteral("/config"),
                                          included,
                                          QString::number(web.port()),
                                          QString::fromUtf8(SshdServer::userName()),
                                          keys);
        QVERIFY2(lines.value(2).endsWith(expected), qPrintable(lines.join(u'\n')));
        const QString known = QStringLiteral(" > Host key known from ") + knownHosts() + QStringLiteral(", line 1.");
        QVERIFY2(
            std::any_of(lines.begin(), lines.end(), [&known](const QString& line) { return line.endsWith(known); }),
            qPrintable(lines.join(u'\n')));
    }

    void keepAliveFromSettingOrConfig_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("sent");
        QTest::addRow("the setting") << 2 << QByteArray() << true;
        QTest::addRow("ServerAliveInterval 0 over the setting")
            << 2 << QByteArray("Host 127.0.0.1\n  ServerAliveInterval 0\n") << false;
        QTest::addRow("ServerAliveInterval with the setting off")
            << 0 << QByteArray("Host 127.0.0.1\n  ServerAliveInterval 2\n") << true;
    }

    // A session connected through the window keeps alive as ~/.ssh/config's ServerAliveInterval
    // says, else as the program's setting (asyncssh logs every keep-alive it gets while idle).
    void keepAliveFromSettingOrConfig()
    {
        QFETCH(int, setting);
        QFETCH(QByteArray, config);
        QFETCH(bool, sent);
        const QString keys = m_home.path() + QStringLiteral("/asyncssh");
        const QByteArray hostKey = makeSshKey(keys, QStringLiteral("host"), QStringLiteral("ed25519"));
        QVERIFY(!hostKey.isEmpty());
        SftpServer server;
        SftpServer::Options options;
        options.hostKeyFile = keys + QStringLiteral("/host");
        QVERIFY(server.start(options));
        QVERIFY(writeText(knownHosts(),
                          "[127.0.0.1]:" + QByteArray::number(server.port()) + ' ' +
                              hostKey.split(' ').mid(0, 2).join(' ') + "\n"));
        if (!config.isEmpty())
            QVERIFY(writeText(m_ssh + QStringLiteral("/config"), config));
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        const int before = transferPreferences().keepAliveSeconds;
        transferPreferences().keepAliveSeconds = setting;
        ConnectRequest r;
        r.server = QStringLiteral("sftp://127.0.0.1");
        r.port = QString::number(server.port());
        r.user = QString::fromUtf8(server.user());
        r.password = QString::fromUtf8(server.password());
        SessionConnect(*window, r);
        const bool connected = session().connected();
        // Two intervals at least; a loaded machine may write the server's log late, so a
        // keep-alive that is due is waited for a while longer.
        QTest::qWait(5000);
        if (sent && connected) {
            for (int i = 0; i < 100 && countContaining(server.log(), QStringLiteral("KEEPALIVE")) == 0; ++i)
                QTest::qWait(100);
        }
        const int keepAlives = countContaining(server.log(), QStringLiteral("KEEPALIVE"));
        const QStringList lines = LogLines();
        transferPreferences().keepAliveSeconds = before;
        QCOMPARE(closeMainWindow(window, prompt), 0);

        QVERIFY2(connected, qPrintable(lines.join(u'\n')));
        if (sent)
            QVERIFY2(keepAlives >= 1, qPrintable(QString::number(keepAlives)));
        else
            QCOMPARE(keepAlives, 0);
    }

    // "sftp://inner", which ~/.ssh/config reaches through ProxyJump: the jump host's own name
    // resolves through the file too (host name, port), both host keys are known from known_hosts
    // (no question), the log names the hop, and the target is reached through the jump host
    // (the only way its PermitOpen allows) with one login on each.
    void proxyJumpThroughTheWindow()
    {
        SshdServer jump;
        QVERIFY(jump.start(readText(m_ssh + QStringLiteral("/id_ed25519.pub")),
                           "PermitOpen 127.0.0.1:" + QByteArray::number(m_sshd.port()) + "\n"));
        const QByteArray jumpPort = QByteArray::number(jump.port());
        QVERIFY(writeText(m_ssh + QStringLiteral("/config"),
                          "Host inner\n  HostName 127.0.0.1\n  Port " + QByteArray::number(m_sshd.port()) +
                              "\n  ProxyJump hop\nHost hop\n  HostName 127.0.0.1\n  Port " + jumpPort + "\n"));
        QVERIFY(writeText(knownHosts(),
                          serverName() + ' ' + m_sshd.hostPublicKey() + "\n[127.0.0.1]:" + jumpPort + ' ' +
                              jump.hostPublicKey() + "\n"));
        const int logins = m_sshd.acceptedLogins();
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        ConnectRequest r;
        r.server = QStringLiteral("sftp://inner");
        r.port = QStringLiteral("21");
        SessionConnect(*window, r);
        const bool connected = session().connected();
        const QStringList lines = LogLines();
        const int choices = prompt->choices().size();
        QCOMPARE(closeMainWindow(window, prompt), 0);

        QVERIFY2(connected, qPrintable(lines.join(u'\n')));
        QCOMPARE(choices, 0);
        QCOMPARE(jump.acceptedLogins(), 1);
        QCOMPARE(m_sshd.acceptedLogins(), logins + 1);
        const QString config = m_ssh + QStringLiteral("/config");
        QVERIFY2(lines.value(2).endsWith(
                     QStringLiteral(": inner is host 127.0.0.1, port %1, through hop.").arg(m_sshd.port())),
                 qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.value(3).endsWith(QStringLiteral(" > Through jump host 1 of 1: hop as %1@127.0.0.1, port %2.")
                                             .arg(QString::fromUtf8(SshdServer::userName()))
                                             .arg(jump.port())),
                 qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.value(4).endsWith(
                     QStringLiteral(" > From %1: hop is host 127.0.0.1, port %2.").arg(config).arg(jump.port())),
                 qPrintable(lines.join(u'\n')));
    }

    // A host reached through a ProxyCommand is not connected to straight: the connect fails at
    // once with the reason in the log, and the server never sees a login.
    void proxyCommandRefused()
    {
        QVERIFY(writeText(m_ssh + QStringLiteral("/config"),
                          "Host inner\n  HostName 127.0.0.1\n  Port " + QByteArray::number(m_sshd.port()) +
                              "\n  ProxyCommand nc %h %p\n"));
        QVERIFY(writeText(knownHosts(), serverName() + ' ' + m_sshd.hostPublicKey() + "\n"));
        const int logins = m_sshd.acceptedLogins();
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        prompt->answerMessage();
        ConnectRequest r;
        r.server = QStringLiteral("sftp://inner");
        r.port = QStringLiteral("21");
        SessionConnect(*window, r);
        const bool connected = session().connected();
        const QStringList lines = LogLines();
        QCOMPARE(prompt->messages().size(), 1);
        verifyMessage(*prompt, 0, QStringLiteral("Connection to server failed"), PromptIcon::Warning);
        QCOMPARE(closeMainWindow(window, prompt), 0);

        QVERIFY(!connected);
        QCOMPARE(m_sshd.acceptedLogins(), logins);
        QVERIFY2(lines.value(2).endsWith(
                     QStringLiteral(": inner is host 127.0.0.1, port %1, through a ProxyCommand.").arg(m_sshd.port())),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(lines.value(3).endsWith(QStringLiteral(" > Connection to server failed.")));
        QVERIFY2(lines.value(4).endsWith(
                     QStringLiteral(" > Reason: your OpenSSH set-up reaches inner through a ProxyCommand, "
                                    "which this version cannot do, and it does not connect straight "
                                    "to the host instead.")),
                 qPrintable(lines.join(u'\n')));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSshSetup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_sshsetup.moc"
