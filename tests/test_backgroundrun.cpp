// A transfer run in the background, through the real main window against pyftpdlib on 127.0.0.1:
// the window browses, renames and deletes on the session's connection while four files move over
// connections of their own; a selection in the other direction joins the run in progress; Pause
// stops a large file in the middle and Resume continues it; quitting with files in flight stops
// them or waits for them; a server that takes one connection gets the files over the session's,
// and a listing meanwhile waits for the end of the file.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "fileops/remoteops.h"
#include "fileops/rename.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/logcheck.h"
#include "support/runhost.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/frmprog.h"
#include "transfer/transferprefs.h"
#include "transfer/transferrun.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <optional>

using namespace larkspan;
using namespace larkspan::test;

class TestBackgroundRun : public QObject
{
    Q_OBJECT

private:
    PyFtpServer m_py;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    QTime m_from;

    QString localPath(const QString& name) const
    {
        return m_local->path() + QLatin1Char('/') + name;
    }
    QString remotePath(const QString& name) const
    {
        return m_py.root() + QStringLiteral("/pub/") + name;
    }

    bool startPy(PyFtpServer::Options options = {})
    {
        return m_py.start(options) && QDir().mkpath(m_py.root() + QStringLiteral("/pub"));
    }

    void connectTo()
    {
        connectWindow(*m_window, loopbackRequest(m_py.user(), m_py.password(), m_py.port()));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(m_local->path())));
        NodeTree* tree = m_window->TView1();
        tree->setCurrentItem(tree->findNode("/"));
        RemoteRefresh(m_window->remotePane());
        tree->setCurrentItem(tree->findNode("/pub/"));
        RemoteRefresh(m_window->remotePane());
        QCOMPARE(session().strRemotePath, QByteArray("/pub/"));
    }

    int count(const QString& verb) const
    {
        int n = 0;
        for (const QString& command : m_py.commands())
            n += command.section(QLatin1Char(' '), 0, 0).toUpper() == verb ? 1 : 0;
        return n;
    }

    FrmProg* dialog() const
    {
        return transferDialog(*m_window, false);
    }
    bool running() const
    {
        return dialog() && dialog()->isRunning();
    }

    // Waits (the event loop running) until `ready` holds, at most `ms` milliseconds.
    template <typename Ready> static bool waitFor(Ready ready, int ms = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!ready() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return ready();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid());
        QVERIFY(openMainWindow(m_window, m_prompt));
        LogClear();
        m_from = logSpanStart();
        transferPreferences() = {ReplaceAnswer::Overwrite, ReplaceAnswer::Overwrite, 4};
        setTransferRetryPauses({});
    }

    void cleanup()
    {
        if (m_window)
            waitForTransferRun(*m_window, 20000);
        if (m_window) {
            if (FrmProg* d = dialog())
                delete d;
        }
        transferPreferences() = {};
        setTransferRetryPauses({1000, 2000, 4000});
        const int pending = closeMainWindow(m_window, m_prompt);
        m_py.stop();
        m_local.reset();
        QCOMPARE(pending, 0);
    }

    // While four files are held in the middle by the server, the window lists the folder,
    // renames one file and deletes another over the session's connection; none of it waits for
    // the run, and the run is not disturbed: the files arrive whole.
    void browsingWhileFilesMove()
    {
        PyFtpServer::Options options;
        options.stallSeconds = 4;
        QVERIFY(startPy(options));
        const QStringList moving{"m1.bin", "m2.bin", "m3.bin", "m4.bin"};
        for (int i = 0; i < moving.size(); ++i)
            QVERIFY(writeFile(remotePath(moving[i]), 300000 + i, quint32(i + 1)));
        QVERIFY(writeFile(remotePath("other.txt"), QByteArray("other")));
        QVERIFY(writeFile(remotePath("gone.txt"), QByteArray("gone")));
        connectTo();

        QVERIFY(selectRows(m_window->ListView2(), moving));
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QVERIFY(running());
        QVERIFY(!BusyState::of(*m_window).isBusy());
        QVERIFY(waitFor([&] { return count(QStringLiteral("RETR")) == 4; }));

        // A listing, a rename and a delete, each done while the four files are in flight.
        QVERIFY(writeFile(remotePath("new.txt"), QByteArray("new")));
        RemoteRefresh(m_window->remotePane());
        QVERIFY(rowOfName(*m_window->remoteFiles(), QStringLiteral("new.txt")) >= 0);
        QVERIFY(running());

        // The user works in the main window (the transfer window opened over it).
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("other.txt")}, QStringLiteral("other.txt")));
        RemoteRenameStart(m_window->remotePane());
        QVERIFY(typeIntoEditor(m_window->ListView2(), QStringLiteral("renamed.txt")));
        QVERIFY(QFileInfo::exists(remotePath("renamed.txt")));
        QVERIFY(running());

        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("gone.txt")}, QStringLiteral("gone.txt")));
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(m_window->remotePane());
        QVERIFY(!QFileInfo::exists(remotePath("gone.txt")));
        QVERIFY(running());

        m_prompt->answerMessage();
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 1, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        for (int i = 0; i < moving.size(); ++i)
            QVERIFY2(fileHasFixtureContent(localPath(moving[i]), 300000 + i, quint32(i + 1)), qPrintable(moving[i]));
        RemoteRefresh(m_window->remotePane());
        QStringList listed = rowNames(*m_window->remoteFiles());
        listed.sort();
        QCOMPARE(listed, QStringList({"m1.bin", "m2.bin", "m3.bin", "m4.bin", "new.txt", "renamed.txt"}));
        // The files went over connections of their own: the session logged in once, the run four
        // times more.
        QCOMPARE(count(QStringLiteral("USER")), 5);
    }

    void selectionJoinsTheRun_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addRow("one at a time") << 1;
        QTest::addRow("four at once") << 4;
    }

    // An upload selected while a download moves joins that run: one run moves both, and the
    // window says "Data transfer completed." once.
    void selectionJoinsTheRun()
    {
        QFETCH(int, atOnce);
        transferPreferences().atOnce = atOnce;
        PyFtpServer::Options options;
        options.stallSeconds = 2;
        QVERIFY(startPy(options));
        QVERIFY(writeFile(remotePath("down.bin"), 200000, 3));
        QVERIFY(writeFile(remotePath("down2.bin"), 1000, 4));
        QVERIFY(writeFile(localPath("up.bin"), 150000, 5));
        connectTo();

        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("down.bin"), QStringLiteral("down2.bin")}));
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QVERIFY(waitFor([&] { return count(QStringLiteral("RETR")) >= 1; }));
        QVERIFY(running());

        ListLocal(m_window->localPane());
        QVERIFY(selectRows(m_window->ListView1(), {QStringLiteral("up.bin")}));
        m_window->menuItem(QStringLiteral("zLokUp"))->trigger();
        QVERIFY(running());
        m_prompt->answerMessage();
        QVERIFY(waitForTransferRun(*m_window));

        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(localPath("down.bin"), 200000, 3));
        QVERIFY(fileHasFixtureContent(localPath("down2.bin"), 1000, 4));
        QVERIFY(fileHasFixtureContent(remotePath("up.bin"), 150000, 5));
        QCOMPARE(count(QStringLiteral("STOR")), 1);
        const QStringList lines = logMessages(m_from);
        QVERIFY(lines.contains(QStringLiteral("<untimed>  > Uploading from: ") + localPath("up.bin") +
                               QStringLiteral(", to: /pub/up.bin")));
    }

    void pauseAndResume_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addRow("download") << false;
        QTest::addRow("upload") << true;
    }

    // Pause in the middle of a large file: no byte moves while paused, the run stays; Resume
    // continues the same transfer from where it stopped (one RETR / STOR, no new start), and the
    // file arrives byte for byte.
    void pauseAndResume()
    {
        QFETCH(bool, upload);
        transferPreferences().atOnce = 1;
        QVERIFY(startPy());
        constexpr qint64 kSize = 96 * 1024 * 1024;
        QVERIFY(writeFile(upload ? localPath("large.bin") : remotePath("large.bin"), kSize, 9));
        connectTo();
        ListLocal(m_window->localPane());

        QAbstractItemView* list =
            upload ? static_cast<QAbstractItemView*>(m_window->ListView1()) : m_window->ListView2();
        QVERIFY(selectRows(list, {QStringLiteral("large.bin")}));
        // Paused as soon as a few MiB have moved (checked at every turn of the event loop).
        QTimer watch;
        watch.setInterval(0);
        qint64 pausedAt = -1;
        connect(&watch, &QTimer::timeout, this, [&] {
            FrmProg* d = dialog();
            if (d && d->isRunning() && d->meter().runBytes() >= 4 * 1024 * 1024) {
                d->setRunPaused(true);
                pausedAt = d->meter().runBytes();
                watch.stop();
            }
        });
        watch.start();
        m_window->menuItem(upload ? QStringLiteral("zLokUp") : QStringLiteral("zRemDown"))->trigger();
        QVERIFY(waitFor([&] { return pausedAt >= 0 || !running(); }));
        QVERIFY2(pausedAt >= 0 && pausedAt < kSize, "the file ended before the pause");
        QVERIFY(running());
        QVERIFY(dialog()->isRunPaused());
        QCOMPARE(dialog()->cmdPause()->text(), QStringLiteral("Resume"));
        // The file in flight stops after its current block.
        QTest::qWait(300);
        const qint64 stoppedAt = dialog()->meter().runBytes();
        QVERIFY(stoppedAt < kSize);
        QTest::qWait(700);
        QCOMPARE(dialog()->meter().runBytes(), stoppedAt);
        QVERIFY(running());

        m_prompt->answerMessage();
        QTest::mouseClick(dialog()->cmdPause(), Qt::LeftButton);
        QVERIFY(!dialog()->isRunPaused());
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(upload ? remotePath("large.bin") : localPath("large.bin"), kSize, 9));
        QCOMPARE(count(upload ? QStringLiteral("STOR") : QStringLiteral("RETR")), 1);
        QCOMPARE(count(QStringLiteral("REST")), 0);
        const QStringList lines = logMessages(m_from);
        QVERIFY(lines.contains(QStringLiteral(" > Paused: the files in progress stop after their current block.")));
        QVERIFY(lines.contains(QStringLiteral(" > Resumed.")));
    }

    void quitWithFilesInFlight_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addRow("stop and quit") << 0;
        QTest::addRow("quit when done") << 1;
        QTest::addRow("cancel") << 2;
    }

    // Closing the window while files move asks first: stop them (the program quits once the
    // run has ended its files cleanly), quit once they are done, or keep working.
    void quitWithFilesInFlight()
    {
        QFETCH(int, answer);
        PyFtpServer::Options options;
        options.stallSeconds = 2;
        QVERIFY(startPy(options));
        QVERIFY(writeFile(remotePath("a.bin"), 200000, 1));
        QVERIFY(writeFile(remotePath("b.bin"), 200000, 2));
        connectTo();
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QVERIFY(waitFor([&] { return count(QStringLiteral("RETR")) == 2; }));

        m_prompt->answerChoice(answer);
        QVERIFY(!m_window->close());
        QCOMPARE(m_prompt->choices().size(), 1);
        QCOMPARE(m_prompt->choices().at(0).text,
                 QStringLiteral("Files are still being transferred. Stop them and quit, or quit when they are done?"));
        QCOMPARE(m_prompt->choices().at(0).choices,
                 QStringList({"Stop and quit", "Quit when done", "Cancel"}));
        QVERIFY(m_window->isVisible());
        if (answer == 2) {
            QVERIFY(running());
            m_prompt->answerMessage();
            QVERIFY(waitForTransferRun(*m_window));
            QVERIFY(m_window->isVisible());
            QVERIFY(fileHasFixtureContent(localPath("a.bin"), 200000, 1));
            return;
        }
        QElapsedTimer clock;
        clock.start();
        QVERIFY(waitFor([&] { return !m_window->isVisible(); }, 30000));
        // No message once the user chose to quit.
        QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY(session().hConnection() == nullptr);
        if (answer == 0) {
            // Stopped in the middle of the stall, well before the files could have ended.
            QVERIFY(clock.elapsed() < 1900);
            QVERIFY(!fileHasFixtureContent(localPath("a.bin"), 200000, 1));
        } else {
            QVERIFY(fileHasFixtureContent(localPath("a.bin"), 200000, 1));
            QVERIFY(fileHasFixtureContent(localPath("b.bin"), 200000, 2));
        }
    }

    // A server that takes one connection: the files go over the session's (the log says why),
    // and a listing asked for meanwhile waits for the end of the file instead of failing.
    void serverOfOneConnection()
    {
        PyFtpServer::Options options;
        options.maxConnections = 1;
        options.stallSeconds = 1;
        QVERIFY(startPy(options));
        QVERIFY(writeFile(remotePath("one.bin"), 200000, 7));
        QVERIFY(writeFile(remotePath("two.bin"), 100000, 8));
        connectTo();
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("one.bin"), QStringLiteral("two.bin")}));
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QVERIFY(waitFor([&] { return count(QStringLiteral("RETR")) >= 1; }));
        QVERIFY(running());

        QVERIFY(writeFile(remotePath("later.txt"), QByteArray("later")));
        RemoteRefresh(m_window->remotePane());
        QVERIFY(rowOfName(*m_window->remoteFiles(), QStringLiteral("later.txt")) >= 0);

        m_prompt->answerMessage();
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(localPath("one.bin"), 200000, 7));
        QVERIFY(fileHasFixtureContent(localPath("two.bin"), 100000, 8));
        const QStringList lines = logMessages(m_from);
        QVERIFY(lines.contains(QStringLiteral(" > The server takes no further connection: the files go over the "
                                              "session's, and browsing waits for the end of each file.")));
    }

    void disconnectDuringTheRun_data()
    {
        QTest::addColumn<int>("maxConnections");
        QTest::addRow("connections of its own") << 0;
        QTest::addRow("the session's connection") << 1;
    }

    // Disconnect ends browsing; the run goes on to its end (over its own connections, or over the
    // session's, which is closed once the run has ended).
    void disconnectDuringTheRun()
    {
        QFETCH(int, maxConnections);
        PyFtpServer::Options options;
        options.stallSeconds = 1;
        options.maxConnections = maxConnections;
        QVERIFY(startPy(options));
        QVERIFY(writeFile(remotePath("a.bin"), 200000, 1));
        QVERIFY(writeFile(remotePath("b.bin"), 100000, 2));
        connectTo();
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QVERIFY(waitFor([&] { return count(QStringLiteral("RETR")) >= 1; }));

        m_window->menuItem(QStringLiteral("zDisconnect"))->trigger();
        QVERIFY(!session().connected());
        QCOMPARE(m_window->remoteFiles()->rowCount(), 0);
        QVERIFY(running());
        m_prompt->answerMessage();
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(localPath("a.bin"), 200000, 1));
        QVERIFY(fileHasFixtureContent(localPath("b.bin"), 100000, 2));
    }

    // Without a window: a run started in the background tells its host how each entry ended and
    // how far the file in progress is, and returns at once.
    void entriesAreReported()
    {
        transferPreferences() = {ReplaceAnswer::Ask, ReplaceAnswer::Ask, 1};
        QVERIFY(startPy());
        QVERIFY(writeFile(remotePath("new.bin"), 3 * 1024 * 1024, 1));
        QVERIFY(writeFile(remotePath("kept.bin"), 1000, 2));
        QVERIFY(writeFile(localPath("kept.bin"), QByteArray("mine")));
        connectTo();
        RecordingHost host;
        host.answers.push_back(ReplaceDecision{ReplaceAnswer::Skip, false, false, {}});
        ProgressMeter meter;
        const QByteArray local = QFile::encodeName(m_local->path()) + '/';
        TransferRun run(session().hConnection(),
                        {{TransferDirection::Download, "/pub/new.bin", local + "new.bin", 3 * 1024 * 1024},
                         {TransferDirection::Download, "/pub/kept.bin", local + "kept.bin", 1000}},
                        host,
                        meter);
        std::optional<RunSummary> summary;
        run.start(3 * 1024 * 1024 + 1000, [&](const RunSummary& s) { summary = s; });
        QVERIFY(run.isRunning());
        QVERIFY(waitFor([&] { return summary.has_value(); }));
        QVERIFY(!run.isRunning());
        QCOMPARE(summary->moved, 1);
        QCOMPARE(summary->skipped, 1);
        QCOMPARE(host.ended.size(), std::size_t(2));
        QCOMPARE(host.ended[0].source, QByteArray("/pub/new.bin"));
        QCOMPARE(host.ended[0].outcome, EntryOutcome::Moved);
        QVERIFY(host.ended[0].reason.isEmpty());
        QCOMPARE(host.ended[1].source, QByteArray("/pub/kept.bin"));
        QCOMPARE(host.ended[1].outcome, EntryOutcome::Skipped);
        QVERIFY(host.moved.value("/pub/new.bin") > 0);
        QVERIFY(host.moved.value("/pub/new.bin") <= 3 * 1024 * 1024);
        QVERIFY(fileHasFixtureContent(localPath("new.bin"), 3 * 1024 * 1024, 1));
    }

    // The transfer window closed during a run only hides: the run goes on, and the window shows
    // again with the run's figures.
    void windowClosesAndReopens()
    {
        PyFtpServer::Options options;
        options.stallSeconds = 1;
        QVERIFY(startPy(options));
        QVERIFY(writeFile(remotePath("a.bin"), 200000, 1));
        connectTo();
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("a.bin")}));
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QPointer<FrmProg> d = dialog();
        QVERIFY(d && d->isVisible());
        QVERIFY(d->close() == false);
        QVERIFY(d && !d->isVisible());
        QVERIFY(running());
        d->show();
        QVERIFY(d->isVisible());
        m_prompt->answerMessage();
        QVERIFY(waitForTransferRun(*m_window));
        QVERIFY(fileHasFixtureContent(localPath("a.bin"), 200000, 1));
    }
};

QTEST_MAIN(TestBackgroundRun)
#include "test_backgroundrun.moc"
