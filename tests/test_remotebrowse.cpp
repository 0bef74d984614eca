// Browsing the server on the real main window (offscreen) against real FTP servers on 127.0.0.1:
// pyftpdlib (MLSD) and vsftpd (LIST only). The listing into ListView2 and TView1 with its log
// lines, opening folders by clicking their nodes, the remote Refresh from the menu and the
// toolbar, the "Server" pop-up menu, sorting a real listing, awkward names, and the failures.

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotelist.h"
#include "browse/remotenav.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/logcheck.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QItemSelectionModel>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

constexpr const char* kPy = "pyftpdlib (MLSD)";
constexpr const char* kVs = "vsftpd (LIST)";

/// A server as the tests reach it.
struct ServerRef
{
    QString root;
    quint16 port = 0;
    QByteArray user;
    QByteArray password;
};

QByteArray rawPath(const QString& root, const QByteArray& relative)
{
    return QFile::encodeName(root) + '/' + relative;
}

/// Creates a folder whose name is given as raw bytes (not necessarily UTF-8).
bool makeDir(const QString& root, const QByteArray& relative)
{
    return ::mkdir(rawPath(root, relative).constData(), 0755) == 0;
}

/// Creates a file of `size` bytes (sparse) with the last-write time `modified` (UTC).
bool makeFile(const QString& root, const QByteArray& relative, qint64 size, const QDateTime& modified)
{
    const QByteArray path = rawPath(root, relative);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, size) == 0;
    ok = ::close(fd) == 0 && ok;
    const timespec times[2] = {{modified.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
    return ok && ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

bool removeTree(const QString& root, const QByteArray& relative)
{
    return QDir(QFile::decodeName(rawPath(root, relative))).removeRecursively();
}

/// The remote date text the listing should show for a time, as the server gives it (UTC).
QString dateText(const QDateTime& utc)
{
    const QDateTime t = utc.toUTC();
    SYSTEMTIME fields;
    fields.wYear = t.date().year();
    fields.wMonth = t.date().month();
    fields.wDay = t.date().day();
    fields.wHour = t.time().hour();
    fields.wMinute = t.time().minute();
    return FileTimeText(fields);
}

/// A time well inside the last six months, on a whole minute (LIST shows it with hour and minute).
QDateTime recentTime()
{
    QDateTime t = QDateTime::currentDateTimeUtc().addDays(-20);
    t.setTime(QTime(t.time().hour(), t.time().minute()));
    return t;
}

QList<QByteArray> childKeys(const QTreeWidgetItem* node)
{
    QList<QByteArray> keys;
    for (int i = 0; node != nullptr && i < node->childCount(); ++i)
        keys << NodeTree::nodeKey(node->child(i));
    return keys;
}

template <typename T> QSet<T> toSet(const QList<T>& list)
{
    return QSet<T>(list.cbegin(), list.cend());
}

QStringList listingLog(const QByteArray& pattern)
{
    return {QStringLiteral(" > Transfering data..."),
            QStringLiteral(" > Opening folder: \"") + displayName(pattern) + QLatin1Char('"'),
            QStringLiteral(" > Data transfer completed succesfully.")};
}

} // namespace

class TestRemoteBrowse : public QObject
{
    Q_OBJECT

private:
    PyFtpServer m_py;
    VsftpdServer m_vs;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    int m_case = 0;
    // When the test started: its log lines carry times from this moment on.
    QTime m_from;

    ServerRef server(const QString& name) const
    {
        if (name == QLatin1String(kVs))
            return {m_vs.root(), m_vs.port(), m_vs.user(), m_vs.password()};
        return {m_py.root(), m_py.port(), m_py.user(), m_py.password()};
    }

    /// A new folder name for this test, so tests sharing a server never see each other's files.
    QByteArray newFolder()
    {
        return "case" + QByteArray::number(++m_case);
    }

    void connectTo(const ServerRef& s)
    {
        connectWindow(*m_window, loopbackRequest(s.user, s.password, s.port));
    }

    NodeTree* tree() const
    {
        return m_window->TView1();
    }
    FileListModel& files() const
    {
        return *m_window->remoteFiles();
    }

    /// Clicks the node keyed `key` with the mouse, as a user would.
    void clickNode(const QByteArray& key)
    {
        QTreeWidgetItem* node = tree()->findNode(key);
        QVERIFY2(node != nullptr, key.constData());
        tree()->scrollToItem(node);
        const QRect rect = tree()->visualItemRect(node);
        QVERIFY(rect.isValid());
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    void clickHeader(int section)
    {
        QHeaderView* header = m_window->ListView2()->header();
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    void addServerRows()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addRow("%s", kPy) << QString::fromLatin1(kPy);
        QTest::addRow("%s", kVs) << QString::fromLatin1(kVs);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_py.start());
        QVERIFY(m_vs.start());
    }

    void cleanupTestCase()
    {
        m_py.stop();
        m_vs.stop();
    }

    void init()
    {
        m_from = logSpanStart();
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        if (m_window)
            m_window->zRemote()->hide();
        QCOMPARE(closeMainWindow(m_window, m_prompt), 0);
    }

    // Files only in the list, folders only in the tree under the clicked node, keyed by full path;
    // every column of a row; the log; the current folder; the server's current folder.
    void folderWithFilesAndSubfolders_data()
    {
        addServerRows();
    }

    void folderWithFilesAndSubfolders()
    {
        QFETCH(QString, serverName);
        const ServerRef s = server(serverName);
        const QByteArray dir = newFolder();
        const QDateTime recent = recentTime();
        const QDateTime old(QDate(2004, 3, 5), QTime(9, 7), Qt::UTC);
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeDir(s.root, dir + "/pub"));
        QVERIFY(makeDir(s.root, dir + "/Linux docs"));
        QVERIFY(makeFile(s.root, dir + "/empty.txt", 0, recent));
        QVERIFY(makeFile(s.root, dir + "/Photo.JPG", 1536, recent));
        QVERIFY(makeFile(s.root, dir + "/archive.tar.gz", 1048576, old));
        QVERIFY(makeFile(s.root, dir + "/zip", 1024, recent));
        QVERIFY(makeFile(s.root, dir + "/pub/inside.txt", 5, recent));

        connectTo(s);
        QVERIFY(toSet(childKeys(tree()->findNode("/"))).contains("/" + dir + "/"));
        const int logBefore = static_cast<int>(LogLines().size());
        clickNode("/" + dir + "/");

        QCOMPARE(m_prompt->messages().size(), 0);
        const QByteArray path = "/" + dir + "/";
        QCOMPARE(session().strRemotePath, path);
        QCOMPARE(session().strRemotePattern, path + "*.*");
        QCOMPARE(logMessages(LogLines().mid(logBefore), m_from), listingLog(path + "*.*"));

        // Folders: children of the clicked node, keyed with the full path and a trailing "/".
        QTreeWidgetItem* node = tree()->findNode(path);
        QVERIFY(node != nullptr);
        QVERIFY(node->isExpanded());
        QVERIFY(tree()->topLevelItem(0)->isExpanded());
        QCOMPARE(toSet(childKeys(node)), (QSet<QByteArray>{path + "pub/", path + "Linux docs/"}));
        QCOMPARE(tree()->findNode(path + "Linux docs/")->text(0), QStringLiteral("Linux docs"));
        QVERIFY(!tree()->findNode(path + "pub/")->icon(0).isNull());
        QCOMPARE(tree()->findNode(path + "pub/")->childCount(), 0);

        // Files: rows of the list, never nodes; no folder among the rows.
        QCOMPARE(toSet(rowNames(files())),
                 (QSet<QString>{QStringLiteral("empty.txt"),
                                QStringLiteral("Photo.JPG"),
                                QStringLiteral("archive.tar.gz"),
                                QStringLiteral("zip")}));
        for (const FileRow& row : files().rows()) {
            QCOMPARE(row.rawName, row.name.toUtf8());
            if (row.name == QLatin1String("empty.txt")) {
                QCOMPARE(row.icon, 3);
                QCOMPARE(row.sizeText, QStringLiteral("  .Kb"));
                QCOMPARE(row.bytesText, QStringLiteral("0"));
                QCOMPARE(row.dateText, dateText(recent));
            } else if (row.name == QLatin1String("Photo.JPG")) {
                QCOMPARE(row.icon, 1);
                QCOMPARE(row.sizeText, QStringLiteral("  1.5Kb"));
                QCOMPARE(row.bytesText, QStringLiteral("1536"));
                QCOMPARE(row.dateText, dateText(recent));
            } else if (row.name == QLatin1String("archive.tar.gz")) {
                QCOMPARE(row.icon, 10);
                QCOMPARE(row.sizeText, QStringLiteral(" 1 024.Kb"));
                QCOMPARE(row.bytesText, QStringLiteral("1048576"));
                // LIST gives an older date without its time of day.
                QCOMPARE(row.dateText,
                         serverName == QLatin1String(kPy) ? QStringLiteral("5.3.2004 9:07")
                                                          : QStringLiteral("5.3.2004 0:00"));
            } else {
                QCOMPARE(row.icon, 7);
                QCOMPARE(row.sizeText, QStringLiteral("  1.Kb"));
                QCOMPARE(row.bytesText, QStringLiteral("1024"));
            }
        }
        // What the view shows: the texts, the type pictures, nothing current or selected.
        const QModelIndex first = files().index(0, FileListModel::NameColumn);
        QCOMPARE(first.data().toString(), files().rowAt(0).name);
        QVERIFY(!first.data(Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(files().index(0, FileListModel::SizeColumn).data().toString(), files().rowAt(0).sizeText);
        QVERIFY(!m_window->ListView2()->currentIndex().isValid());
        QVERIFY(m_window->ListView2()->selectionModel()->selectedIndexes().isEmpty());
        QVERIFY(!m_window->isBusy());
    }

    // The server's current folder follows the clicked node; the ".." node opens the root.
    void rootNodeOpensTheRoot()
    {
        const ServerRef s = server(QString::fromLatin1(kPy));
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeDir(s.root, dir + "/deeper"));
        connectTo(s);
        clickNode("/" + dir + "/");
        clickNode("/" + dir + "/deeper/");
        QVERIFY(tree()->findNode("/" + dir + "/deeper/") != nullptr);
        m_py.clearCommands();

        clickNode("/");
        QCOMPARE(session().strRemotePath, QByteArray("/"));
        QCOMPARE(session().strRemotePattern, QByteArray("/*.*"));
        QVERIFY(m_py.commands().contains(QStringLiteral("CWD /")));
        // The whole tree below the root was dropped and the root's folders listed again.
        QVERIFY(tree()->findNode("/" + dir + "/deeper/") == nullptr);
        QTreeWidgetItem* folder = tree()->findNode("/" + dir + "/");
        QVERIFY(folder != nullptr);
        QCOMPARE(folder->childCount(), 0);
        QCOMPARE(tree()->nodeCount(), 1 + tree()->topLevelItem(0)->childCount());
    }

    // No file and no folder: the three log lines in order, nothing added, no message.
    void emptyFolder_data()
    {
        addServerRows();
    }

    void emptyFolder()
    {
        QFETCH(QString, serverName);
        const ServerRef s = server(serverName);
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        connectTo(s);
        // Rows of the root listing are there before; the empty folder's listing removes them.
        QVERIFY(makeFile(s.root, dir + ".txt", 10, recentTime()));
        m_window->ToolbarButtonClick(QStringLiteral("Reload2"));
        QVERIFY(files().rowCount() > 0);
        const int nodes = tree()->nodeCount();
        const int logBefore = static_cast<int>(LogLines().size());

        clickNode("/" + dir + "/");
        QCOMPARE(logMessages(LogLines().mid(logBefore), m_from), listingLog("/" + dir + "/*.*"));
        QCOMPARE(files().rowCount(), 0);
        QCOMPARE(tree()->nodeCount(), nodes);
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    // A folder the server refuses to list, or one that has gone: an empty list, a log line and a
    // warning that the folder could not be read (never the success line of a listing).
    void refusedOrMissingFolder_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<QString>("refuse");
        QTest::addRow("MLSD refused") << QString() << true << "MLSD:*refused*";
        QTest::addRow("LIST refused") << QString() << false << "LIST:*refused*";
        QTest::addRow("missing, MLSD") << QString::fromLatin1(kPy) << true << QString();
        QTest::addRow("missing, LIST") << QString::fromLatin1(kVs) << false << QString();
    }

    void refusedOrMissingFolder()
    {
        QFETCH(QString, serverName);
        QFETCH(bool, mlsd);
        QFETCH(QString, refuse);
        PyFtpServer own;
        ServerRef s;
        if (serverName.isEmpty()) {
            PyFtpServer::Options options;
            options.mlsd = mlsd;
            options.refuse << refuse;
            QVERIFY(own.start(options));
            s = {own.root(), own.port(), own.user(), own.password()};
        } else {
            s = server(serverName);
        }
        const QByteArray dir = newFolder() + "refused";
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeDir(s.root, dir + "/sub"));
        QVERIFY(makeFile(s.root, dir + "/file.txt", 3, recentTime()));
        QVERIFY(makeFile(s.root, dir + ".dat", 3, recentTime()));
        connectTo(s);
        QVERIFY(files().rowCount() > 0);
        if (!serverName.isEmpty())
            QVERIFY(removeTree(s.root, dir));
        const int nodes = tree()->nodeCount();
        const int logBefore = static_cast<int>(LogLines().size());

        m_prompt->answerMessage();
        clickNode("/" + dir + "/");
        QStringList expected = listingLog("/" + dir + "/*.*");
        expected.last() = QStringLiteral(" > The folder could not be read: \"/%1/\"").arg(QString::fromUtf8(dir));
        QCOMPARE(logMessages(LogLines().mid(logBefore), m_from), expected);
        QCOMPARE(files().rowCount(), 0);
        QCOMPARE(tree()->nodeCount(), nodes);
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("The folder \"/%1/\" could not be read.").arg(QString::fromUtf8(dir)),
                      PromptIcon::Warning);
        QCOMPARE(session().strRemotePath, "/" + dir + "/");

        // The connection stays usable: the root lists again.
        clickNode("/");
        QVERIFY(rowNames(files()).contains(QString::fromUtf8(dir + ".dat")));
        own.stop();
    }

    // A second click on the same node lists it again: its child nodes dropped and added anew,
    // the list reloaded (with what changed on the server meanwhile).
    void clickingANodeTwice()
    {
        const ServerRef s = server(QString::fromLatin1(kPy));
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeDir(s.root, dir + "/one"));
        QVERIFY(makeDir(s.root, dir + "/one/below"));
        QVERIFY(makeFile(s.root, dir + "/a.txt", 1, recentTime()));
        connectTo(s);
        const QByteArray path = "/" + dir + "/";
        clickNode(path);
        clickNode(path + "one/");
        QVERIFY(tree()->findNode(path + "one/below/") != nullptr);
        QVERIFY(makeDir(s.root, dir + "/two"));
        QVERIFY(makeFile(s.root, dir + "/b.txt", 2, recentTime()));
        const QTreeWidgetItem* oldOne = tree()->findNode(path + "one/");

        clickNode(path);
        QTreeWidgetItem* node = tree()->findNode(path);
        QCOMPARE(tree()->selectedNode(), node);
        QCOMPARE(toSet(childKeys(node)), (QSet<QByteArray>{path + "one/", path + "two/"}));
        QVERIFY(tree()->findNode(path + "one/") != oldOne || tree()->findNode(path + "one/")->childCount() == 0);
        QVERIFY(tree()->findNode(path + "one/below/") == nullptr);
        QCOMPARE(toSet(rowNames(files())), (QSet<QString>{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));

        const int logBefore = static_cast<int>(LogLines().size());
        m_py.clearCommands();
        clickNode(path);
        QCOMPARE(toSet(childKeys(tree()->findNode(path))), (QSet<QByteArray>{path + "one/", path + "two/"}));
        QCOMPARE(files().rowCount(), 2);
        QCOMPARE(logMessages(LogLines().mid(logBefore), m_from), listingLog(path + "*.*"));
        QVERIFY(m_py.commands().contains(QStringLiteral("CWD ") + QString::fromUtf8(path)));
        QVERIFY(m_py.commands().contains(QStringLiteral("MLSD ") + QString::fromUtf8(path)) ||
                m_py.commands().contains(QStringLiteral("MLSD ") + QString::fromUtf8(path.chopped(1))));
    }

    // Opening a folder whose sub-folders were opened deeper drops the whole deeper branch; only its
    // direct sub-folders come back, none of them expanded. Nodes elsewhere stay.
    void openingAFolderDropsItsDeeperBranch()
    {
        const ServerRef s = server(QString::fromLatin1(kVs));
        const QByteArray dir = newFolder();
        for (const QByteArray& d : {dir, dir + "/a", dir + "/a/b", dir + "/a/b/c", dir + "/other"})
            QVERIFY(makeDir(s.root, d));
        connectTo(s);
        const QByteArray path = "/" + dir + "/";
        clickNode(path);
        clickNode(path + "a/");
        clickNode(path + "a/b/");
        QVERIFY(tree()->findNode(path + "a/b/c/") != nullptr);
        const QList<QByteArray> rootChildren = childKeys(tree()->topLevelItem(0));

        clickNode(path);
        QVERIFY(tree()->findNode(path + "a/b/") == nullptr);
        QVERIFY(tree()->findNode(path + "a/b/c/") == nullptr);
        QTreeWidgetItem* a = tree()->findNode(path + "a/");
        QVERIFY(a != nullptr);
        QCOMPARE(a->childCount(), 0);
        QVERIFY(!a->isExpanded());
        QCOMPARE(toSet(childKeys(tree()->findNode(path))), (QSet<QByteArray>{path + "a/", path + "other/"}));
        QCOMPARE(childKeys(tree()->topLevelItem(0)), rootChildren);
    }

    // Refresh with no node selected: nothing at all, no message, no request.
    void refreshWithNoSelectedNode()
    {
        const ServerRef s = server(QString::fromLatin1(kPy));
        connectTo(s);
        tree()->clearSelection();
        tree()->setCurrentItem(nullptr);
        QVERIFY(tree()->selectedNode() == nullptr);
        const QString log = LogText();
        const int rows = files().rowCount();
        m_py.clearCommands();

        m_window->runOperation(Operation::RemoteRefresh);
        QCOMPARE(LogText(), log);
        QCOMPARE(files().rowCount(), rows);
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(m_py.commands().isEmpty());
    }

    // Enter in the remote tree opens the selected folder, as a click on its node does; Enter in the
    // remote list (with or without a current row) and in the log never reconnects: the session stays
    // as it is and nothing is sent.
    void enterInTheRemotePane()
    {
        const ServerRef s = server(QString::fromLatin1(kPy));
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeDir(s.root, dir + "/inner"));
        QVERIFY(makeFile(s.root, dir + "/a.txt", 1, recentTime()));
        // Strip values a reconnect would take (and refuse).
        m_window->txtserver()->setText(QStringLiteral("ftp.ab"));
        connectTo(s);
        const HINTERNET connection = session().hConnection();
        const QByteArray path = "/" + dir + "/";
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);

        // The node chosen with the keyboard opens on Enter.
        QTreeWidgetItem* node = tree()->findNode(path);
        QVERIFY(node != nullptr);
        tree()->setCurrentItem(node);
        QCOMPARE(tree()->selectedNode(), node);
        const int logBefore = static_cast<int>(LogLines().size());
        QTest::keyClick(tree(), Qt::Key_Return);
        QCOMPARE(session().strRemotePath, path);
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("a.txt")});
        QCOMPARE(childKeys(node), QList<QByteArray>{path + "inner/"});
        QVERIFY(node->isExpanded());
        QCOMPARE(logMessages(LogLines().mid(logBefore), m_from), listingLog(path + "*.*"));

        m_py.clearCommands();
        const QString log = LogText();
        QTreeView* list = m_window->ListView2();
        // Enter with no file current, and in the log, does nothing.
        QTest::keyClick(list, Qt::Key_Return);
        QTest::keyClick(m_window->txtInfo(), Qt::Key_Return);
        QTest::keyClick(m_window->txtInfo(), Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(spy.isEmpty());
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(session().connected());
        QCOMPARE(session().hConnection(), connection);
        QCOMPARE(LogText(), log);
        QVERIFY(m_py.commands().isEmpty());
        // A file current but not selected: nothing either.
        list->selectionModel()->setCurrentIndex(files().index(0, FileListModel::NameColumn),
                                                QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(spy.isEmpty());
    }

    // After a listing no row of the remote list is current, and focus alone never makes one current:
    // Delete and Rename say nothing is chosen, Enter does nothing, and no file is touched.
    void focusMakesNoRemoteRowCurrent_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addRow("window activated again") << int(Qt::ActiveWindowFocusReason);
        QTest::addRow("Tab") << int(Qt::TabFocusReason);
        QTest::addRow("Shift+Tab") << int(Qt::BacktabFocusReason);
        QTest::addRow("other") << int(Qt::OtherFocusReason);
    }

    void focusMakesNoRemoteRowCurrent()
    {
        QFETCH(int, reason);
        const ServerRef s = server(QString::fromLatin1(kPy));
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeFile(s.root, dir + "/a.txt", 1, recentTime()));
        QVERIFY(makeFile(s.root, dir + "/b.txt", 2, recentTime()));
        connectTo(s);
        clickNode("/" + dir + "/");
        QTreeView* list = m_window->ListView2();
        QCOMPARE(files().rowCount(), 2);
        QVERIFY(!list->currentIndex().isValid());

        for (int round = 0; round < 2; ++round) {
            QFocusEvent in(QEvent::FocusIn, static_cast<Qt::FocusReason>(reason));
            QApplication::sendEvent(list, &in);
            QVERIFY(!list->currentIndex().isValid());
            QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QApplication::sendEvent(list, &out);
        }
        QFocusEvent in(QEvent::FocusIn, static_cast<Qt::FocusReason>(reason));
        QApplication::sendEvent(list, &in);
        QVERIFY(!list->currentIndex().isValid());

        m_py.clearCommands();
        m_prompt->answerMessage();
        QTest::keyClick(list, Qt::Key_Delete);
        m_prompt->answerMessage();
        m_window->menuItem(QStringLiteral("zRemRS"))->trigger();
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt, 0, QStringLiteral("No file is selected to be deleted!!"), PromptIcon::Information);
        verifyMessage(*m_prompt, 1, QStringLiteral("Nothing to rename!"), PromptIcon::Warning);
        QVERIFY(list->indexWidget(files().index(0, FileListModel::NameColumn)) == nullptr);
        QVERIFY(m_py.commands().isEmpty());
        QVERIFY(QFileInfo::exists(QFile::decodeName(rawPath(s.root, dir + "/a.txt"))));
        QVERIFY(QFileInfo::exists(QFile::decodeName(rawPath(s.root, dir + "/b.txt"))));
    }

    // Refresh and List while not connected: their own messages, nothing else changes. Opening a
    // folder while not connected drops the node's children and moves the current folder, but the
    // list stays as it was.
    void notConnected()
    {
        const ServerRef s = server(QString::fromLatin1(kPy));
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeDir(s.root, dir + "/sub"));
        QVERIFY(makeFile(s.root, dir + "/f.txt", 1, recentTime()));
        connectTo(s);
        const QByteArray path = "/" + dir + "/";
        clickNode(path);
        QCOMPARE(tree()->findNode(path)->childCount(), 1);
        SessionDisconnect(*m_window);
        QVERIFY(!session().connected());
        // The old server's folders and files are gone from the pane.
        QCOMPARE(tree()->nodeCount(), 0);
        QCOMPARE(files().rowCount(), 0);
        // A root node left in the tree (as one is until the disconnect ends) opens nothing.
        tree()->addNode({}, "/", QStringLiteral(".."), 11);
        const QString log = LogText();
        const QStringList rows = rowNames(files());
        const int nodes = tree()->nodeCount();

        m_prompt->answerMessage();
        m_window->runOperation(Operation::RemoteRefresh);
        m_prompt->answerMessage();
        List(m_window->remotePane());
        QCOMPARE(m_prompt->messages().size(), 2);
        QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Not connected to any server!"));
        QCOMPARE(m_prompt->messages().at(1).text, QStringLiteral("You are not connected to any server"));
        for (const MessageRequest& box : m_prompt->messages()) {
            QCOMPARE(box.icon, PromptIcon::Error);
            QCOMPARE(box.title, QStringLiteral("Larkspan"));
            QCOMPARE(box.buttons, PromptButtons::Ok);
        }
        QCOMPARE(LogText(), log);
        QCOMPARE(rowNames(files()), rows);
        QCOMPARE(tree()->nodeCount(), nodes);
        QCOMPARE(session().strRemotePath, path);

        // A node click while not connected: the message comes with the normal pointer.
        bool busyAtMessage = true;
        m_prompt->setObserver([&] { busyAtMessage = m_window->isBusy() || QApplication::overrideCursor() != nullptr; });
        m_prompt->answerMessage();
        clickNode("/");
        QVERIFY(!busyAtMessage);
        QCOMPARE(m_prompt->messages().size(), 3);
        QCOMPARE(m_prompt->messages().at(2).text, QStringLiteral("You are not connected to any server"));
        QCOMPARE(session().strRemotePath, QByteArray("/"));
        QCOMPARE(session().strRemotePattern, QByteArray("/*.*"));
        QCOMPARE(tree()->nodeCount(), 1);
        QCOMPARE(rowNames(files()), rows);
        QCOMPARE(LogText(), log);
    }

    // The right mouse button over ListView2, on a row or on an empty area, opens the "Server" menu
    // at the mouse position, with its items in order; it does not wait for a choice.
    void popupMenu_data()
    {
        QTest::addColumn<bool>("onRow");
        QTest::addRow("empty area") << false;
        QTest::addRow("on a row") << true;
    }

    void popupMenu()
    {
        QFETCH(bool, onRow);
        const ServerRef s = server(QString::fromLatin1(kPy));
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeFile(s.root, dir + "/one.txt", 1, recentTime()));
        connectTo(s);
        clickNode("/" + dir + "/");
        QCOMPARE(files().rowCount(), 1);

        QTreeView* list = m_window->ListView2();
        QMenu* menu = remotePopupMenu(*m_window);
        QCOMPARE(menu, m_window->zRemote());
        QVERIFY(!menu->isVisible());
        const QPoint at = onRow ? list->visualRect(files().index(0, 0)).center()
                                : QPoint(list->viewport()->width() / 2, list->viewport()->height() - 10);
        QCOMPARE(list->indexAt(at).isValid(), onRow);
        // Through the window, as the windowing system delivers it: the press brings the context menu.
        QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {}, list->viewport()->mapTo(m_window.get(), at));
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 2000);
        // At the mouse position (moved, at most, to keep it on the screen).
        const QPoint global = list->viewport()->mapToGlobal(at);
        QVERIFY2(menu->geometry().adjusted(-2, -2, 2, 2).contains(global),
                 qPrintable(QStringLiteral("menu at %1,%2 %3x%4, mouse at %5,%6")
                                .arg(menu->x())
                                .arg(menu->y())
                                .arg(menu->width())
                                .arg(menu->height())
                                .arg(global.x())
                                .arg(global.y())));
        QCOMPARE(menuTexts(*menu),
                 (QStringList{QStringLiteral("&Refresh"),
                              QStringLiteral("-"),
                              QStringLiteral("&Download"),
                              QStringLiteral("&New Folder"),
                              QStringLiteral("Rem&ove Folder"),
                              QStringLiteral("&Delete File"),
                              QStringLiteral("Ren&ame File")}));
        menu->hide();

        // Its "&Refresh" is the remote Refresh.
        const int logBefore = static_cast<int>(LogLines().size());
        menu->actions().at(0)->trigger();
        QCOMPARE(logMessages(LogLines().mid(logBefore), m_from), listingLog("/" + dir + "/*.*"));

        // The tree has no pop-up menu.
        QTest::mouseClick(
            m_window->windowHandle(), Qt::RightButton, {}, tree()->viewport()->mapTo(m_window.get(), QPoint(5, 5)));
        QTest::qWait(50);
        QVERIFY(!menu->isVisible());
    }

    // Header clicks on a real listing: Name twice (descending, then ascending), then Size (the order
    // flips again: descending, comparing the texts). A later listing keeps that order.
    void sortingARealListing()
    {
        const ServerRef s = server(QString::fromLatin1(kVs));
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeFile(s.root, dir + "/b.txt", 12 * 1024, recentTime()));
        QVERIFY(makeFile(s.root, dir + "/A.jpg", 2 * 1024, recentTime()));
        QVERIFY(makeFile(s.root, dir + "/c.zip", 9 * 1024, recentTime()));
        connectTo(s);
        clickNode("/" + dir + "/");
        QCOMPARE(files().rowCount(), 3);
        QVERIFY(!files().isSorted());

        clickHeader(FileListModel::NameColumn);
        QCOMPARE(rowNames(files()), (QStringList{"c.zip", "b.txt", "A.jpg"}));
        clickHeader(FileListModel::NameColumn);
        QCOMPARE(rowNames(files()), (QStringList{"A.jpg", "b.txt", "c.zip"}));
        clickHeader(FileListModel::SizeColumn);
        // "  9.Kb" > "  2.Kb" > "  12.Kb" as texts.
        QCOMPARE(rowNames(files()), (QStringList{"c.zip", "A.jpg", "b.txt"}));
        QCOMPARE(files().sortKey(), 1);
        QCOMPARE(files().sortOrder(), Qt::DescendingOrder);

        QVERIFY(makeFile(s.root, dir + "/d.txt", 30 * 1024, recentTime()));
        m_window->runOperation(Operation::RemoteRefresh);
        QCOMPARE(rowNames(files()), (QStringList{"c.zip", "d.txt", "A.jpg", "b.txt"}));
        QVERIFY(!m_window->ListView2()->currentIndex().isValid());
    }

    // vsftpd (LIST) and pyftpdlib (MLSD) holding the same files show the same rows. Both give UTC
    // times; LIST gives a time of day only for the last months, so older dates compare by day.
    void listOnlyServerShowsTheSameRows()
    {
        const QByteArray dir = newFolder();
        const QDateTime recent = recentTime();
        const QDateTime old(QDate(2003, 12, 25), QTime(14, 30), Qt::UTC);
        struct FileCase
        {
            QByteArray name;
            qint64 size;
            QDateTime time;
        };
        const QList<FileCase> fileCases{{"plain.txt", 0, recent},
                                        {"with space.html", 1536, recent},
                                        {"hash#and%percent.mp3", 123456789, old},
                                        {"\xc3\x9c"
                                         "bersicht \xc5\xbe.doc",
                                         1048576,
                                         recent},
                                        {"latin1-caf\xe9.gif", 999, old},
                                        {"noext", 3000000000LL, recent}};
        std::vector<std::vector<FileRow>> seen;
        std::vector<QList<QByteArray>> folders;
        for (const char* name : {kPy, kVs}) {
            const ServerRef s = server(QString::fromLatin1(name));
            QVERIFY(makeDir(s.root, dir));
            QVERIFY(makeDir(s.root, dir + "/sub folder"));
            for (const FileCase& fileCase : fileCases)
                QVERIFY(makeFile(s.root, dir + '/' + fileCase.name, fileCase.size, fileCase.time));
            connectTo(s);
            clickNode("/" + dir + "/");
            QCOMPARE(files().rowCount(), fileCases.size());
            seen.push_back(files().rows());
            folders.push_back(childKeys(tree()->findNode("/" + dir + "/")));
            SessionDisconnect(*m_window);
        }
        QCOMPARE(folders.at(0), folders.at(1));
        QCOMPARE(folders.at(0), QList<QByteArray>{"/" + dir + "/sub folder/"});
        for (const FileCase& fileCase : fileCases) {
            const auto find = [&fileCase](const std::vector<FileRow>& rows) {
                return std::find_if(
                    rows.begin(), rows.end(), [&fileCase](const FileRow& row) { return row.rawName == fileCase.name; });
            };
            const auto mlsd = find(seen.at(0));
            const auto list = find(seen.at(1));
            QVERIFY2(mlsd != seen.at(0).end(), fileCase.name.constData());
            QVERIFY2(list != seen.at(1).end(), fileCase.name.constData());
            QCOMPARE(list->name, mlsd->name);
            QCOMPARE(list->name, displayName(fileCase.name));
            QCOMPARE(list->icon, mlsd->icon);
            QCOMPARE(list->sizeText, mlsd->sizeText);
            QCOMPARE(list->bytesText, mlsd->bytesText);
            QCOMPARE(list->bytesText, QString::number(fileCase.size));
            QCOMPARE(mlsd->dateText, dateText(fileCase.time));
            if (fileCase.time == recent)
                QCOMPARE(list->dateText, mlsd->dateText);
            else
                QCOMPARE(list->dateText.section(QLatin1Char(' '), 0, 0),
                         mlsd->dateText.section(QLatin1Char(' '), 0, 0));
        }
    }

    // Names with spaces, '#', '%', non-ASCII letters, bytes that are not UTF-8 and control
    // characters: shown readably, kept as the server's bytes, and folders with such names open and
    // refresh.
    void awkwardNames_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QByteArray>("folder");
        const QList<QByteArray> folders{"two  spaces ",
                                        "hash#",
                                        "per%25cent",
                                        "\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd",
                                        "caf\xe9",
                                        "2004 photos",
                                        "1 a",
                                        // control characters, which libcurl refuses in a URL
                                        "tab\tname",
                                        "esc\x1b[1mname"};
        for (const char* serverName : {kPy, kVs}) {
            for (const QByteArray& folder : folders)
                QTest::addRow("%s, %s", serverName, folder.toPercentEncoding(" #").constData())
                    << QString::fromLatin1(serverName) << folder;
        }
        // Characters that would act instead of showing: a line separator (which would start a
        // log line of its own), a right-to-left override (which would show a false extension) and
        // the C1 control "next line".
        for (const QByteArray& folder : {QByteArray("line\xe2\x80\xa8"
                                                    "12:00:00 > forged"),
                                         QByteArray("photo\xe2\x80\xaegpj.exe"),
                                         QByteArray("next\xc2\x85line")})
            QTest::addRow("%s, %s", kPy, folder.toPercentEncoding(" #").constData())
                << QString::fromLatin1(kPy) << folder;
    }

    void awkwardNames()
    {
        QFETCH(QString, serverName);
        QFETCH(QByteArray, folder);
        const ServerRef s = server(serverName);
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        QVERIFY(makeDir(s.root, dir + '/' + folder));
        QVERIFY(makeDir(s.root, dir + '/' + folder + '/' + folder));
        QVERIFY(makeFile(s.root, dir + '/' + folder + '/' + folder + ".txt", 2048, recentTime()));
        connectTo(s);
        clickNode("/" + dir + "/");
        const QByteArray path = "/" + dir + "/" + folder + "/";
        QTreeWidgetItem* node = tree()->findNode(path);
        QVERIFY(node != nullptr);
        QCOMPARE(node->text(0), displayName(folder));
        // What is shown holds nothing that acts instead of showing.
        QCOMPARE(visibleControls(node->text(0)), node->text(0));

        const int logBefore = static_cast<int>(LogLines().size());
        clickNode(path);
        QCOMPARE(logMessages(LogLines().mid(logBefore), m_from), listingLog(path + "*.*"));
        QCOMPARE(session().strRemotePath, path);
        QCOMPARE(childKeys(tree()->findNode(path)), QList<QByteArray>{path + folder + '/'});
        QCOMPARE(files().rowCount(), 1);
        QCOMPARE(files().rowAt(0).rawName, folder + ".txt");
        QCOMPARE(files().rowAt(0).name, displayName(folder + ".txt"));
        QCOMPARE(files().index(0, 0).data(FileListModel::RawNameRole).toByteArray(), folder + ".txt");
        QCOMPARE(files().rowAt(0).bytesText, QStringLiteral("2048"));

        // Refresh lists the same folder again; the deeper folder opens too.
        QVERIFY(makeFile(s.root, dir + '/' + folder + "/second%20#.txt", 1, recentTime()));
        m_window->runOperation(Operation::RemoteRefresh);
        QCOMPARE(toSet(rowNames(files())),
                 (QSet<QString>{displayName(folder + ".txt"), QStringLiteral("second%20#.txt")}));
        clickNode(path + folder + '/');
        QCOMPARE(session().strRemotePath, path + folder + '/');
        QCOMPARE(files().rowCount(), 0);
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    // The toolbar's "Reconnect" button (key "Reload2") runs the remote Refresh.
    void reconnectButtonRefreshes()
    {
        const ServerRef s = server(QString::fromLatin1(kPy));
        const QByteArray dir = newFolder();
        QVERIFY(makeDir(s.root, dir));
        connectTo(s);
        clickNode("/" + dir + "/");
        QCOMPARE(files().rowCount(), 0);
        QVERIFY(makeFile(s.root, dir + "/new.txt", 1, recentTime()));
        QVERIFY(makeDir(s.root, dir + "/new folder"));

        QToolButton* button = nullptr;
        for (QToolButton* b : m_window->Toolbar1()->findChildren<QToolButton*>()) {
            if (b->text() == QLatin1String("Reconnect"))
                button = b;
        }
        QVERIFY(button != nullptr);
        const int logBefore = static_cast<int>(LogLines().size());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(logMessages(LogLines().mid(logBefore), m_from), listingLog("/" + dir + "/*.*"));
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("new.txt")});
        QCOMPARE(childKeys(tree()->findNode("/" + dir + "/")), QList<QByteArray>{"/" + dir + "/new folder/"});
    }

    // Odd listings: the same folder twice (the second is skipped, the rest goes on), sizes above
    // 4 GiB, an entry without a time, and "." and ".." (never shown).
    void oddListingLines()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString listFile = scratch.filePath(QStringLiteral("listing.txt"));
        QVERIFY(larkspan::test::writeFile(listFile,
                                          QByteArray("type=cdir;modify=20040305090700; .\r\n"
                                                     "type=pdir;modify=20040305090700; ..\r\n"
                                                     "type=dir;modify=20040305090700; twice\r\n"
                                                     "type=file;size=5368709120;modify=20040305090700; big.avi\r\n"
                                                     "type=dir;modify=20040305090700; twice\r\n"
                                                     "type=file;size=7; no time.txt\r\n"
                                                     "type=dir;modify=20040305090700; other\r\n")));
        PyFtpServer own;
        PyFtpServer::Options options;
        options.rawListFile = listFile;
        QVERIFY(own.start(options));
        connectTo({own.root(), own.port(), own.user(), own.password()});

        QCOMPARE(childKeys(tree()->findNode("/")), (QList<QByteArray>{"/twice/", "/other/"}));
        QCOMPARE(rowNames(files()), (QStringList{QStringLiteral("big.avi"), QStringLiteral("no time.txt")}));
        const FileRow& big = files().rowAt(0);
        QCOMPARE(big.bytesText, QStringLiteral("5368709120"));
        QCOMPARE(big.sizeText, QStringLiteral("5 242 880.Kb"));
        QCOMPARE(big.dateText, QStringLiteral("5.3.2004 9:07"));
        QCOMPARE(big.icon, 8);
        QCOMPARE(files().rowAt(1).dateText, QString());
        QCOMPARE(m_prompt->messages().size(), 0);
        own.stop();
    }
};

QTEST_MAIN(TestRemoteBrowse)
#include "test_remotebrowse.moc"
