// Transfers through the real main window over FTP with explicit TLS, FTP with implicit TLS and
// SFTP, against servers on 127.0.0.1 (pyftpdlib with TLS, the asyncssh SFTP server): connected
// through the trust question, both engines with the progress meter counting every byte, Cancel in
// the middle of a file, and the files on both sides byte for byte. The engines use the transport
// as they do for plain FTP; these tests show that what sits under them (TLS records, SSH packets,
// a session trusted once) does not change what the user sees.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "session/sessionstate.h"
#include "session/truststore.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/logcheck.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/frmprog.h"
#include "transfer/transferprefs.h"
#include "transfer/transferrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

constexpr qint64 kMiB = 1024 * 1024;

enum class Protocol
{
    Ftpes,
    Ftps,
    Sftp
};

/// The meter as the dialog had it when the run's completion message came.
struct MeterAtEnd
{
    qint64 total = -1;
    qint64 moved = -1;
    QString shownLeft;
    QString meterLeft;
};

} // namespace

class TestSecureTransfer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_data;
    PyFtpServer m_ftp;
    SftpServer m_sftp;
    Protocol m_protocol = Protocol::Ftpes;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;

    bool startServer(Protocol protocol, int stallSeconds = 0, qint64 dropAfterBytes = -1)
    {
        m_protocol = protocol;
        if (protocol == Protocol::Sftp) {
            SftpServer::Options options;
            options.stallSeconds = stallSeconds;
            options.dropAfterBytes = dropAfterBytes;
            return m_sftp.start(options);
        }
        PyFtpServer::Options options;
        options.tls = protocol == Protocol::Ftpes;
        options.implicitTls = protocol == Protocol::Ftps;
        options.stallSeconds = stallSeconds;
        options.dropAfterBytes = dropAfterBytes;
        return m_ftp.start(options);
    }

    /// The server's disk folder served as "/".
    QString remoteDisk() const
    {
        return m_protocol == Protocol::Sftp ? m_sftp.root() : m_ftp.root();
    }

    /// Connects through the window, trusting the server's certificate or host key for this
    /// connection only, and shows the server's "/" and the local test folder.
    void connectTrustingOnce()
    {
        const bool sftp = m_protocol == Protocol::Sftp;
        ConnectRequest request = sftp ? loopbackRequest(m_sftp.user(), m_sftp.password(), m_sftp.port())
                                      : loopbackRequest(m_ftp.user(), m_ftp.password(), m_ftp.port());
        request.server = QStringLiteral("%1://127.0.0.1")
                             .arg(sftp                            ? QStringLiteral("sftp")
                                  : m_protocol == Protocol::Ftpes ? QStringLiteral("ftpes")
                                                                  : QStringLiteral("ftps"));
        m_prompt->answerChoice(0); // "Trust once"
        connectWindow(*m_window, request);
        QCOMPARE(m_prompt->choices().size(), 1);
        QVERIFY(m_window->lblLock()->accessibleName().startsWith(QStringLiteral("Encrypted: ")));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(m_local->path())));
        refreshRemote();
        // Name order, ascending (the first click on a header sorts descending), so that a
        // selection queues its files in the same order on every server.
        m_window->remoteFiles()->columnClicked(1);
        m_window->remoteFiles()->columnClicked(1);
        m_prompt->reset();
    }

    void refreshRemote()
    {
        NodeTree* tree = m_window->TView1();
        tree->setCurrentItem(tree->findNode("/"));
        RemoteRefresh(m_window->remotePane());
    }

    /// The local "big.bin" still holds "old", and no partial or temporary file was left beside it.
    /// The old local file is whole; beside it at most the hidden partial file that keeps what
    /// arrived for a later resume (`partialAllowed`), nothing else.
    void verifyOldLocalFileKept(bool partialAllowed = false)
    {
        QFile old(pathIn(*m_local, QStringLiteral("big.bin")));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        QStringList entries = QDir(m_local->path()).entryList(QDir::Files | QDir::Hidden);
        if (partialAllowed)
            entries.removeIf([](const QString& name) { return name.startsWith(QLatin1String(".larkspan-")); });
        QCOMPARE(entries, QStringList{"big.bin"});
    }

    /// The session still lists the server's folder, with no new question about the server and no
    /// message.
    void verifySessionGoesOn(bool bigOnServer = true)
    {
        m_prompt->reset();
        refreshRemote();
        QVERIFY(session().connected());
        QCOMPARE(rowOfName(*m_window->remoteFiles(), QStringLiteral("big.bin")) >= 0, bigOnServer);
        QVERIFY(m_prompt->choices().isEmpty());
        QVERIFY(m_prompt->messages().isEmpty());
    }

    /// Runs `operation` with `answers` messages answered; the meter as it stood at the first message.
    MeterAtEnd run(Operation operation, int answers)
    {
        for (int i = 0; i < answers; ++i)
            m_prompt->answerMessage();
        MeterAtEnd seen;
        m_prompt->setObserver([this, &seen] {
            FrmProg* dialog = transferDialog(*m_window, false);
            if (dialog == nullptr || seen.total >= 0)
                return;
            seen.total = dialog->meter().runTotal();
            seen.moved = dialog->meter().runBytes();
            seen.shownLeft = dialog->lbLeft()->text();
            seen.meterLeft = dialog->meter().texts().left;
        });
        m_window->runOperation(operation);
        waitForTransferRun(*m_window);
        m_prompt->setObserver({});
        return seen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        QStandardPaths::setTestModeEnabled(true);
        // Nothing of the user's own trust store, agent or keys takes part.
        setTrustStoreFile(m_data.path() + QStringLiteral("/known-servers"));
        qunsetenv("SSH_AUTH_SOCK");
        InternetSettings settings;
        settings.sshKeyFolder = QFile::encodeName(m_data.path() + QStringLiteral("/no-keys"));
        InternetSetSettings(settings);
    }

    void init()
    {
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid());
        QVERIFY(openMainWindow(m_window, m_prompt));
        // Existing files are replaced, and a break fails the file at once: the replace question
        // and the new tries have tests of their own.
        // These cases follow the one-after-the-other run line by line (its log, its one data
        // connection at a time); runs with several files at once have cases of their own.
        transferPreferences() = {ReplaceAnswer::Overwrite, ReplaceAnswer::Overwrite, 1};
        setTransferRetryPauses({});
    }

    void cleanup()
    {
        if (FrmProg* dialog = transferDialog(*m_window, false))
            delete dialog;
        transferPreferences() = {};
        setTransferRetryPauses({1000, 2000, 4000});
        const int pending = closeMainWindow(m_window, m_prompt);
        m_ftp.stop();
        m_sftp.stop();
        m_local.reset();
        QCOMPARE(pending, 0);
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
        InternetSetSettings(InternetSettings{});
    }

    void bothWays_data()
    {
        QTest::addColumn<Protocol>("protocol");
        QTest::addRow("FTP, explicit TLS") << Protocol::Ftpes;
        QTest::addRow("FTP, implicit TLS") << Protocol::Ftps;
        QTest::addRow("SFTP") << Protocol::Sftp;
    }

    // A download of three files and an upload of two: every byte counted by the meter, the
    // completion message, the log's " > OK" per file, the files byte for byte.
    void bothWays()
    {
        QFETCH(Protocol, protocol);
        QVERIFY(startServer(protocol));
        const QList<QPair<QString, qint64>> down{{"empty.bin", 0}, {"odd.bin", 1025}, {"big.bin", 3 * kMiB + 7}};
        for (const auto& [name, size] : down)
            QVERIFY(writeFile(remoteDisk() + u'/' + name, size, quint32(size)));
        QVERIFY(writeFile(pathIn(*m_local, QStringLiteral("old.bin")), 5000, 5000));
        connectTrustingOnce();

        QVERIFY(selectRows(m_window->ListView2(), {"empty.bin", "odd.bin", "big.bin"}));
        const QTime from = logSpanStart();
        const MeterAtEnd downMeter = run(Operation::Download, 1);
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QCOMPARE(downMeter.total, 1025 + 3 * kMiB + 7);
        QCOMPARE(downMeter.moved, downMeter.total);
        QCOMPARE(downMeter.shownLeft, downMeter.meterLeft);
        QCOMPARE(logMessages(from).count(QStringLiteral(" > OK")), 3);
        for (const auto& [name, size] : down)
            QVERIFY2(fileHasFixtureContent(pathIn(*m_local, name), size, quint32(size)), qPrintable(name));

        m_prompt->reset();
        QVERIFY(writeFile(pathIn(*m_local, QStringLiteral("up.bin")), 2 * kMiB + 5, 7));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(m_local->path())));
        QVERIFY(selectRows(m_window->ListView1(), {"up.bin", "old.bin"}));
        const MeterAtEnd upMeter = run(Operation::Upload, 1);
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QCOMPARE(upMeter.total, 2 * kMiB + 5 + 5000);
        QCOMPARE(upMeter.moved, upMeter.total);
        QVERIFY(fileHasFixtureContent(remoteDisk() + QStringLiteral("/up.bin"), 2 * kMiB + 5, 7));
        QVERIFY(fileHasFixtureContent(remoteDisk() + QStringLiteral("/old.bin"), 5000, 5000));
        QVERIFY(session().connected());
    }

    void droppedMidDownload_data()
    {
        bothWays_data();
    }

    // The connection breaks off in the middle of a file (after 2 MiB, so well after the open has
    // seen data, also over SFTP where reads are requested ahead): the failure is told, the old
    // local file stays as it was, no partial or temporary file is left, and the session goes on.
    void droppedMidDownload()
    {
        QFETCH(Protocol, protocol);
        QVERIFY(startServer(protocol, 0, 2 * kMiB));
        QVERIFY(writeFile(remoteDisk() + QStringLiteral("/big.bin"), 6 * kMiB, 1));
        QVERIFY(writeFile(pathIn(*m_local, QStringLiteral("big.bin")), QByteArray("old")));
        connectTrustingOnce();

        QVERIFY(selectRows(m_window->ListView2(), {"big.bin"}));
        const QTime logFrom = logSpanStart();
        run(Operation::Download, 2);

        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("The download of \"big.bin\" broke off before the end of the data. The local "
                                     "file was left as it was."),
                      PromptIcon::Warning);
        // A run with a failure never ends on a message that says it completed.
        QVERIFY(m_prompt->messages().at(1).text.startsWith(QStringLiteral("0 file(s) transferred, 0 skipped, 1 failed.")));
        QVERIFY(!logMessages(logFrom).contains(QStringLiteral(" > OK")));
        verifyOldLocalFileKept(true);
        if (QTest::currentTestFailed())
            return;
        verifySessionGoesOn();
    }

    void cancelInTheMiddle_data()
    {
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<bool>("upload");
        QTest::addRow("FTP, explicit TLS, download") << Protocol::Ftpes << false;
        QTest::addRow("FTP, explicit TLS, upload") << Protocol::Ftpes << true;
        QTest::addRow("FTP, implicit TLS, download") << Protocol::Ftps << false;
        QTest::addRow("FTP, implicit TLS, upload") << Protocol::Ftps << true;
        QTest::addRow("SFTP, download") << Protocol::Sftp << false;
        QTest::addRow("SFTP, upload") << Protocol::Sftp << true;
    }

    // Cancel pressed while a large file moves and the server has stopped sending or taking data:
    // the run stops at once with "Opertion Canceled.", a download leaves the old local file as it
    // was, and the session still works without asking about the server again.
    void cancelInTheMiddle()
    {
        QFETCH(Protocol, protocol);
        QFETCH(bool, upload);
        QVERIFY(startServer(protocol, 30));
        const QString from = upload ? m_local->path() : remoteDisk();
        QVERIFY(writeFile(from + QStringLiteral("/big.bin"), 16 * kMiB, 1));
        QVERIFY(writeFile(from + QStringLiteral("/next.bin"), 100, 2));
        if (!upload)
            QVERIFY(writeFile(pathIn(*m_local, QStringLiteral("big.bin")), QByteArray("old")));
        connectTrustingOnce();

        QAbstractItemView* list =
            upload ? static_cast<QAbstractItemView*>(m_window->ListView1()) : m_window->ListView2();
        QVERIFY(selectRows(list, {"big.bin", "next.bin"}));
        qint64 movedAtCancel = -1;
        QElapsedTimer clock;
        qint64 cancelledAt = -1;
        QTimer::singleShot(700, this, [&] {
            FrmProg* dialog = transferDialog(*m_window, false);
            QVERIFY(dialog && dialog->isRunning());
            movedAtCancel = dialog->meter().runBytes();
            QTest::mouseClick(dialog->cmdCancel(), Qt::LeftButton);
            cancelledAt = clock.elapsed();
        });
        const QTime logFrom = logSpanStart();
        clock.start();
        run(upload ? Operation::Upload : Operation::Download, 1);
        const qint64 stoppedAt = clock.elapsed();

        QVERIFY(cancelledAt >= 0);
        QVERIFY2(stoppedAt < 20000, "the run did not stop at Cancel");
        // The meter had counted the first bytes before the server stalled.
        QVERIFY2(movedAtCancel >= 64 * 1024, qPrintable(QString::number(movedAtCancel)));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Opertion Canceled."), PromptIcon::Information);
        const QStringList lines = logMessages(logFrom);
        // An upload went to a temporary name, which the run removed again.
        QCOMPARE(lines.filter(QStringLiteral(" > Canceled!")),
                 QStringList{upload ? QStringLiteral(" > Canceled! The file on the server was left as it was.")
                                    : QStringLiteral(" > Canceled! The local file was left as it was.")});
        QVERIFY(!lines.contains(QStringLiteral(" > OK")));
        if (!upload) {
            verifyOldLocalFileKept();
            if (QTest::currentTestFailed())
                return;
        }
        // A cancelled upload leaves nothing on the server.
        verifySessionGoesOn(!upload);
    }
};

QTEST_MAIN(TestSecureTransfer)
#include "test_securetransfer.moc"
