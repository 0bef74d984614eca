// Drag and drop between the main window's sides against a real FTP server: remote files dropped
// on the local side download, local files dropped on the remote side upload, files dropped from
// the desktop upload from their own folder; each ends with byte-identical files and the transfer
// selection's log lines. Drops while not connected, of folders and of files from several folders
// are refused with a message and change nothing.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"
#include "shell/windowdrops.h"
#include "shell/windowlayout.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

Q_DECLARE_METATYPE(larkspan::Operation)

namespace
{

// Two files of the fixture's content, of sizes that span several transfer blocks.
constexpr qint64 kSizeA = 5000;
constexpr qint64 kSizeB = 70001;

// Counts the objects a widget gets as children: a drag makes its QDrag there (still being built
// when it is added, so only its coming can be seen).
class ChildWatcher : public QObject
{
public:
    int added = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            ++added;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestWindowDrops : public QObject
{
    Q_OBJECT

private:
    PyFtpServer m_server;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString tmp(const QString& relative = QString()) const
    {
        return pathIn(*m_dir, relative);
    }

    QString onServer(const QString& name) const
    {
        return m_server.root() + QLatin1Char('/') + name;
    }

    QWidget* side(bool remote) const
    {
        return remote ? static_cast<QWidget*>(windowSplitter(*m_window, kSplitRemote))
                      : m_window->findChild<QWidget*>(QStringLiteral("LocalSide"));
    }

    // Drags `data` over one side and drops it there, as the windowing system delivers a drop.
    // True when the side accepted it.
    bool drop(QMimeData* data, bool remote)
    {
        std::unique_ptr<QMimeData> owned(data);
        QWidget* target = side(remote);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        // The side copies what it needs: the drag's own data is gone once the drop has returned.
        owned.reset();
        QCoreApplication::processEvents();
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    }

    QMimeData* desktopFiles(const QStringList& paths) const
    {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        return data;
    }

    void connectToServer()
    {
        connectWindow(*m_window, loopbackRequest(m_server.user(), m_server.password(), m_server.port()));
    }

    QString log() const
    {
        return m_window->txtInfo()->toPlainText();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<larkspan::Operation>();
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        QVERIFY(m_server.start(options));
    }

    void cleanupTestCase()
    {
        m_server.stop();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("local"))));
        for (const QString& name : QDir(m_server.root()).entryList(QDir::Files))
            QVERIFY(QFile::remove(onServer(name)));
        QVERIFY(openMainWindow(m_window, m_prompt));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("local")))));
    }

    void cleanup()
    {
        closeMainWindow(m_window, m_prompt);
        m_dir.reset();
    }

    void dropWhileNotConnected_data()
    {
        QTest::addColumn<int>("kind"); // 0 remote list on local side, 1 local list on remote, 2 desktop
        QTest::addRow("remote files onto the local side") << 0;
        QTest::addRow("local files onto the remote side") << 1;
        QTest::addRow("desktop files onto the remote side") << 2;
    }

    void dropWhileNotConnected()
    {
        QFETCH(int, kind);
        QVERIFY(writeFile(tmp(QStringLiteral("elsewhere/a.bin")), kSizeA));
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        m_prompt->answerMessage();
        QMimeData* data = kind == 0   ? fileListDragData(*m_window, true)
                          : kind == 1 ? fileListDragData(*m_window, false)
                                      : desktopFiles({tmp(QStringLiteral("elsewhere/a.bin"))});
        QVERIFY(drop(data, kind != 0));
        QTRY_COMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("local"))));
        QCOMPARE(log(), QString());
    }

    void sidesTakeOnlyTheOtherSidesFiles()
    {
        // A list's files dropped back on their own side, data of another window and text without
        // files are not taken.
        QVERIFY(!drop(fileListDragData(*m_window, true), true));
        QVERIFY(!drop(fileListDragData(*m_window, false), false));
        MainWindow other;
        QVERIFY(!drop(fileListDragData(other, true), false));
        auto* text = new QMimeData;
        text->setText(QStringLiteral("hello"));
        QVERIFY(!drop(text, true));
        auto* web = new QMimeData;
        web->setUrls({QUrl(QStringLiteral("https://example.org/a.bin"))});
        QVERIFY(!drop(web, true));
        // Desktop files go to the remote side only.
        QVERIFY(writeFile(tmp(QStringLiteral("a.bin")), kSizeA));
        QVERIFY(!drop(desktopFiles({tmp(QStringLiteral("a.bin"))}), false));
        QVERIFY(m_prompt->messages().isEmpty());
    }

    void remoteFilesDroppedOnTheLocalSideDownload()
    {
        QVERIFY(writeFile(onServer(QStringLiteral("a.bin")), kSizeA, 3));
        QVERIFY(writeFile(onServer(QStringLiteral("b.bin")), kSizeB, 4));
        QVERIFY(writeFile(onServer(QStringLiteral("c.bin")), 10, 5));
        connectToServer();
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
        m_prompt->setLenient(true);
        LogClear();
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        QVERIFY(drop(fileListDragData(*m_window, true), false));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<Operation>(), Operation::Download);
        QTRY_VERIFY_WITH_TIMEOUT(fileHasFixtureContent(tmp(QStringLiteral("local/b.bin")), kSizeB, 4), 20000);
        QVERIFY(fileHasFixtureContent(tmp(QStringLiteral("local/a.bin")), kSizeA, 3));
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("local/c.bin"))));
        QVERIFY(
            log().contains(QStringLiteral(" > Colecting informations about files:\r\n1.) /a.bin\r\n2.) /b.bin\r\n")) ||
            log().contains(QStringLiteral(" > Colecting informations about files:\n1.) /a.bin\n2.) /b.bin\n")));
        // The local list shows the new files.
        QTRY_VERIFY(rowOfName(*m_window->localFiles(), QStringLiteral("b.bin")) >= 0);
    }

    void localFilesDroppedOnTheRemoteSideUpload()
    {
        QVERIFY(writeFile(tmp(QStringLiteral("local/a.bin")), kSizeA, 6));
        QVERIFY(writeFile(tmp(QStringLiteral("local/b.bin")), kSizeB, 7));
        QVERIFY(writeFile(tmp(QStringLiteral("local/c.bin")), 10, 8));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("local")))));
        connectToServer();
        QVERIFY(selectRows(m_window->ListView1(), {QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
        m_prompt->setLenient(true);
        LogClear();
        QVERIFY(drop(fileListDragData(*m_window, false), true));
        QTRY_VERIFY_WITH_TIMEOUT(fileHasFixtureContent(onServer(QStringLiteral("b.bin")), kSizeB, 7), 20000);
        QVERIFY(fileHasFixtureContent(onServer(QStringLiteral("a.bin")), kSizeA, 6));
        QVERIFY(!QFileInfo::exists(onServer(QStringLiteral("c.bin"))));
        QVERIFY(log().contains(QStringLiteral(" > Colecting files information:\r\n1.) a.bin\r\n2.) b.bin\r\n")) ||
                log().contains(QStringLiteral(" > Colecting files information:\n1.) a.bin\n2.) b.bin\n")));
    }

    void desktopFilesUploadFromTheirFolder()
    {
        QVERIFY(writeFile(tmp(QStringLiteral("elsewhere/x.bin")), kSizeB, 9));
        QVERIFY(writeFile(tmp(QStringLiteral("elsewhere/y.bin")), kSizeA, 10));
        QVERIFY(writeFile(tmp(QStringLiteral("elsewhere/z.bin")), 10, 11));
        connectToServer();
        m_prompt->setLenient(true);
        LogClear();
        QVERIFY(
            drop(desktopFiles({tmp(QStringLiteral("elsewhere/x.bin")), tmp(QStringLiteral("elsewhere/y.bin"))}), true));
        // The files' folder is open in the local pane, with exactly them selected, and they upload.
        QTRY_COMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("elsewhere"))));
        QTRY_VERIFY_WITH_TIMEOUT(fileHasFixtureContent(onServer(QStringLiteral("y.bin")), kSizeA, 10), 20000);
        QVERIFY(fileHasFixtureContent(onServer(QStringLiteral("x.bin")), kSizeB, 9));
        QVERIFY(!QFileInfo::exists(onServer(QStringLiteral("z.bin"))));
        QVERIFY(log().contains(QStringLiteral(" > Colecting files information:")));
        QVERIFY(log().contains(QStringLiteral("1.) x.bin")));
        QVERIFY(log().contains(QStringLiteral("2.) y.bin")));
    }

    void desktopDropsThatAreRefused_data()
    {
        QTest::addColumn<QStringList>("paths"); // relative to the test's folder
        QTest::addColumn<QString>("message");
        QTest::addRow("two folders") << QStringList{"elsewhere/x.bin", "other/w.bin"} << kDropOneFolderMessage;
        QTest::addRow("a hidden file") << QStringList{"elsewhere/.hidden"} << kDropNotListedMessage;
        QTest::addRow("a file that is gone") << QStringList{"elsewhere/gone.bin"} << kDropNotListedMessage;
    }

    void desktopDropsThatAreRefused()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, message);
        QVERIFY(writeFile(tmp(QStringLiteral("elsewhere/x.bin")), kSizeA));
        QVERIFY(writeFile(tmp(QStringLiteral("elsewhere/.hidden")), kSizeA));
        QVERIFY(writeFile(tmp(QStringLiteral("other/w.bin")), kSizeA));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("elsewhere/inner"))));
        connectToServer();
        LogClear();
        QStringList absolute;
        for (const QString& path : paths)
            absolute.append(tmp(path));
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        m_prompt->answerMessage();
        QVERIFY(drop(desktopFiles(absolute), true));
        QTRY_COMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, message, PromptIcon::Warning);
        // Nothing is half done: the local pane stays, nothing is sent or logged.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("local"))));
        QCOMPARE(log(), QString());
        QVERIFY(QDir(m_server.root()).entryList(QDir::Files).isEmpty());
    }

    void remoteListStartsADragOfItsSelection()
    {
        QVERIFY(writeFile(onServer(QStringLiteral("a.bin")), 10));
        QVERIFY(writeFile(onServer(QStringLiteral("b.bin")), 10));
        connectToServer();
        QTreeView* list = m_window->ListView2();
        QVERIFY(selectRows(list, {QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
        ChildWatcher watcher;
        list->installEventFilter(&watcher);
        QWidget* viewport = list->viewport();
        QWindow* window = m_window->windowHandle();
        const auto inWindow = [&](const QPoint& at) { return viewport->mapTo(m_window.get(), at); };
        const QPoint onRow = list->visualRect(m_window->remoteFiles()->index(0, 0)).center();
        // A press on one of the selected rows keeps both selected; moving drags them.
        QTest::mousePress(window, Qt::LeftButton, {}, inWindow(onRow));
        QCOMPARE(list->selectionModel()->selectedRows().size(), 2);
        QTest::mouseMove(window, inWindow(onRow + QPoint(30, 30)));
        QCOMPARE(watcher.added, 1);
        QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(onRow + QPoint(30, 30)));
        list->removeEventFilter(&watcher);
        QCOMPARE(list->selectionModel()->selectedRows().size(), 2);
    }
};

QTEST_MAIN(TestWindowDrops)
#include "test_windowdrops.moc"
