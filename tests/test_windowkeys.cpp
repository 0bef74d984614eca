// The keys of file managers on the main window's focused side: Backspace opens the parent folder,
// F5 refreshes, F2 renames, Ctrl+A selects every file; the Delete key runs once, as before; the
// menu items that do what a key does show it.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

// Sends synthesized key presses to a real main window and checks what each one causes. A test
// gives a control the focus by its object name, presses the key there, then reads the operations
// the window signalled, the current folders, the selection or the messages put to a scripted
// prompt. Window, prompt and a temporary folder are built anew around every test, while one FTP
// server serves the whole run. Operation is made known to QVariant here because the signal spies
// store signal arguments in that form.
Q_DECLARE_METATYPE(larkspan::Operation)

namespace
{

// Takes the first argument of each recorded signal, in the order of emission. Comparing the result
// with a one-element list therefore checks two things: which operation started, and that nothing
// else started with it.
QList<Operation> startedOperations(const QSignalSpy& spy)
{
    QList<Operation> operations;
    for (const QList<QVariant>& arguments : spy)
        operations.append(arguments.at(0).value<Operation>());
    return operations;
}

// Builds a listing row by hand, so that the remote list can be filled without a connection.
FileRow remoteRow(const QString& name)
{
    FileRow row;
    row.name = name;
    row.rawName = name.toUtf8();
    row.sizeText = QStringLiteral("1 Kb");
    row.dateText = QStringLiteral("1.1.2001");
    row.bytesText = QStringLiteral("1000");
    return row;
}

} // namespace

// QTest calls init() and cleanup() around each data row as well as each plain test, so no row sees
// folders, selections or messages left by another.
class TestWindowKeys : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase(); backspaceOpensTheRemoteParent() is the test that logs in to
    // it, the others stay unconnected.
    PyFtpServer m_server;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString tmp(const QString& relative = QString()) const
    {
        return pathIn(*m_dir, relative);
    }

    // Looks the control up by object name, which is what the "focused" data columns hold. The
    // result is null for an unknown name, and focus() needs an existing one.
    QWidget* control(const QString& name) const
    {
        return m_window->findChild<QWidget*>(name);
    }

    // Gives `name` the focus in the active window.
    QWidget* focus(const QString& name)
    {
        QWidget* widget = control(name);
        // Qt gives the keyboard focus only within the active window, so activation comes before
        // setFocus().
        m_window->activateWindow();
        widget->setFocus();
        // Lets pending activation and focus events arrive before the caller sends its key.
        QCoreApplication::processEvents();
        return widget;
    }

private slots:
    void initTestCase()
    {
        // From here on QStandardPaths hands out its test locations instead of the user's own
        // folders.
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<larkspan::Operation>();
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        // A failure here makes QTest skip all the tests, so none runs without the server.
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
        // Creates "sub" along with "deeper". The folders and files have to exist before the pane
        // opens "sub" below, so that its first listing holds them.
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("sub/deeper"))));
        QVERIFY(writeFile(tmp(QStringLiteral("sub/one.txt")), QByteArray("1")));
        QVERIFY(writeFile(tmp(QStringLiteral("sub/two.txt")), QByteArray("22")));
        QVERIFY(openMainWindow(m_window, m_prompt));
        // Starting one level down leaves a parent inside the temporary folder for Backspace to
        // open.
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("sub")))));
    }

    void cleanup()
    {
        // The count is kept and compared last: a failing QCOMPARE returns at once and would skip
        // the removal of the folder. The window closes first, while the folder it shows still
        // exists.
        const int unanswered = closeMainWindow(m_window, m_prompt);
        m_dir.reset();
        QCOMPARE(unanswered, 0);
    }

    void menuItemsShowTheirKeys_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QKeySequence>("key");
        // F5 and F2 each stand on an item of both sides; the focus decides which one runs, as
        // f5RefreshesTheFocusedSide() and f2RenamesOnTheFocusedSide() check.
        QTest::addRow("Client Refresh") << "zLokRef" << QKeySequence(Qt::Key_F5);
        QTest::addRow("Server Refresh") << "zRemRef" << QKeySequence(Qt::Key_F5);
        QTest::addRow("Client Rename") << "zLokRS" << QKeySequence(Qt::Key_F2);
        QTest::addRow("Server Rename") << "zRemRS" << QKeySequence(Qt::Key_F2);
        QTest::addRow("Client Delete File") << "zLokDS" << QKeySequence(Qt::Key_Delete);
        // Delete removes a folder only in the folder views, whose own menus show it; the lists'
        // menus ("Client", "Server") show it once, on the item it runs there.
        QTest::addRow("Client Remove Folder") << "zLokDF" << QKeySequence();
        QTest::addRow("Server Delete File") << "zRemDS" << QKeySequence(Qt::Key_Delete);
        QTest::addRow("Server Remove Folder") << "zRemDF" << QKeySequence();
        // An empty key sequence is what an item without a shortcut returns.
        for (const char* name : {"zConnect", "zDisconnect", "zEnd", "zLokUp", "zLokNF", "zRemDown", "zRemNF", "zAbout"})
            QTest::addRow("%s has none", name) << name << QKeySequence();
    }

    void menuItemsShowTheirKeys()
    {
        QFETCH(QString, name);
        QFETCH(QKeySequence, key);
        QAction* item = m_window->menuItem(name);
        QVERIFY(item != nullptr);
        QCOMPARE(item->shortcut(), key);
    }

    void backspaceOpensTheLocalParent_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addRow("local files") << "ListView1";
        QTest::addRow("folder list") << "Dir1";
        QTest::addRow("drive list") << "Drive1";
    }

    void backspaceOpensTheLocalParent()
    {
        QFETCH(QString, focused);
        // Two levels down, so two presses can be followed: sub/deeper to sub, then sub to the
        // temporary folder itself.
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("sub/deeper")))));
        QTest::keyClick(focus(focused), Qt::Key_Backspace);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("sub"))));
        // The session's path ends in a slash, unlike the one Dir1Path() returns.
        QCOMPARE(session().strLocalPath, QFile::encodeName(tmp(QStringLiteral("sub/"))));
        // one.txt lies in "sub" and not in "deeper", so finding it shows that the file list moved
        // along with the folder.
        QVERIFY(rowOfName(*m_window->localFiles(), QStringLiteral("one.txt")) >= 0);
        QTest::keyClick(focus(focused), Qt::Key_Backspace);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp()));
    }

    void backspaceAtTheRootStays()
    {
        // The root has no parent: the key must leave the folder as it is and raise no message.
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(QStringLiteral("/"))));
        QTest::keyClick(focus(QStringLiteral("ListView1")), Qt::Key_Backspace);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(QStringLiteral("/")));
        QVERIFY(m_prompt->messages().isEmpty());
    }

    void keysElsewhereKeepTheirUse()
    {
        // In the strip's boxes Backspace edits; F5 and F2 belong to no side there.
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        auto* server = static_cast<QLineEdit*>(focus(QStringLiteral("txtserver")));
        server->setText(QStringLiteral("ftp.abc"));
        QTest::keyClick(server, Qt::Key_Backspace);
        QCOMPARE(server->text(), QStringLiteral("ftp.ab"));
        QTest::keyClick(server, Qt::Key_F5);
        QTest::keyClick(server, Qt::Key_F2);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("sub"))));
        // Covers all three keys pressed in the box, as the spy was set up before the first.
        QCOMPARE(spy.count(), 0);

        // In the name editor of a rename Backspace edits the name, not the folder.
        QTreeView* list = m_window->ListView1();
        QVERIFY(selectRows(list, {QStringLiteral("one.txt")}));
        QTest::keyClick(focus(QStringLiteral("ListView1")), Qt::Key_F2);
        QVERIFY(editorOpen(list));
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor != nullptr);
        // Puts the cursor behind the last character and drops any selection; with text selected,
        // Backspace would delete the selection instead of the final "t".
        editor->end(false);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QCOMPARE(editor->text(), QStringLiteral("one.tx"));
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("sub"))));
        // Escape gives the edit up, so one.txt keeps its name. The editor may close only after
        // further events, hence the waiting check.
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!editorOpen(list));
    }

    void f5RefreshesTheFocusedSide()
    {
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        QVERIFY(writeFile(tmp(QStringLiteral("sub/three.txt")), QByteArray("333")));
        // The new file must not be listed yet; otherwise its row after F5 would prove nothing.
        QVERIFY(rowOfName(*m_window->localFiles(), QStringLiteral("three.txt")) < 0);
        QTest::keyClick(focus(QStringLiteral("ListView1")), Qt::Key_F5);
        QVERIFY(rowOfName(*m_window->localFiles(), QStringLiteral("three.txt")) >= 0);
        QCOMPARE(startedOperations(spy), QList<Operation>{Operation::LocalRefresh});

        // On the remote side, not connected: the remote Refresh and its message.
        spy.clear();
        // Queued before the key press, because the message comes up while the key is being
        // handled.
        m_prompt->answerMessage();
        QTest::keyClick(focus(QStringLiteral("ListView2")), Qt::Key_F5);
        QCOMPARE(startedOperations(spy), QList<Operation>{Operation::RemoteRefresh});
        verifyMessage(*m_prompt, 0, QStringLiteral("Not connected to any server!"), PromptIcon::Error);
    }

    void f2RenamesOnTheFocusedSide()
    {
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        QTreeView* list = m_window->ListView1();
        QVERIFY(selectRows(list, {QStringLiteral("two.txt")}));
        // The focus is in the folder list, yet the file selected in ListView1 is the one renamed,
        // and the editor opens there.
        QTest::keyClick(focus(QStringLiteral("Dir1")), Qt::Key_F2);
        QCOMPARE(startedOperations(spy), QList<Operation>{Operation::LocalRename});
        QVERIFY(editorOpen(list));
        QVERIFY(typeIntoEditor(list, QStringLiteral("renamed.txt")));
        QTRY_VERIFY(QFileInfo::exists(tmp(QStringLiteral("sub/renamed.txt"))));

        spy.clear();
        m_prompt->answerMessage();
        QTest::keyClick(focus(QStringLiteral("TView1")), Qt::Key_F2);
        QCOMPARE(startedOperations(spy), QList<Operation>{Operation::RemoteRename});
        verifyMessage(*m_prompt, 0, QStringLiteral("Not connected to any server!"), PromptIcon::Error);
    }

    void ctrlASelectsEveryFile_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addRow("local files") << "ListView1";
        QTest::addRow("remote files") << "ListView2";
    }

    void ctrlASelectsEveryFile()
    {
        QFETCH(QString, focused);
        // Used by the remote data row; the local one selects among the files init() wrote.
        m_window->remoteFiles()->setRows(
            {remoteRow(QStringLiteral("a")), remoteRow(QStringLiteral("b")), remoteRow(QStringLiteral("c"))});
        auto* list = qobject_cast<QAbstractItemView*>(focus(focused));
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectionModel()->selectedRows().size(), list->model()->rowCount());
        // Guards the comparison above, which an empty list would pass as 0 == 0 with nothing
        // selected.
        QVERIFY(list->model()->rowCount() >= 2);
    }

    void deleteRunsOnceAsBefore_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("operation");
        QTest::addRow("local files") << "ListView1" << int(Operation::LocalDeleteFiles);
        QTest::addRow("remote files") << "ListView2" << int(Operation::RemoteDeleteFiles);
        // In the tree the same key stands for removing a folder, not files.
        QTest::addRow("remote tree") << "TView1" << int(Operation::RemoteRemoveFolder);
    }

    void deleteRunsOnceAsBefore()
    {
        QFETCH(QString, focused);
        QFETCH(int, operation);
        // No answers are queued here, since only the started operation matters.
        m_prompt->setLenient(true);
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        QTest::keyClick(focus(focused), Qt::Key_Delete);
        // A key handled twice, say by the shortcut and again by the list, would give two entries
        // and fail.
        QCOMPARE(startedOperations(spy), QList<Operation>{static_cast<Operation>(operation)});
    }

    void backspaceOpensTheRemoteParent()
    {
        // Made on the server's disk before connecting, so that the listings contain them. The
        // second folder gives /pub/ the two children counted further down.
        for (const char* folder : {"pub/sub", "pub/other"})
            QVERIFY(QDir().mkpath(m_server.root() + QLatin1Char('/') + QLatin1String(folder)));
        connectWindow(*m_window, loopbackRequest(m_server.user(), m_server.password(), m_server.port()));
        NodeTree* tree = m_window->TView1();
        // Parent first: the node of /pub/sub/ is looked up only once /pub/ has been opened. Node
        // keys begin and end with a slash.
        for (const char* key : {"/pub/", "/pub/sub/"}) {
            QTreeWidgetItem* node = tree->findNode(key);
            QVERIFY2(node != nullptr, key);
            tree->setCurrentItem(node);
            OpenRemoteFolder(m_window->remotePane());
        }
        QCOMPARE(session().strRemotePath, QByteArray("/pub/sub/"));

        QTest::keyClick(focus(QStringLiteral("ListView2")), Qt::Key_Backspace);
        QCOMPARE(session().strRemotePath, QByteArray("/pub/"));
        // The key was pressed in the file list, but the tree's selection has to follow to the
        // parent too.
        QCOMPARE(NodeTree::nodeKey(tree->selectedNode()), QByteArray("/pub/"));
        // The parent was listed again: both its sub-folders are its children.
        QCOMPARE(tree->findNode("/pub/")->childCount(), 2);
        QTest::keyClick(focus(QStringLiteral("TView1")), Qt::Key_Backspace);
        QCOMPARE(session().strRemotePath, QByteArray("/"));
        // Already at "/", so this further press must change nothing and bring up no message.
        QTest::keyClick(focus(QStringLiteral("TView1")), Qt::Key_Backspace);
        QCOMPARE(session().strRemotePath, QByteArray("/"));
        QVERIFY(m_prompt->messages().isEmpty());
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWindowKeys)
#include "test_windowkeys.moc"
