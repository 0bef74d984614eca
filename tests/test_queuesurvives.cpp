// The queue across a kill, with the real program against pyftpdlib on 127.0.0.1: a queue file of
// a folder download and of an upload is there at the start; the program connects by its URL and
// the entries go on by themselves; SIGKILL while files are in the middle; then no file stands
// under its name that is not whole, and the queue file still holds every entry. The next start
// connects again and finishes them, every file byte-identical, and the queue file ends empty.

#include "queue/queuefile.h"
#include "queue/transferqueue.h"
#include "support/ftpservers.h"
#include "support/programenv.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <vector>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

constexpr int kFiles = 6;
constexpr qint64 kFileSize = 300000;

bool waitUntil(const std::function<bool()>& ready, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!ready() && !deadline.hasExpired())
        QTest::qWait(50);
    return ready();
}

} // namespace

class TestQueueSurvives : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_local;
    PyFtpServer m_py;
    QProcess m_program;

    QString stateFolder() const
    {
        return m_home.filePath(QStringLiteral("XDG_STATE_HOME/larkspan"));
    }
    QString remote(const QString& name) const
    {
        return m_py.root() + QStringLiteral("/pub/") + name;
    }
    QString local(const QString& name) const
    {
        return m_local.filePath(name);
    }

    bool startProgram()
    {
        m_program.setProcessEnvironment(isolatedEnvironment(m_home));
        m_program.setProcessChannelMode(QProcess::MergedChannels);
        const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/pub/")
                                .arg(QString::fromUtf8(m_py.user()), QString::fromUtf8(m_py.password()))
                                .arg(m_py.port());
        m_program.start(QStringLiteral(LARKSPAN_PROGRAM), {url});
        return m_program.waitForStarted(10000);
    }
    void stopProgram()
    {
        if (m_program.state() == QProcess::NotRunning)
            return;
        m_program.kill();
        m_program.waitForFinished(10000);
    }

    std::optional<QueueSnapshot> queueOnDisk() const
    {
        QFile file(queueFilePath(stateFolder()));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return parseQueue(file.readAll());
    }

    int count(const QString& verb) const
    {
        int n = 0;
        for (const QString& command : m_py.commands())
            n += command.section(QLatin1Char(' '), 0, 0).toUpper() == verb ? 1 : 0;
        return n;
    }

    // Every file under the downloaded folder's name and the uploaded file's is whole (hidden
    // partial files aside): `complete` says whether all must be there too.
    void checkTargets(bool complete)
    {
        for (int i = 0; i < kFiles; ++i) {
            const QString path = local(QStringLiteral("site/f%1.bin").arg(i));
            if (QFileInfo::exists(path) || complete)
                QVERIFY2(fileHasFixtureContent(path, kFileSize, quint32(i + 1)), qPrintable(path));
        }
        const QString up = remote(QStringLiteral("up.bin"));
        if (QFileInfo::exists(up) || complete)
            QVERIFY2(fileHasFixtureContent(up, kFileSize * 2, 99), "up.bin");
    }

private slots:
    void cleanup()
    {
        stopProgram();
        m_py.stop();
    }

    void killedAndStartedAgain()
    {
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        options.stallSeconds = 10; // every file waits in its middle: the kill finds files in flight
        QVERIFY(m_py.start(options));
        QVERIFY(QDir().mkpath(remote(QStringLiteral("site"))));
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(writeFile(remote(QStringLiteral("site/f%1.bin").arg(i)), kFileSize, quint32(i + 1)));
        QVERIFY(writeFile(local(QStringLiteral("up.bin")), kFileSize * 2, 99));

        QueueServer server;
        server.protocol = QStringLiteral("ftp");
        server.host = QStringLiteral("127.0.0.1");
        server.port = m_py.port();
        server.user = QString::fromUtf8(m_py.user());
        QueueSnapshot kept;
        QueuedTransfer folder;
        folder.id = 1;
        folder.item = {TransferDirection::Download, "/pub/site", QFile::encodeName(local(QStringLiteral("site"))), 0, true};
        folder.server = server;
        QueuedTransfer upload;
        upload.id = 2;
        upload.item = {TransferDirection::Upload,
                       QFile::encodeName(local(QStringLiteral("up.bin"))),
                       "/pub/up.bin",
                       kFileSize * 2};
        upload.server = server;
        kept.entries = {folder, upload};
        QVERIFY(QDir().mkpath(stateFolder()));
        QVERIFY(writeFileAtomically(queueFilePath(stateFolder()), serializeQueue(kept)));

        QVERIFY(startProgram());
        // The entries went on by themselves: files are in the middle of their moves.
        QVERIFY2(waitUntil([this] { return count(QStringLiteral("RETR")) >= 1 && count(QStringLiteral("STOR")) >= 1; },
                           60000),
                 qPrintable(m_py.commands().join(u'\n') + u'\n' + QString::fromLocal8Bit(m_program.readAll())));
        QTest::qWait(300);
        stopProgram(); // SIGKILL

        checkTargets(false);
        const std::optional<QueueSnapshot> after = queueOnDisk();
        QVERIFY(after.has_value());
        QCOMPARE(int(after->entries.size()), 2);
        QCOMPARE(after->entries[0].item, folder.item);
        QCOMPARE(after->entries[1].item, upload.item);

        // The next start, with the server answering at once (on the same port, its files as they
        // were, times included): the queue finishes by itself.
        std::vector<QDateTime> times;
        for (int i = 0; i < kFiles; ++i)
            times.push_back(QFileInfo(remote(QStringLiteral("site/f%1.bin").arg(i))).lastModified());
        m_py.stop();
        PyFtpServer::Options again = options;
        again.stallSeconds = 0;
        again.port = server.port;
        QVERIFY(m_py.start(again));
        QVERIFY(QDir().mkpath(remote(QStringLiteral("site"))));
        for (int i = 0; i < kFiles; ++i) {
            const QString path = remote(QStringLiteral("site/f%1.bin").arg(i));
            QVERIFY(writeFile(path, kFileSize, quint32(i + 1)));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(times[std::size_t(i)], QFileDevice::FileModificationTime));
        }
        QVERIFY(startProgram());
        QVERIFY2(waitUntil(
                     [this] {
                         const std::optional<QueueSnapshot> q = queueOnDisk();
                         return q && q->entries.empty();
                     },
                     60000),
                 qPrintable(m_py.commands().join(u'\n') + u'\n' + QString::fromLocal8Bit(m_program.readAll())));
        checkTargets(true);
    }
};

QTEST_GUILESS_MAIN(TestQueueSurvives)
#include "test_queuesurvives.moc"
