// What users of other file-transfer clients and file managers reach for first, through the real
// main window against a real FTP server (pyftpdlib on 127.0.0.1): a double click (or Enter) on a
// server file downloads it, the folder views' pop-up menus and their keyboard path, the local list
// following its folder on disk, the local folder kept with the window's state, the transfer
// dialog's progress bar and where its messages open, and drags out onto the desktop.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "shell/windowdrops.h"
#include "shell/windowlayout.h"
#include "shell/windowstate.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/frmprog.h"
#include "transfer/transferprefs.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidgetItem>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

Q_DECLARE_METATYPE(QRect)

class TestPaneHabits : public QObject
{
    Q_OBJECT

    PyFtpServer m_server;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<QTemporaryDir> m_local;

    QString remoteDisk(const QString& relative) const
    {
        return m_server.root() + QLatin1Char('/') + relative;
    }
    QString localDisk(const QString& relative) const
    {
        return m_local->path() + QLatin1Char('/') + relative;
    }
    void connect()
    {
        connectWindow(*m_window, loopbackRequest(m_server.user(), m_server.password(), m_server.port()));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(m_local->path())));
    }
    QModelIndex remoteRow(const QString& name) const
    {
        const int row = rowOfName(*m_window->remoteFiles(), name);
        return row < 0 ? QModelIndex() : m_window->remoteFiles()->index(row, FileListModel::NameColumn);
    }
    WindowDrops* drops() const
    {
        return m_window->findChild<WindowDrops*>();
    }
    int retrCount() const
    {
        int count = 0;
        for (const QString& command : m_server.commands())
            count += command.startsWith(QStringLiteral("RETR ")) ? 1 : 0;
        return count;
    }
    // Opens `menu` by a right click at `at` on `view`'s viewport, as the window system delivers it.
    void rightClick(QAbstractItemView* view, const QPoint& at, QMenu* menu)
    {
        QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {}, view->viewport()->mapTo(m_window.get(), at));
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 2000);
        QVERIFY(menu->geometry().adjusted(-2, -2, 2, 2).contains(view->viewport()->mapToGlobal(at)));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_server.start());
    }

    void cleanupTestCase()
    {
        m_server.stop();
    }

    void init()
    {
        QDir(m_server.root()).removeRecursively();
        QVERIFY(QDir().mkpath(m_server.root()));
        m_server.clearCommands();
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid());
        transferPreferences() = {ReplaceAnswer::Overwrite, ReplaceAnswer::Overwrite, 1};
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        for (const char* menu : {"TView1Menu", "Dir1Menu", "zRemote", "zLocal"}) {
            if (auto* open = m_window->findChild<QMenu*>(QLatin1String(menu)))
                open->hide();
        }
        if (FrmProg* dialog = transferDialog(*m_window, false))
            delete dialog;
        transferPreferences() = {};
        const int pending = closeMainWindow(m_window, m_prompt);
        m_local.reset();
        QCOMPARE(pending, 0);
    }

    // A double click on a server file, or Enter on a selected one, downloads it into the folder
    // open on the left; the run is the menu's own (its completion message, the local list shown
    // again).
    void activatingARemoteFileDownloadsIt_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addRow("double click") << false;
        QTest::addRow("Enter") << true;
    }

    void activatingARemoteFileDownloadsIt()
    {
        QFETCH(bool, byKey);
        QVERIFY(writeFile(remoteDisk(QStringLiteral("one.txt")), 2000, 7));
        QVERIFY(writeFile(remoteDisk(QStringLiteral("two.txt")), 10));
        connect();
        QTreeView* list = m_window->ListView2();
        const QModelIndex row = remoteRow(QStringLiteral("one.txt"));
        QVERIFY(row.isValid());
        m_prompt->answerMessage();
        if (byKey) {
            QVERIFY(selectRows(list, {QStringLiteral("one.txt")}));
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            const QPoint at = list->visualRect(row).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(localDisk(QStringLiteral("one.txt")), 2000, 7));
        QVERIFY(!QFileInfo::exists(localDisk(QStringLiteral("two.txt"))));
        QVERIFY(rowOfName(*m_window->localFiles(), QStringLiteral("one.txt")) >= 0);
        // Enter on an empty part, or a double click beside the rows, downloads nothing more.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(4, list->viewport()->height() - 4));
        QCOMPARE(m_prompt->messages().size(), 1);
    }

    // The remote tree's own menu: a right click on a node selects it and opens the menu there;
    // Open lists it, New Folder makes a folder inside it, Download takes it whole, and Delete and
    // Download cannot be chosen on the server's root.
    void remoteTreeMenu()
    {
        QVERIFY(writeFile(remoteDisk(QStringLiteral("site/index.html")), 100));
        QVERIFY(writeFile(remoteDisk(QStringLiteral("site/img/logo.png")), 50));
        QVERIFY(QDir().mkpath(remoteDisk(QStringLiteral("other"))));
        connect();
        NodeTree* tree = m_window->TView1();
        QMenu* menu = m_window->treeMenu();
        QCOMPARE(menuTexts(*menu),
                 (QStringList{QStringLiteral("&Open"),
                              QStringLiteral("&Refresh\tF5"),
                              QStringLiteral("-"),
                              QStringLiteral("&New Folder"),
                              QStringLiteral("&Delete Folder\tDel"),
                              QStringLiteral("Do&wnload Folder")}));
        // On the root, Delete and Download are not offered.
        rightClick(tree, tree->visualItemRect(tree->findNode("/")).center(), menu);
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("treeDelete"))->isEnabled());
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("treeDownload"))->isEnabled());
        menu->hide();

        QTreeWidgetItem* site = tree->findNode("/site/");
        QVERIFY(site != nullptr);
        rightClick(tree, tree->visualItemRect(site).center(), menu);
        QCOMPARE(tree->selectedNode(), site);
        // Not opened by the right click.
        QCOMPARE(session().strRemotePath, QByteArray("/"));
        QVERIFY(menu->findChild<QAction*>(QStringLiteral("treeDownload"))->isEnabled());
        menu->hide();

        // New Folder goes inside the node the menu was opened on (opened first).
        m_prompt->answerInput(QStringLiteral("made"));
        menu->findChild<QAction*>(QStringLiteral("treeNewFolder"))->trigger();
        QCOMPARE(session().strRemotePath, QByteArray("/site/"));
        QVERIFY(QFileInfo(remoteDisk(QStringLiteral("site/made"))).isDir());
        QVERIFY(tree->findNode("/site/made/") != nullptr);

        // Download takes the folder whole into the open local folder.
        tree->setCurrentItem(tree->findNode("/site/"));
        m_prompt->answerMessage();
        menu->findChild<QAction*>(QStringLiteral("treeDownload"))->trigger();
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(localDisk(QStringLiteral("site/img/logo.png")), 50));
        QVERIFY(QFileInfo(localDisk(QStringLiteral("site/made"))).isDir());

        // Open lists the chosen node.
        tree->setCurrentItem(tree->findNode("/other/"));
        menu->findChild<QAction*>(QStringLiteral("treeOpen"))->trigger();
        QCOMPARE(session().strRemotePath, QByteArray("/other/"));

        // Shift+F10 opens the menu from the keyboard.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 2000);
        menu->hide();
    }

    // The local folder list's own menu: a right click highlights the folder; New Folder makes a
    // folder inside it, Upload sends it whole, Open opens it.
    void localFolderMenu()
    {
        QVERIFY(writeFile(localDisk(QStringLiteral("docs/a.txt")), 30));
        connect();
        QListWidget* folders = m_window->Dir1();
        QMenu* menu = m_window->folderMenu();
        QCOMPARE(menuTexts(*menu),
                 (QStringList{QStringLiteral("&Open"),
                              QStringLiteral("-"),
                              QStringLiteral("&New Folder"),
                              QStringLiteral("&Delete Folder\tDel"),
                              QStringLiteral("&Upload Folder")}));
        QListWidgetItem* docs = nullptr;
        for (int i = 0; i < folders->count(); ++i) {
            if (folders->item(i)->text() == QStringLiteral("docs"))
                docs = folders->item(i);
        }
        QVERIFY(docs != nullptr);
        rightClick(folders, folders->visualItemRect(docs).center(), menu);
        QCOMPARE(folders->currentItem(), docs);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(m_local->path()));
        menu->hide();

        m_prompt->answerMessage();
        menu->findChild<QAction*>(QStringLiteral("dirUpload"))->trigger();
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(remoteDisk(QStringLiteral("docs/a.txt")), 30));

        folders->setCurrentItem(docs);
        m_prompt->answerInput(QStringLiteral("inner"));
        menu->findChild<QAction*>(QStringLiteral("dirNewFolder"))->trigger();
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(localDisk(QStringLiteral("docs"))));
        QVERIFY(QFileInfo(localDisk(QStringLiteral("docs/inner"))).isDir());

        // Shift+F10 from the keyboard.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        folders->setFocus();
        QTest::keyClick(folders, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 2000);
        menu->hide();
    }

    // Files that appear in or vanish from the open local folder show without F5; a burst of
    // changes is listed once, and the selected file stays selected.
    void localListFollowsItsFolder()
    {
        QVERIFY(writeFile(localDisk(QStringLiteral("keep.txt")), 5));
        QVERIFY(writeFile(localDisk(QStringLiteral("goes.txt")), 5));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(m_local->path())));
        QVERIFY(selectRows(m_window->ListView1(), {QStringLiteral("keep.txt")}));
        QSignalSpy relisted(&m_window->localPane(), &LocalPane::folderChangedOnDisk);
        for (int i = 0; i < 40; ++i)
            QVERIFY(writeFile(localDisk(QStringLiteral("new%1.txt").arg(i)), 1));
        QVERIFY(QFile::remove(localDisk(QStringLiteral("goes.txt"))));
        QTRY_VERIFY_WITH_TIMEOUT(relisted.count() >= 1, 5000);
        // Nothing more follows the burst.
        QTest::qWait(3 * LocalPane::kChangeSettleMs);
        QCOMPARE(relisted.count(), 1);
        const FileListModel& files = *m_window->localFiles();
        QCOMPARE(files.rowCount(), 41);
        QVERIFY(rowOfName(files, QStringLiteral("new39.txt")) >= 0);
        QCOMPARE(rowOfName(files, QStringLiteral("goes.txt")), -1);
        const std::vector<int> selected = selectedRows(*m_window->ListView1(), files.rowCount());
        QCOMPARE(selected.size(), std::size_t(1));
        QCOMPARE(files.rowAt(selected.front()).name, QStringLiteral("keep.txt"));
    }

    // The folder open on the left is kept with the window's state and opened again at the next
    // start; one that has gone meanwhile leaves the pane on the home folder.
    void lastLocalFolderIsKept_data()
    {
        QTest::addColumn<bool>("stillThere");
        QTest::addRow("still there") << true;
        QTest::addRow("gone") << false;
    }

    void lastLocalFolderIsKept()
    {
        QFETCH(bool, stillThere);
        // A name that is not UTF-8 survives the state file.
        const QByteArray folder = QFile::encodeName(m_local->path()) + "/caf\xe9";
        QCOMPARE(::mkdir(folder.constData(), 0700), 0);
        QVERIFY(SetDir1Path(m_window->localPane(), folder));
        const WindowState kept = captureWindowState(*m_window);
        QCOMPARE(kept.localFolder, folder);
        const std::optional<WindowState> read = parseWindowState(serializeWindowState(kept));
        QVERIFY(read.has_value());
        QCOMPARE(read->localFolder, folder);
        if (!stillThere)
            QCOMPARE(::rmdir(folder.constData()), 0);

        MainWindow next;
        QCOMPARE(Dir1Path(next.localPane()), QFile::encodeName(QDir::homePath()));
        applyWindowState(next, *read);
        QCOMPARE(Dir1Path(next.localPane()), stillThere ? folder : QFile::encodeName(QDir::homePath()));
        // Removed by its bytes (the temporary folder removes names by their text).
        if (stillThere)
            QCOMPARE(::rmdir(folder.constData()), 0);
    }

    void damagedLocalFolderLineIsRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addRow("not Base64") << QByteArray("local-folder=%%%");
        QTest::addRow("relative path") << "local-folder=" + QByteArray("tmp/x").toBase64();
        QTest::addRow("NUL in it") << "local-folder=" + QByteArray("/tmp\0x", 6).toBase64();
        QTest::addRow("twice") << "local-folder=" + QByteArray("/a").toBase64() + "\nlocal-folder=" +
                                      QByteArray("/b").toBase64();
    }

    void damagedLocalFolderLineIsRefused()
    {
        QFETCH(QByteArray, line);
        QVERIFY(!parseWindowState("larkspan-window-state 1\n" + line + '\n').has_value());
    }

    // The transfer dialog's progress bar follows the run (its value readable by assistive
    // technology), and the completion message opens clear of the dialog's figures.
    void progressBarAndMessageBesideTheDialog()
    {
        QVERIFY(writeFile(remoteDisk(QStringLiteral("big.bin")), 300000, 3));
        connect();
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("big.bin")}));
        int barAtMessage = -1;
        double readOutAtMessage = -1;
        QString barName;
        QRect dialogFrame;
        m_prompt->setObserver([&] {
            FrmProg* dialog = transferDialog(*m_window, false);
            if (dialog == nullptr)
                return;
            barAtMessage = dialog->pbRun()->value();
            dialogFrame = dialog->frameGeometry();
            if (QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(dialog->pbRun())) {
                barName = a11y->text(QAccessible::Name);
                if (QAccessibleValueInterface* value = a11y->valueInterface())
                    readOutAtMessage = value->currentValue().toDouble();
            }
        });
        m_prompt->answerMessage();
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QVERIFY(waitForTransferRun(*m_window));
        m_prompt->setObserver({});
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QCOMPARE(barAtMessage, 1000);
        QCOMPARE(readOutAtMessage, 1000.0);
        QCOMPARE(barName, QStringLiteral("Transfer progress"));
        QVERIFY(dialogFrame.isValid());
        QCOMPARE(m_prompt->messages().at(0).keepClear, dialogFrame);
    }

    void placeClearOf_data()
    {
        QTest::addColumn<QRect>("keepClear");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<bool>("placed");
        const QRect screen(0, 0, 1280, 800);
        QTest::addRow("room below") << QRect(400, 200, 370, 290) << screen << true;
        QTest::addRow("room above only") << QRect(400, 500, 370, 290) << screen << true;
        QTest::addRow("room to the right only") << QRect(0, 0, 900, 800) << screen << true;
        QTest::addRow("room to the left only") << QRect(380, 0, 900, 800) << screen << true;
        QTest::addRow("no room") << QRect(0, 0, 1280, 800) << screen << false;
        QTest::addRow("second screen") << QRect(1700, 100, 370, 290) << QRect(1280, 0, 1920, 1080) << true;
    }

    void placeClearOf()
    {
        QFETCH(QRect, keepClear);
        QFETCH(QRect, screen);
        QFETCH(bool, placed);
        const QSize box(300, 120);
        const std::optional<QPoint> at = larkspan::placeClearOf(box, keepClear, screen);
        QCOMPARE(at.has_value(), placed);
        if (!at)
            return;
        const QRect boxRect(*at, box);
        QVERIFY2(!boxRect.intersects(keepClear), qPrintable(QStringLiteral("%1,%2").arg(at->x()).arg(at->y())));
        QVERIFY(screen.contains(boxRect));
    }

    // A drag out of the remote list offers the desktop the files as text/uri-list: asked for them,
    // the program downloads them first into a private folder of the user's and gives their paths
    // there, once. Dropped on the program's own local side instead, nothing goes to that folder.
    void dragOutOfTheRemoteList()
    {
        QVERIFY(writeFile(remoteDisk(QStringLiteral("a b.txt")), 1500, 5));
        QVERIFY(writeFile(remoteDisk(QStringLiteral("c.txt")), 20, 6));
        QVERIFY(writeFile(remoteDisk(QStringLiteral("not.txt")), 1));
        connect();
        QVERIFY(selectRows(m_window->ListView2(), {QStringLiteral("a b.txt"), QStringLiteral("c.txt")}));
        std::unique_ptr<QMimeData> data(drops()->remoteDragData(QByteArray()));
        QVERIFY(data->formats().contains(QStringLiteral("text/uri-list")));
        QVERIFY(data->hasUrls());
        // Nothing moves before the target asks.
        QCOMPARE(retrCount(), 0);
        const QList<QUrl> urls = data->urls();
        QCOMPARE(urls.size(), 2);
        QCOMPARE(m_prompt->messages().size(), 0);
        const QList<QString> folders = drops()->desktopDragFolders();
        QCOMPARE(folders.size(), 1);
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(folders.first()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(urls.at(0), QUrl::fromLocalFile(folders.first() + QStringLiteral("/a b.txt")));
        QVERIFY(fileHasFixtureContent(urls.at(0).toLocalFile(), 1500, 5));
        QVERIFY(fileHasFixtureContent(urls.at(1).toLocalFile(), 20, 6));
        QVERIFY(!QFileInfo::exists(folders.first() + QStringLiteral("/not.txt")));
        // Asked again (a target asks more than once): the same paths, nothing downloaded again.
        const int retrieved = retrCount();
        QCOMPARE(data->urls(), urls);
        QCOMPARE(retrCount(), retrieved);
        // Not into the open local folder.
        QVERIFY(!QFileInfo::exists(localDisk(QStringLiteral("c.txt"))));

        // The same drag dropped on the local side downloads into the open local folder.
        m_prompt->answerMessage();
        drops()->handleDrop(*data, false);
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(localDisk(QStringLiteral("c.txt")), 20, 6));
        QCOMPARE(drops()->desktopDragFolders().size(), 1);
    }

    // A folder dragged out of the remote tree goes whole.
    void dragOutOfTheRemoteTree()
    {
        QVERIFY(writeFile(remoteDisk(QStringLiteral("site/index.html")), 100, 8));
        QVERIFY(writeFile(remoteDisk(QStringLiteral("site/img/logo.png")), 50, 9));
        connect();
        std::unique_ptr<QMimeData> data(drops()->remoteDragData("/site/"));
        const QList<QUrl> urls = data->urls();
        QCOMPARE(urls.size(), 1);
        const QString folder = urls.first().toLocalFile();
        QCOMPARE(QFileInfo(folder).fileName(), QStringLiteral("site"));
        QVERIFY(fileHasFixtureContent(folder + QStringLiteral("/index.html"), 100, 8));
        QVERIFY(fileHasFixtureContent(folder + QStringLiteral("/img/logo.png"), 50, 9));
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    // Not connected, a drag out offers no files (and asks nothing).
    void dragOutWhileNotConnected()
    {
        std::unique_ptr<QMimeData> data(drops()->remoteDragData(QByteArray()));
        QVERIFY(data->urls().isEmpty());
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(drops()->desktopDragFolders().isEmpty());
    }
};

QTEST_MAIN(TestPaneHabits)
#include "test_panehabits.moc"
