// The transfer queue in step with the runs, through the real main window against pyftpdlib on
// 127.0.0.1: a selection's entries show as moving and then done (a folder as one entry); a file
// that fails keeps its reason and goes again with Retry; entries kept from an earlier start go on
// by themselves at the connect to their server, unless the queue is paused.

#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "queue/queuelink.h"
#include "queue/queuepane.h"
#include "queue/transferqueue.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/frmprog.h"
#include "transfer/selection.h"
#include "transfer/transferprefs.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

Q_DECLARE_METATYPE(larkspan::TransferDirection)

class TestQueueLink : public QObject
{
    Q_OBJECT

private:
    PyFtpServer m_py;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;

    QString localPath(const QString& name) const
    {
        return m_local->path() + QLatin1Char('/') + name;
    }
    QString remotePath(const QString& name) const
    {
        return m_py.root() + QStringLiteral("/pub/") + name;
    }
    TransferQueue& queue() const
    {
        return m_window->transferQueue();
    }
    QueueServer server() const
    {
        QueueServer s;
        s.protocol = QStringLiteral("ftp");
        s.host = QStringLiteral("127.0.0.1");
        s.port = m_py.port();
        s.user = QString::fromUtf8(m_py.user());
        return s;
    }

    void connectTo()
    {
        connectWindow(*m_window, loopbackRequest(m_py.user(), m_py.password(), m_py.port()));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(m_local->path())));
        NodeTree* tree = m_window->TView1();
        tree->setCurrentItem(tree->findNode("/pub/"));
        if (!tree->currentItem())
            openRemoteNode(*m_window, "/pub/");
        RemoteRefresh(m_window->remotePane());
        QCOMPARE(session().strRemotePath, QByteArray("/pub/"));
    }

    QList<QueueState> states() const
    {
        QList<QueueState> list;
        for (const QueuedTransfer& e : queue().entries())
            list << e.state;
        return list;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<TransferDirection>();
    }

    void init()
    {
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid());
        QVERIFY(m_py.start() && QDir().mkpath(m_py.root() + QStringLiteral("/pub")));
        QVERIFY(openMainWindow(m_window, m_prompt));
        LogClear();
        transferPreferences() = {ReplaceAnswer::Overwrite, ReplaceAnswer::Overwrite, 1};
    }

    void cleanup()
    {
        if (m_window)
            waitForTransferRun(*m_window, 20000);
        if (m_window) {
            if (FrmProg* d = transferDialog(*m_window, false))
                delete d;
        }
        transferPreferences() = {};
        const int pending = closeMainWindow(m_window, m_prompt);
        m_py.stop();
        m_local.reset();
        QCOMPARE(pending, 0);
    }

    void selectionFollowed_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<bool>("folder");
        QTest::addRow("files, one at a time") << 1 << false;
        QTest::addRow("files, four at once") << 4 << false;
        QTest::addRow("a folder, four at once") << 4 << true;
    }

    // The entries of a selection are the queue's rows: moving while the run goes, done with their
    // bytes once it has ended. A folder is one row, its files' bytes counted in it.
    void selectionFollowed()
    {
        QFETCH(int, atOnce);
        QFETCH(bool, folder);
        transferPreferences().atOnce = atOnce;
        const QString base = folder ? QStringLiteral("tree/") : QString();
        if (folder)
            QVERIFY(QDir().mkpath(remotePath("tree")));
        QVERIFY(writeFile(remotePath(base + "a.bin"), 200000, 3));
        QVERIFY(writeFile(remotePath(base + "b.bin"), 100000, 4));
        connectTo();
        m_prompt->answerMessage();
        if (folder) {
            DownloadFolder(m_window->localPane(), m_window->remotePane(), "/pub/tree/");
        } else {
            QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
            m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        }
        QCOMPARE(queue().count(), folder ? 1 : 2);
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(states(), QList<QueueState>(folder ? 1 : 2, QueueState::Done));
        std::int64_t bytes = 0;
        for (const QueuedTransfer& e : queue().entries()) {
            QCOMPARE(e.server, server());
            bytes += e.bytesDone;
        }
        QCOMPARE(bytes, std::int64_t(300000));
        QVERIFY(fileHasFixtureContent(localPath(base + "a.bin"), 200000, 3));
        QVERIFY(fileHasFixtureContent(localPath(base + "b.bin"), 100000, 4));
    }

    // A file gone from the server since it was listed fails with its reason while the other
    // arrives; once it is back, Retry in the pane moves it and its row is done.
    void failedThenRetried()
    {
        QVERIFY(writeFile(remotePath("good.bin"), 5000, 1));
        QVERIFY(writeFile(remotePath("locked.bin"), 7000, 2));
        connectTo();
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("good.bin"), QStringLiteral("locked.bin")}));
        QVERIFY(QFile::remove(remotePath("locked.bin")));
        m_prompt->answerMessage(); // the run's summary
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(states(), (QList<QueueState>{QueueState::Done, QueueState::Failed}));
        QVERIFY(!queue().entries()[1].reason.isEmpty());

        QVERIFY(writeFile(remotePath("locked.bin"), 7000, 2));
        QueuePane* pane = m_window->queuePane();
        QVERIFY(pane != nullptr);
        pane->setVisible(true);
        QTreeView* view = pane->view();
        const QModelIndex failedRow = view->model()->index(1, 0);
        view->selectionModel()->setCurrentIndex(failedRow,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_prompt->answerMessage(); // "Data transfer completed."
        pane->retryAction()->trigger();
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(states(), (QList<QueueState>{QueueState::Done, QueueState::Done}));
        QVERIFY(fileHasFixtureContent(localPath("locked.bin"), 7000, 2));
    }

    void restoredGoOnAtConnect_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<bool>("paused");
        QTest::addRow("download") << TransferDirection::Download << false;
        QTest::addRow("upload") << TransferDirection::Upload << false;
        QTest::addRow("download, queue paused") << TransferDirection::Download << true;
    }

    // Entries read back from the queue file go on by themselves once the session is connected to
    // their server, with one line in the log; a paused queue waits for Resume. An entry of
    // another server stays as it is.
    void restoredGoOnAtConnect()
    {
        QFETCH(TransferDirection, direction);
        QFETCH(bool, paused);
        const bool download = direction == TransferDirection::Download;
        QVERIFY(writeFile(download ? remotePath("kept.bin") : localPath("kept.bin"), 150000, 9));
        QueuedTransfer mine;
        mine.id = 7;
        mine.item.direction = direction;
        mine.item.source = QFile::encodeName(download ? QStringLiteral("/pub/kept.bin") : localPath("kept.bin"));
        mine.item.target = QFile::encodeName(download ? localPath("kept.bin") : QStringLiteral("/pub/kept.bin"));
        mine.item.size = 150000;
        mine.server = server();
        QueuedTransfer other = mine;
        other.id = 8;
        other.server.host = QStringLiteral("elsewhere.invalid");
        queue().restore({mine, other}, paused);

        if (!paused)
            m_prompt->answerMessage(); // "Data transfer completed."
        connectTo();
        const QString lines = LogText();
        QCOMPARE(lines.contains(QStringLiteral("1 transfer(s) queued earlier for this server go on.")), !paused);
        QVERIFY(waitForTransferRun(*m_window));
        const QString target = download ? localPath("kept.bin") : remotePath("kept.bin");
        if (paused) {
            QVERIFY(!QFile::exists(target));
            QCOMPARE(states(), (QList<QueueState>{QueueState::Queued, QueueState::Queued}));
            m_prompt->answerMessage();
            m_window->queuePane()->resumeButton()->click();
            QVERIFY(waitForTransferRun(*m_window));
        }
        QVERIFY(fileHasFixtureContent(target, 150000, 9));
        QCOMPARE(states(), (QList<QueueState>{QueueState::Done, QueueState::Queued}));
    }

    // A folder entry that an earlier start had half moved when it was killed: the file it had put
    // in place is not asked about (the preset is to ask), the rest arrives.
    void continuedFolderAsksNothing()
    {
        transferPreferences().download = ReplaceAnswer::Ask;
        QVERIFY(QDir().mkpath(remotePath("site")));
        QVERIFY(writeFile(remotePath("site/done.bin"), 40000, 5));
        QVERIFY(writeFile(remotePath("site/todo.bin"), 50000, 6));
        QVERIFY(QDir().mkpath(localPath("site")));
        QVERIFY(QFile::copy(remotePath("site/done.bin"), localPath("site/done.bin")));
        QFile copy(localPath("site/done.bin"));
        QVERIFY(copy.open(QIODevice::ReadWrite));
        QVERIFY(copy.setFileTime(QFileInfo(remotePath("site/done.bin")).lastModified(), QFileDevice::FileModificationTime));
        copy.close();
        QueuedTransfer kept;
        kept.id = 3;
        kept.item = {TransferDirection::Download, "/pub/site", QFile::encodeName(localPath("site")), 0, true};
        kept.server = server();
        queue().restore({kept}, false);

        m_prompt->answerMessage(); // "Data transfer completed."
        connectTo();
        QVERIFY(waitForTransferRun(*m_window));
        QVERIFY(fileHasFixtureContent(localPath("site/todo.bin"), 50000, 6));
        QVERIFY(fileHasFixtureContent(localPath("site/done.bin"), 40000, 5));
        QCOMPARE(states(), QList<QueueState>{QueueState::Done});
        QVERIFY(LogText().contains(QStringLiteral("Already in place from the earlier run.")));
    }
};

QTEST_MAIN(TestQueueLink)
#include "test_queuelink.moc"
