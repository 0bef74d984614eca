// Transfer runs over the SFTP engine against servers that limit, question or fail the client,
// on 127.0.0.1: sshd allowing one session per connection (MaxSessions 1) with four transfers at
// once both ways, byte for byte, over one login; a one-time code (keyboard-interactive, asyncssh)
// asked once for a run of four at once; a server killed in the middle of a large file and one
// that stops answering: the run reports the failure within its timeouts, and the target's name
// keeps what it held before (nothing half-written under it), on either side.

#include "session/truststore.h"
#include "session/wininet.h"
#include "support/ftpservers.h"
#include "support/inettools.h"
#include "support/runhost.h"
#include "transfer/progressmeter.h"
#include "transfer/transferprefs.h"
#include "transfer/transferrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

using namespace larkspan;
using namespace larkspan::test;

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

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A session's connection to an SFTP server on 127.0.0.1.
struct Connection
{
    HINTERNET open = nullptr;
    HINTERNET connection = nullptr;

    Connection(quint16 port, const QByteArray& user, const QByteArray& password)
    {
        open = InternetOpenA("sftp", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        connection = InternetConnectA(open, "127.0.0.1", port, user, password, INTERNET_SERVICE_SFTP, 0, 0);
    }
    ~Connection()
    {
        InternetCloseHandle(connection);
        InternetCloseHandle(open);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

/// Files f0.bin, f1.bin, ... of `sizeOf(i)` bytes written under `from` (on disk) and queued to
/// go from `sourceBase` to `targetBase` (as each side names them).
std::vector<TransferItem> queue(bool upload,
                                int count,
                                const std::function<qint64(int)>& sizeOf,
                                const QString& from,
                                const QByteArray& sourceBase,
                                const QByteArray& targetBase)
{
    std::vector<TransferItem> items;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".bin";
        if (!writeFile(from + '/' + QString::fromUtf8(name), sizeOf(i), quint32(i + 1)))
            qWarning("cannot write %s", name.constData());
        items.push_back({upload ? TransferDirection::Upload : TransferDirection::Download,
                         sourceBase + name,
                         targetBase + name,
                         sizeOf(i)});
    }
    return items;
}

RunSummary runItems(HINTERNET connection, RecordingHost& host, std::vector<TransferItem> items, int atOnce)
{
    ProgressMeter meter;
    std::int64_t total = 0;
    for (const TransferItem& item : items)
        total += item.size;
    TransferRun run(connection, std::move(items), host, meter);
    run.setTransfersAtOnce(atOnce);
    return run.run(total);
}

} // namespace

class TestSftpRuns : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_keys;
    QByteArray m_publicKey;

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
        InternetSettings settings;
        settings.sshKeyFolder = QFile::encodeName(m_keys);
        InternetSetSettings(settings);
        InternetSetTrustHook([](const InternetPeerIdentity&) { return InternetTrust::Once; });
        setTransferRetryPauses({20, 20, 20});
        transferPreferences() = {};
    }

    void cleanup()
    {
        InternetSetTrustHook(nullptr);
        InternetSetWaitHook(nullptr);
        InternetSetSettings(InternetSettings{});
        setTransferRetryPauses({1000, 2000, 4000});
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
    }

    void oneSessionAllowed_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addRow("download") << false;
        QTest::addRow("upload") << true;
    }

    // sshd with MaxSessions 1: a run of 12 files four at once shares the one channel the server
    // allows; every file arrives byte for byte, over one login.
    void oneSessionAllowed()
    {
        QFETCH(bool, upload);
        SshdServer sshd;
        QVERIFY(sshd.start(m_publicKey, "MaxSessions 1\n"));
        QTemporaryDir remote;
        QTemporaryDir local;
        QVERIFY(remote.isValid() && local.isValid());
        const QByteArray remoteBase = QFile::encodeName(remote.path()) + '/';
        const QByteArray localBase = QFile::encodeName(local.path()) + '/';
        const auto sizeOf = [](int i) { return 200 * 1024 + i * 4099; };
        Connection c(sshd.port(), SshdServer::userName(), "");
        QVERIFY(c.connection);
        std::vector<TransferItem> items = upload ? queue(true, 12, sizeOf, local.path(), localBase, remoteBase)
                                                 : queue(false, 12, sizeOf, remote.path(), remoteBase, localBase);
        RecordingHost host;
        const RunSummary summary = runItems(c.connection, host, std::move(items), 4);
        QVERIFY2(summary.allDone() && summary.moved == 12, qPrintable(host.logText()));
        const QString arrived = upload ? remote.path() : local.path();
        for (int i = 0; i < 12; ++i) {
            const QString path = arrived + QStringLiteral("/f%1.bin").arg(i);
            QVERIFY2(fileHasFixtureContent(path, sizeOf(i), quint32(i + 1)), qPrintable(path));
        }
        QCOMPARE(sshd.acceptedLogins(), 1);
    }

    // keyboard-interactive with a one-time code (typed as the password): asked once for the
    // session, and a run of eight files four at once down and then up goes through on it.
    void oneTimeCodeAskedOnce()
    {
        SftpServer server;
        SftpServer::Options options;
        options.oneTimeCode = "271828";
        QVERIFY(server.start(options));
        QTemporaryDir local;
        QVERIFY(local.isValid());
        const QByteArray localBase = QFile::encodeName(local.path()) + '/';
        const auto sizeOf = [](int i) { return 30000 + i; };
        Connection c(server.port(), server.user(), options.oneTimeCode);
        QVERIFY(c.connection);
        RecordingHost down;
        const RunSummary got = runItems(c.connection, down, queue(false, 8, sizeOf, server.root(), "/", localBase), 4);
        QVERIFY2(got.allDone() && got.moved == 8, qPrintable(down.logText()));
        QVERIFY(QDir().mkpath(server.root() + "/up"));
        std::vector<TransferItem> up;
        for (int i = 0; i < 8; ++i) {
            const QByteArray name = "f" + QByteArray::number(i) + ".bin";
            up.push_back({TransferDirection::Upload, localBase + name, "/up/" + name, sizeOf(i)});
        }
        RecordingHost upHost;
        const RunSummary sent = runItems(c.connection, upHost, up, 4);
        QVERIFY2(sent.allDone() && sent.moved == 8, qPrintable(upHost.logText()));
        for (int i = 0; i < 8; ++i)
            QVERIFY(
                fileHasFixtureContent(server.root() + QStringLiteral("/up/f%1.bin").arg(i), sizeOf(i), quint32(i + 1)));
        QCOMPARE(countContaining(server.log(), QStringLiteral("KBDINT user asked")), 1);
        QCOMPARE(countContaining(server.log(), QStringLiteral("KBDINT user accepted")), 1);
        QCOMPARE(countContaining(server.log(), QStringLiteral("refused")), 0);
    }

    void serverFailsInTheMiddle_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("killed"); ///< else it stops answering
        QTest::addRow("download, server killed") << false << true;
        QTest::addRow("upload, server killed") << true << true;
        QTest::addRow("download, server silent") << false << false;
        QTest::addRow("upload, server silent") << true << false;
    }

    // The server ends (or freezes) once 4 MiB of a 48 MiB file moved: the run reports the file
    // failed within its timeouts (lowered here to 3 s of silence), and the target's name still
    // holds the older file it held before.
    void serverFailsInTheMiddle()
    {
        QFETCH(bool, upload);
        QFETCH(bool, killed);
        InternetSettings settings = InternetGetSettings();
        settings.responseTimeoutMs = 3000;
        settings.connectTimeoutMs = 3000;
        settings.stallTimeoutSeconds = 3;
        InternetSetSettings(settings);
        SftpServer server;
        QVERIFY(server.start());
        QTemporaryDir local;
        QVERIFY(local.isValid());
        const qint64 size = 48 * kMiB;
        const QString source = upload ? local.path() + "/big.bin" : server.root() + "/big.bin";
        const QString target = upload ? server.root() + "/big.bin" : local.path() + "/big.bin";
        QVERIFY(writeFile(source, size, 3));
        const QByteArray before = "the file as it was before";
        QVERIFY(writeFile(target, before));
        Connection c(server.port(), server.user(), server.password());
        QVERIFY(c.connection);
        RecordingHost host;
        // Replace the older file (the preset answer).
        transferPreferences().upload = transferPreferences().download = ReplaceAnswer::Overwrite;
        ProgressMeter meter;
        QElapsedTimer sinceFault;
        bool failed = false;
        host.onProgress = [&] {
            if (!failed && meter.runBytes() >= 4 * kMiB) {
                failed = true;
                sinceFault.start();
                QVERIFY(killed ? server.kill() : server.freeze(true));
            }
        };
        const QByteArray localPath = QFile::encodeName(local.path()) + "/big.bin";
        TransferRun run(c.connection,
                        {{upload ? TransferDirection::Upload : TransferDirection::Download,
                          upload ? localPath : QByteArray("/big.bin"),
                          upload ? QByteArray("/big.bin") : localPath,
                          size}},
                        host,
                        meter);
        const RunSummary summary = run.run(size);
        const qint64 afterFault = sinceFault.isValid() ? sinceFault.elapsed() : -1;
        server.freeze(false);
        QVERIFY(failed);
        QCOMPARE(summary.moved, 0);
        QVERIFY2(summary.failed.size() == 1, qPrintable(host.logText()));
        // The silence of 3 s, each new try's connect of at most 3 s more and the pauses between.
        QVERIFY2(afterFault < 45000, qPrintable(QString::number(afterFault)));
        QCOMPARE(readAll(target), before);
    }
};

QTEST_MAIN(TestSftpRuns)
#include "test_sftpruns.moc"
