// Deleting remote files, creating and removing remote folders on the real main window against a
// real FTP server (pyftpdlib on 127.0.0.1, refusing DELE, MKD and RMD of names holding "refused"):
// the questions and messages, the log line by line, the exact commands the server received, what
// happened on its disk, and the closing refresh of the tree and the list.

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "fileops/remoteops.h"
#include "fileops/rename.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/logcheck.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// The title expected on the warning boxes that the tests examine field by field.
const QString kAppTitleText = QStringLiteral("Larkspan");

// A prompter that fails at a chosen box, as an unexpected failure inside a command would.
class ThrowingPrompter : public Prompter
{
public:
    // With both flags off the prompter answers quietly: Ok to a message and `answer` to an input.
    // A test sets the flag of the box that is to fail.
    bool throwOnInput = false;
    bool throwOnMessage = false;
    QString answer;
    // Counts the boxes asked for, including the one that throws.
    int boxes = 0;

    PromptAnswer message(const MessageRequest&) override
    {
        // Counted before the throw, so a failing box is not lost from the total.
        ++boxes;
        if (throwOnMessage)
            throw std::runtime_error("message box failed");
        return PromptAnswer::Ok;
    }
    QString input(const InputRequest&) override
    {
        ++boxes;
        if (throwOnInput)
            throw std::runtime_error("input box failed");
        return answer;
    }
};

// Names are given as raw bytes: some are not UTF-8.
bool createFile(const QByteArray& path)
{
    // The POSIX call takes the bytes as they are, so a name that is not valid UTF-8 reaches the
    // disk unchanged. An existing file is emptied first.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "x", 1) == 1;
    // close() stands first in the condition so that the descriptor is released even when the write
    // failed. An error reported by close() also makes the result false.
    return ::close(fd) == 0 && written;
}

// Takes raw bytes for the same reason as createFile(). A path that can not be reached for another
// reason counts as absent too.
bool exists(const QByteArray& path)
{
    return ::access(path.constData(), F_OK) == 0;
}

// Removes everything inside `dir` by the names' bytes (some are not UTF-8). Bounded by depth.
bool removeContents(const QByteArray& dir, int depth = 0)
{
    // The top call has depth 0, so folders down to depth 16 are emptied and a deeper one makes the
    // whole call fail. This keeps a mistake in the path or a very deep tree from recursing without
    // end.
    if (depth > 16)
        return false;
    DIR* d = ::opendir(dir.constData());
    if (d == nullptr)
        return false;
    // The names are collected first and removed later. Deleting entries while readdir() walks the
    // folder leaves it open what the walk still returns, and closing the folder before the
    // recursion keeps one handle open at a time.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(d)) {
        const QByteArray name(entry->d_name);
        // Following "." would enter the same folder again, and ".." would lead out of the folder
        // that is to be emptied.
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(d);
    // Remembers a failed removal while the loop goes on with the remaining names, so one stubborn
    // entry does not keep the others on disk.
    bool ok = true;
    for (const QByteArray& name : names) {
        const QByteArray path = dir + '/' + name;
        // The keyword `struct` is needed because stat is also the name of a function. The braces
        // set the fields to zero.
        struct stat st
        {
        };
        // lstat() describes a symbolic link itself and not its target. A link to a folder is
        // therefore unlinked as an entry, and the contents of its target stay untouched.
        if (::lstat(path.constData(), &st) != 0)
            return false;
        // `ok` comes last in both conditions: put first, an earlier failure would skip the removal
        // through short-circuiting. A folder is emptied before rmdir(), which accepts only empty
        // folders.
        if (S_ISDIR(st.st_mode))
            ok = removeContents(path, depth + 1) && ::rmdir(path.constData()) == 0 && ok;
        else
            ok = ::unlink(path.constData()) == 0 && ok;
    }
    return ok;
}

// Counts the key releases that reach a widget.
class KeyReleaseCounter : public QObject
{
public:
    int count = 0;
    // Watches without interfering: the base class returns false, so the event goes on to the
    // widget and its own handling still takes place.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Holds the server, the window and the scripted prompter, along with the helpers that prepare the
// disk and read back what happened. One server serves the whole run, while init() empties its
// folder and opens a new window for each test and cleanup() closes it. Within a test beginStep()
// separates preparation from the command under test: the log, the command record and the boxes
// start from nothing there. The results are then read through messages(), sent(), rawSent(),
// listedAfter() and the tree and list helpers.
class TestRemoteOps : public QObject
{
    Q_OBJECT

private:
    PyFtpServer m_server;
    // Declared before the window and therefore destroyed after it, because members are destroyed
    // in reverse order.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    // The start of the current step in the log. beginStep() sets it and messages() reads from it.
    QTime m_from;

    QByteArray rootPath() const
    {
        return QFile::encodeName(m_server.root());
    }

    // A path on the server's disk for a server path ("/pub/a.txt").
    QByteArray disk(const QByteArray& serverPath) const
    {
        // The server path has to begin with a slash, since none is put between the two parts.
        return rootPath() + serverPath;
    }

    bool makeFile(const QByteArray& serverPath)
    {
        // Keeps everything up to the last slash, so "/pub/a.txt" gives "/pub/" and "/one.txt"
        // gives "/". mkpath() also succeeds for a folder that exists, so several files can be made
        // in the same one.
        const QByteArray dir = disk(serverPath.left(serverPath.lastIndexOf('/') + 1));
        return QDir().mkpath(QFile::decodeName(dir)) && createFile(disk(serverPath));
    }

    bool makeFolder(const QByteArray& serverPath)
    {
        // Creates missing parent folders as well, and accepts "/" because the server's root is
        // already there.
        return QDir().mkpath(QFile::decodeName(disk(serverPath)));
    }

    void connectToServer()
    {
        connectWindow(*m_window, loopbackRequest(m_server.user(), m_server.password(), m_server.port()));
    }

    // Opens the folders of `key` one level after the other from the top, as clicks would.
    void openFolder(const QByteArray& key)
    {
        NodeTree* tree = m_window->TView1();
        // Grows by one level per round in the form of the tree's keys: "/a/b/" is reached through
        // "/a/" and then "/a/b/".
        QByteArray partial = "/";
        // Splitting "/a/b/" gives an empty part, "a", "b" and another empty part; the empty ones
        // are skipped. For "/" nothing is left to open, and only the two checks at the end run,
        // against the folder the connection has opened.
        const QList<QByteArray> segments = key.split('/');
        for (const QByteArray& segment : segments) {
            if (segment.isEmpty())
                continue;
            partial += segment + '/';
            // The node of a level exists only after its parent has been listed, so the levels can
            // not be skipped or opened in another order.
            QTreeWidgetItem* node = tree->findNode(partial);
            QVERIFY2(node != nullptr, partial.constData());
            tree->setCurrentItem(node);
            // Selecting a node does not list it, so the refresh is what actually opens the folder.
            RemoteRefresh(*m_window);
        }
        // A failed check here ends this helper and marks the test as failed, but the calling test
        // still runs on.
        QCOMPARE(session().strRemotePath, key);
        QCOMPARE(NodeTree::nodeKey(tree->selectedNode()), key);
    }

    // Starts the record of one step: an empty log, no commands yet, no boxes yet.
    void beginStep()
    {
        // Comes after connecting and opening folders and before the answers are queued. Anything
        // recorded during the preparation would otherwise be taken for the work of the command.
        LogClear();
        m_server.clearCommands();
        m_prompt->reset();
        m_from = logSpanStart();
    }

    QStringList messages() const
    {
        return logMessages(m_from);
    }

    // The commands of the given verbs the server received, in order.
    QStringList sent(const QStringList& verbs) const
    {
        QStringList result;
        for (const QString& command : m_server.commands()) {
            // The verb is the text before the first space, compared in upper case: "dele /a b.txt"
            // counts as DELE, and the result keeps the command as it was received.
            if (verbs.contains(command.section(QLatin1Char(' '), 0, 0).toUpper()))
                result << command;
        }
        return result;
    }

    // Every command the server received, but the QUIT of a connection closed earlier.
    QStringList requests() const
    {
        QStringList result;
        for (const QString& command : m_server.commands()) {
            if (command.section(QLatin1Char(' '), 0, 0).toUpper() != QLatin1String("QUIT"))
                result << command;
        }
        return result;
    }

    QList<QByteArray> rawSent(const QByteArray& verb) const
    {
        // Works on bytes because a name in Latin-1 can not be compared reliably once it is decoded
        // as text. The space after the verb keeps longer words with the same beginning out. Unlike
        // in sent(), the case has to match.
        QList<QByteArray> result;
        for (const QByteArray& command : m_server.rawCommands()) {
            if (command.startsWith(verb + ' '))
                result << command;
        }
        return result;
    }

    // True when a listing request came after the last command of `verb` (any listing when none
    // of `verb` came).
    bool listedAfter(const QString& verb) const
    {
        const QStringList commands = m_server.commands();
        // Stays at -1 when the verb is not found, and the second loop then starts at 0. With the
        // commands MKD, PWD, MLSD and the verb MKD it becomes 0, and the MLSD at index 2 gives
        // true.
        qsizetype last = -1;
        for (qsizetype i = 0; i < commands.size(); ++i) {
            if (commands[i].section(QLatin1Char(' '), 0, 0).toUpper() == verb)
                last = i;
        }
        for (qsizetype i = last + 1; i < commands.size(); ++i) {
            const QString v = commands[i].section(QLatin1Char(' '), 0, 0).toUpper();
            // Any of the three listing commands will do, so the tests do not depend on which one
            // the client chooses.
            if (v == QLatin1String("MLSD") || v == QLatin1String("LIST") || v == QLatin1String("NLST"))
                return true;
        }
        return false;
    }

    QStringList rowNames() const
    {
        // The names come in the order of the model's rows, so a test can use the result to check
        // the sorting too.
        QStringList names;
        for (const FileRow& row : m_window->remoteFiles()->rows())
            names << row.name;
        return names;
    }

    int rowOf(const QString& name) const
    {
        // Gives -1 for a name that is not listed, which selectFiles() reports. With equal names it
        // is the first row.
        return static_cast<int>(rowNames().indexOf(name));
    }

    // Selects the rows of `names` (in the order given) and makes the last one current.
    void selectFiles(const QStringList& names)
    {
        QTreeView* view = m_window->ListView2();
        view->clearSelection();
        for (const QString& name : names) {
            const int row = rowOf(name);
            QVERIFY2(row >= 0, qPrintable(name));
            const QModelIndex index = m_window->remoteFiles()->index(row, 0);
            // Select without Clear adds the row to those chosen before, and Rows extends it over
            // all columns. The row also becomes current, which matters because the delete command
            // turns away a list without a current item.
            view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QStringList childKeys(const QByteArray& key) const
    {
        QStringList keys;
        // A key without a node gives an empty list, the same result as a node without children.
        // Tests that need the difference have to look up the node themselves.
        const QTreeWidgetItem* node = m_window->TView1()->findNode(key);
        for (int i = 0; node != nullptr && i < node->childCount(); ++i)
            keys << QString::fromUtf8(NodeTree::nodeKey(node->child(i)));
        // Sorted so that the comparison does not depend on the order in which the tree holds its
        // nodes.
        keys.sort();
        return keys;
    }

    void verifyOneMessage(const QString& text, PromptIcon icon, PromptButtons buttons = PromptButtons::Ok)
    {
        // The count is checked first, because the message at index 0 exists only if a box was
        // opened. A second, unexpected box fails here as well.
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, text, icon, buttons);
    }

    void pressDelete(QWidget* widget,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     Qt::Key key = Qt::Key_Delete,
                     bool autoRepeat = false)
    {
        // Sends the release alone, straight to the widget, so neither a key press nor the keyboard
        // focus plays a part. sendEvent() returns after the event was handled, so the command has
        // finished by then and the event can live on the stack.
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(widget, &release);
    }

private slots:
    void initTestCase()
    {
        // Points the standard locations to test folders, so that a run does not touch the user's
        // own settings. It has to come before a window is opened.
        QStandardPaths::setTestModeEnabled(true);
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        // Each entry joins a verb and a pattern for the name. A name with "refused" in it makes
        // the server turn the command down, so a test chooses a refusal simply by the name it
        // uses.
        options.refuse = QStringList{
            QStringLiteral("DELE:*refused*"), QStringLiteral("MKD:*refused*"), QStringLiteral("RMD:*refused*")};
        QVERIFY(m_server.start(options));
    }

    void cleanupTestCase()
    {
        m_server.stop();
    }

    void init()
    {
        // Every test starts on an empty server folder.
        QVERIFY(removeContents(rootPath()));
        // Both pointers are filled anew for each test and each data row, so no selection, tree or
        // answer is left over from the one before.
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        QCOMPARE(closeMainWindow(m_window, m_prompt), 0);
    }

    // --- Delete selected remote files

    void deleteStopsAtTheRefusedFile_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addRow("top folder") << QByteArray("/");
        QTest::addRow("two levels down") << QByteArray("/pub/sub/");
    }

    void deleteStopsAtTheRefusedFile()
    {
        QFETCH(QByteArray, folder);
        // The refused file lies between two others, so the test can tell the file handled before
        // the failure from the one that was not reached.
        for (const char* name : {"alpha.txt", "beta-refused.txt", "gamma.txt"})
            QVERIFY(makeFile(folder + name));
        connectToServer();
        openFolder(folder);
        // Ascending by name: the refused file is the second of the list.
        m_window->remoteFiles()->columnClicked(1);
        // The first click sorts the column in descending order and the second in ascending order,
        // so both are needed.
        m_window->remoteFiles()->columnClicked(1);
        const QStringList listed{"alpha.txt", "beta-refused.txt", "gamma.txt"};
        // The later checks rest on this order: if the refused file came first or last, the test
        // would no longer show where the command stops.
        QCOMPARE(rowNames(), listed);
        selectFiles(listed);

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_prompt->answerMessage();
        // The warning comes before its log line.
        QStringList logAtWarning;
        m_prompt->setObserver([&] {
            // At the second box, the warning, the log is copied as it stands at that moment. After
            // the command it would be too late to see which of the two came first.
            if (m_prompt->messages().size() == 2)
                logAtWarning = messages();
        });
        m_window->runOperation(Operation::RemoteDeleteFiles);
        // The observer refers to a local variable, so it is taken away once the command is done.
        m_prompt->setObserver({});

        const QString f = QString::fromUtf8(folder);
        QCOMPARE(m_prompt->messages().size(), 2);
        QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Are you sure to delete all of these files?"));
        QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Question);
        QCOMPARE(m_prompt->messages().at(0).buttons, PromptButtons::YesNo);
        QCOMPARE(m_prompt->messages().at(1).text, QStringLiteral("An error occured while deleting file!"));
        QCOMPARE(m_prompt->messages().at(1).icon, PromptIcon::Warning);
        QCOMPARE(m_prompt->messages().at(1).buttons, PromptButtons::Ok);
        QCOMPARE(m_prompt->messages().at(1).title, kAppTitleText);

        const QStringList expected{
            QStringLiteral(" > Sending request."),
            QStringLiteral(" > Deleting: \"%1alpha.txt\"").arg(f),
            QStringLiteral(" > OK"),
            QStringLiteral(" > Deleting: \"%1beta-refused.txt\"").arg(f),
            QStringLiteral(" > An error occured while deleting file!"),
        };
        QCOMPARE(messages(), expected);
        // The first four lines end with "Deleting" for the refused file. The failure line is the
        // fifth and must not be in the log yet while the warning is open.
        QCOMPARE(logAtWarning, expected.mid(0, 4));
        // Two requests for three selected files: the one for gamma.txt is not sent after the
        // refusal.
        QCOMPARE(
            sent({QStringLiteral("DELE")}),
            QStringList({QStringLiteral("DELE %1alpha.txt").arg(f), QStringLiteral("DELE %1beta-refused.txt").arg(f)}));
        QVERIFY(!exists(disk(folder + "alpha.txt")));
        QVERIFY(exists(disk(folder + "beta-refused.txt")));
        QVERIFY(exists(disk(folder + "gamma.txt")));
        // No refresh: the list still shows all three until the user refreshes.
        QVERIFY(!listedAfter(QStringLiteral("DELE")));
        QCOMPARE(rowNames(), listed);

        // The first file is really gone and appears so only now, after an explicit refresh.
        RemoteRefresh(*m_window);
        QCOMPARE(rowNames(), QStringList({"beta-refused.txt", "gamma.txt"}));
    }

    void deleteSendsTheListedName_data()
    {
        // `rawName` is what lies on the disk and has to be sent, `shownName` is what the list
        // displays. They differ in kind for names outside ASCII, so a command built from the shown
        // text could name another file.
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("rawName");
        QTest::addColumn<QString>("shownName");
        QTest::addRow("top folder") << QByteArray("/") << QByteArray("plain.txt") << "plain.txt";
        QTest::addRow("spaces, top folder")
            << QByteArray("/") << QByteArray("two  spaces here.txt") << "two  spaces here.txt";
        QTest::addRow("spaces, sub-folder") << QByteArray("/my docs/") << QByteArray("a b.txt") << "a b.txt";
        QTest::addRow("quotes and percent")
            << QByteArray("/") << QByteArray("say \"hi\" 100%.txt") << "say \"hi\" 100%.txt";
        QTest::addRow("UTF-8 name") << QByteArray("/") << QByteArray("\xc4\x8ditanka.txt")
                                    << QString::fromUtf8("\xc4\x8ditanka.txt");
        // The byte E9 followed by a full stop is not valid UTF-8. The list shows it as the Latin-1
        // letter, but DELE has to carry the single byte; encoding the shown name as UTF-8 would
        // send two.
        QTest::addRow("Latin-1 name, not UTF-8")
            << QByteArray("/") << QByteArray("caf\xe9.txt") << QString::fromLatin1("caf\xe9.txt");
    }

    void deleteSendsTheListedName()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, rawName);
        QFETCH(QString, shownName);
        QVERIFY(makeFile(folder + rawName));
        // A second file that is not selected. It has to survive, and it gives the refreshed list a
        // known content.
        QVERIFY(makeFile(folder + "keep.txt"));
        connectToServer();
        openFolder(folder);
        selectFiles({shownName});

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(*m_window);

        verifyOneMessage(
            QStringLiteral("Are you sure to delete all of these files?"), PromptIcon::Question, PromptButtons::YesNo);
        // The very bytes the server listed, after the folder path, with no quoting.
        QCOMPARE(rawSent("DELE"), QList<QByteArray>{"DELE " + folder + rawName});
        const QStringList log = messages();
        // Three lines belong to the deletion itself and the refresh adds more, so the log has to
        // be longer than what is compared.
        QVERIFY2(log.size() > 3, qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(log.mid(0, 3),
                 QStringList(
                     {QStringLiteral(" > Sending request."),
                      QStringLiteral(" > Deleting: \"") + QString::fromUtf8(folder) + shownName + QStringLiteral("\""),
                      QStringLiteral(" > OK")}));
        QVERIFY(!exists(disk(folder + rawName)));
        // The closing refresh lists the same folder again.
        QVERIFY(listedAfter(QStringLiteral("DELE")));
        QCOMPARE(session().strRemotePath, folder);
        QCOMPARE(rowNames(), QStringList{QStringLiteral("keep.txt")});
    }

    void deleteWithNothingSelected()
    {
        QVERIFY(makeFile("/one.txt"));
        QVERIFY(makeFile("/two.txt"));
        connectToServer();
        QTreeView* view = m_window->ListView2();
        // A current item, but the user cleared the selection.
        view->selectionModel()->setCurrentIndex(m_window->remoteFiles()->index(0, 0), QItemSelectionModel::NoUpdate);
        // Clears the selection but leaves the current item in place. The two checks that follow
        // make sure this state was really reached, since the command decides by the current item
        // whether to go on.
        view->clearSelection();
        QVERIFY(view->currentIndex().isValid());
        QVERIFY(view->selectionModel()->selection().isEmpty());

        beginStep();
        // The question comes even though no row is selected. After Yes the command runs through an
        // empty selection, so the log opens with "Sending request." and no DELE follows.
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(*m_window);

        verifyOneMessage(
            QStringLiteral("Are you sure to delete all of these files?"), PromptIcon::Question, PromptButtons::YesNo);
        const QStringList log = messages();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.first(), QStringLiteral(" > Sending request."));
        QVERIFY(!log.join(QLatin1Char('\n')).contains(QStringLiteral("Deleting")));
        QVERIFY(sent({QStringLiteral("DELE")}).isEmpty());
        QVERIFY(exists(disk("/one.txt")));
        QVERIFY(exists(disk("/two.txt")));
        // The refresh ran.
        QVERIFY(listedAfter(QString()));
        // Both files are still listed after the refresh.
        QCOMPARE(m_window->remoteFiles()->rowCount(), 2);
    }

    void deleteWithNoCurrentItem_data()
    {
        // Two ways to have no current item: rows that are selected without one being current, and
        // a list with no rows at all.
        QTest::addColumn<bool>("emptyFolder");
        QTest::addRow("rows, none current") << false;
        QTest::addRow("empty folder") << true;
    }

    void deleteWithNoCurrentItem()
    {
        QFETCH(bool, emptyFolder);
        if (!emptyFolder)
            QVERIFY(makeFile("/one.txt"));
        connectToServer();
        QTreeView* view = m_window->ListView2();
        if (!emptyFolder) {
            // All rows are selected and then only the current index is dropped. It is the reverse
            // of the test before: a selection alone does not get past the "No file is selected"
            // message.
            view->selectAll();
            view->selectionModel()->clearCurrentIndex();
        }
        QVERIFY(!view->currentIndex().isValid());

        beginStep();
        m_prompt->answerMessage();
        RemoteDeleteFiles(*m_window);
        verifyOneMessage(QStringLiteral("No file is selected to be deleted!!"), PromptIcon::Information);
        // The command ends before the confirming question and before its first log line, so the
        // server is not asked for anything.
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        if (!emptyFolder)
            QVERIFY(exists(disk("/one.txt")));
    }

    void deleteFollowsTheListOrder_data()
    {
        // The number of clicks on the name column and the order they lead to: one gives
        // descending, two give ascending.
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("order");
        QTest::addRow("descending") << 1 << QStringList{"c.txt", "b.txt", "a.txt"};
        QTest::addRow("ascending") << 2 << QStringList{"a.txt", "b.txt", "c.txt"};
    }

    void deleteFollowsTheListOrder()
    {
        QFETCH(int, clicks);
        QFETCH(QStringList, order);
        // d.txt is not selected and has to be the only one left in the list at the end.
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            QVERIFY(makeFile(QByteArray("/") + name));
        connectToServer();
        for (int i = 0; i < clicks; ++i)
            m_window->remoteFiles()->columnClicked(1);
        // Selected in another order than the list shows them.
        selectFiles({"b.txt", "c.txt", "a.txt"});

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(*m_window);
        QStringList expected;
        // The expected requests follow the rows as shown, so for one click they are c, b, a,
        // whatever order the rows were selected in.
        for (const QString& name : order)
            expected << QStringLiteral("DELE /") + name;
        QCOMPARE(sent({QStringLiteral("DELE")}), expected);
        QCOMPARE(rowNames(), QStringList{QStringLiteral("d.txt")});
    }

    void deleteInALongList()
    {
        // More rows than a 16-bit counter reaches; the selected ones lie beyond it.
        QVERIFY(makeFile("/f32767.txt"));
        // Only the two files to be deleted and one more exist on the disk. The other rows are made
        // up in the model, which is far quicker than creating and listing 40000 files.
        QVERIFY(makeFile("/f39999.txt"));
        QVERIFY(makeFile("/stays.txt"));
        connectToServer();
        std::vector<FileRow> rows;
        // Row i is built with the name "f" and i, so f32767.txt stands at index 32767, the largest
        // value of a signed 16-bit number, and f39999.txt is the last row. A counter of that width
        // would overflow before reaching the end.
        for (int i = 0; i < 40000; ++i) {
            FileRow row;
            row.rawName = QByteArray("f") + QByteArray::number(i) + ".txt";
            row.name = QString::fromLatin1(row.rawName);
            rows.push_back(row);
        }
        // Replaces the listed rows without asking the server. The session's folder stays "/", from
        // which the paths of the requests are built.
        m_window->remoteFiles()->setRows(std::move(rows));
        selectFiles({"f32767.txt", "f39999.txt"});

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(*m_window);
        QCOMPARE(sent({QStringLiteral("DELE")}),
                 QStringList({QStringLiteral("DELE /f32767.txt"), QStringLiteral("DELE /f39999.txt")}));
        QCOMPARE(messages().mid(0, 5),
                 QStringList({QStringLiteral(" > Sending request."),
                              QStringLiteral(" > Deleting: \"/f32767.txt\""),
                              QStringLiteral(" > OK"),
                              QStringLiteral(" > Deleting: \"/f39999.txt\""),
                              QStringLiteral(" > OK")}));
        QVERIFY(!exists(disk("/f32767.txt")));
        QVERIFY(!exists(disk("/f39999.txt")));
        // The closing refresh throws the made-up rows away and shows what the server really has.
        QCOMPARE(rowNames(), QStringList{QStringLiteral("stays.txt")});
    }

    void deleteKeyInTheFileList_data()
    {
        // Key and modifiers are carried as int and turned back into their Qt types in the test.
        // `runs` tells whether the release is expected to start the command.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("runs");
        QTest::addRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << false << true;
        // Modifiers do not matter: the key alone decides, so these combinations and the keypad key
        // start the command just as a plain Delete does.
        QTest::addRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << false << true;
        QTest::addRow("Ctrl+Alt+Delete") << int(Qt::Key_Delete) << int(Qt::ControlModifier | Qt::AltModifier) << false
                                         << true;
        QTest::addRow("keypad Delete") << int(Qt::Key_Delete) << int(Qt::KeypadModifier) << false << true;
        // A held key produces releases marked as repeats. They are ignored, since otherwise one
        // long press could ask the question again and again.
        QTest::addRow("held Delete repeating") << int(Qt::Key_Delete) << int(Qt::NoModifier) << true << false;
        QTest::addRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << false << false;
        QTest::addRow("D") << int(Qt::Key_D) << int(Qt::NoModifier) << false << false;
    }

    void deleteKeyInTheFileList()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, runs);
        QVERIFY(makeFile("/one.txt"));
        connectToServer();
        selectFiles({"one.txt"});

        beginStep();
        // No answer is queued for the keys that must do nothing, as no box may open for them.
        if (runs)
            m_prompt->answerMessage(PromptAnswer::Yes);
        pressDelete(m_window->ListView2(), Qt::KeyboardModifiers(modifiers), Qt::Key(key), autoRepeat);
        if (runs) {
            verifyOneMessage(QStringLiteral("Are you sure to delete all of these files?"),
                             PromptIcon::Question,
                             PromptButtons::YesNo);
            QCOMPARE(sent({QStringLiteral("DELE")}), QStringList{QStringLiteral("DELE /one.txt")});
            QVERIFY(!exists(disk("/one.txt")));
        } else {
            QVERIFY(m_prompt->messages().isEmpty());
            QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
            QVERIFY(exists(disk("/one.txt")));
        }
    }

    void deleteKeyPressOrEditorDoesNothing()
    {
        QVERIFY(makeFile("/one.txt"));
        connectToServer();
        selectFiles({"one.txt"});
        beginStep();
        // Only the release runs the command.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // The press goes straight to the list, while the file is selected and the command could
        // run. The checks at the end therefore cover the press as well as the editor.
        QApplication::sendEvent(m_window->ListView2(), &press);
        // A Delete released in an editor open in the list (a name being renamed) is the editor's.
        m_window->activateWindow();
        // A widget gets the keyboard focus only in an active window, and activation is up to the
        // window system, so the test has to wait for it.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // (A plain focusable widget stands for the editor: it leaves key releases to its parents.)
        auto* editor = new QWidget(m_window->ListView2()->viewport());
        editor->setFocusPolicy(Qt::StrongFocus);
        // A child added to a window that is already visible stays hidden until it is shown, and a
        // hidden widget can not take the focus.
        editor->show();
        editor->setFocus();
        QCOMPARE(QApplication::focusWidget(), editor);
        KeyReleaseCounter reached;
        m_window->ListView2()->installEventFilter(&reached);
        // Sends a press and a release to the editor. It accepts neither, so Qt passes them on to
        // its parents and the list sees a Delete release that was not meant for it.
        QTest::keyClick(editor, Qt::Key_Delete);
        m_window->ListView2()->removeEventFilter(&reached);
        // Removed before the checks, because a failed check leaves the function at once and would
        // keep the extra widget in the list.
        delete editor;
        // The editor left the release to its parents: it did reach the list.
        QCOMPARE(reached.count, 1);
        QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(exists(disk("/one.txt")));
    }

    void deleteKeyInTheRenameEditor()
    {
        QVERIFY(makeFile("/one.txt"));
        connectToServer();
        selectFiles({"one.txt"});
        m_window->activateWindow();
        // The rename editor is found through the keyboard focus, which needs an active window.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        beginStep();
        RemoteRenameStart(*m_window);
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor != nullptr);
        // These two checks make sure that the focus went to an editor inside the list. If the list
        // itself had it, the keys below would test something else.
        QVERIFY(editor != m_window->ListView2());
        QVERIFY(m_window->ListView2()->isAncestorOf(editor));
        // Delete edits the name; the edit is then given up with Escape.
        QTest::keyClick(editor, Qt::Key_Home);
        // With the cursor at the start, Delete takes the first letter away, so "one.txt" reads
        // "ne.txt" in the editor. Escape then drops the edit, and the list still shows the old
        // name.
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(exists(disk("/one.txt")));
        QCOMPARE(rowNames(), QStringList{QStringLiteral("one.txt")});
    }

    void deleteAnsweredNo()
    {
        QVERIFY(makeFile("/one.txt"));
        connectToServer();
        selectFiles({"one.txt"});
        beginStep();
        // No is a complete answer: a single box, no log line, no request and no refresh.
        m_prompt->answerMessage(PromptAnswer::No);
        RemoteDeleteFiles(*m_window);
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(exists(disk("/one.txt")));
        QCOMPARE(rowNames(), QStringList{QStringLiteral("one.txt")});
    }

    // --- New remote folder

    void newFolder_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QString>("typed");
        // The bytes expected after "MKD ", built from the folder's key and the typed name with
        // nothing trimmed, quoted or converted. The spaces at both ends of " new  one " and the
        // backslash of "a\b" are part of the name.
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addRow("top folder") << QByteArray("/") << "fresh" << QByteArray("/fresh");
        QTest::addRow("sub-folder, spaces kept")
            << QByteArray("/pub/") << " new  one " << QByteArray("/pub/ new  one ");
        QTest::addRow("UTF-8") << QByteArray("/") << QString::fromUtf8("\xc5\xbelut\xc3\xbd")
                               << QByteArray("/\xc5\xbelut\xc3\xbd");
        QTest::addRow("backslash is a name character") << QByteArray("/") << "a\\b" << QByteArray("/a\\b");
    }

    void newFolder()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QString, typed);
        QFETCH(QByteArray, rawPath);
        // The folder to work in is made first. For "/" this changes nothing, as it exists.
        QVERIFY(makeFolder(folder));
        connectToServer();
        openFolder(folder);
        const int nodesBefore = m_window->TView1()->nodeCount();

        beginStep();
        m_prompt->answerInput(typed);
        m_window->runOperation(Operation::RemoteNewFolder);

        QCOMPARE(m_prompt->inputs().size(), 1);
        QCOMPARE(m_prompt->inputs().at(0).prompt, QStringLiteral("Type name for the new folder"));
        QCOMPARE(m_prompt->inputs().at(0).title, QStringLiteral("New Folder"));
        // The box opens empty, without a suggested name.
        QCOMPARE(m_prompt->inputs().at(0).defaultText, QString());
        QVERIFY(m_prompt->messages().isEmpty());
        // Compared as bytes, so the encoding of the name is checked and not only its text. The
        // list has one element, so a second MKD would fail too.
        QCOMPARE(rawSent("MKD"), QList<QByteArray>{"MKD " + rawPath});
        const QStringList log = messages();
        QVERIFY2(log.size() > 2, qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(log.mid(0, 2),
                 QStringList({QStringLiteral(" > Sending request to create folder: \"") + QString::fromUtf8(rawPath) +
                                  QStringLiteral("\""),
                              QStringLiteral(" > Folder created.")}));
        QVERIFY(QFileInfo(QFile::decodeName(disk(rawPath))).isDir());
        // The refresh lists the same folder, the new one among its child nodes.
        QVERIFY(listedAfter(QStringLiteral("MKD")));
        QCOMPARE(session().strRemotePath, folder);
        QTreeWidgetItem* node = m_window->TView1()->findNode(rawPath + '/');
        QVERIFY(node != nullptr);
        // The node shows the name as it was typed, which for the UTF-8 row means that the listing
        // was decoded back to the same text.
        QCOMPARE(node->text(0), typed);
        QCOMPARE(NodeTree::nodeKey(node->parent()), folder);
        QCOMPARE(m_window->TView1()->nodeCount(), nodesBefore + 1);
    }

    void newFolderRefused_data()
    {
        QTest::addColumn<QString>("typed");
        // This name matches the pattern given to the server in initTestCase(). The other one is
        // refused because the folder is there already.
        QTest::addRow("refused by the server") << "refused-dir";
        QTest::addRow("exists already") << "pub";
    }

    void newFolderRefused()
    {
        QFETCH(QString, typed);
        QVERIFY(makeFolder("/pub"));
        connectToServer();
        const QStringList keysBefore = childKeys("/");

        beginStep();
        m_prompt->answerInput(typed);
        m_prompt->answerMessage();
        RemoteNewFolder(*m_window);

        verifyOneMessage(QStringLiteral("An error osccured while creating folder!"), PromptIcon::Warning);
        QCOMPARE(messages(),
                 QStringList({QStringLiteral(" > Sending request to create folder: \"/%1\"").arg(typed),
                              QStringLiteral(" > An error osccured while creating folder!")}));
        // The answer comes from the server in both rows; the command does not look for an existing
        // folder of that name first.
        QCOMPARE(sent({QStringLiteral("MKD")}), QStringList{QStringLiteral("MKD /") + typed});
        QVERIFY(!listedAfter(QStringLiteral("MKD")));
        // Without a refresh the tree has to stay as it was, so no node may be added in advance for
        // a folder that was not created.
        QCOMPARE(childKeys("/"), keysBefore);
        QVERIFY(!QFileInfo::exists(m_server.root() + QStringLiteral("/refused-dir")));
    }

    void newFolderUnsafeName_data()
    {
        // A line break would end the FTP command early, a slash would name a folder elsewhere, and
        // "." and ".." stand for folders that exist already. One warning text covers these cases
        // and the NUL.
        QTest::addColumn<QString>("typed");
        QTest::addRow("CR LF and a second command") << "x\r\nDELE /keep.txt";
        QTest::addRow("LF") << "a\nb";
        QTest::addRow("CR") << "a\rb";
        QTest::addRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        QTest::addRow("slash, another folder") << "../up";
        QTest::addRow("slash inside") << "pub/deeper";
        QTest::addRow("leading slash") << "/abs";
        QTest::addRow("dot") << ".";
        QTest::addRow("dot dot") << "..";
    }

    void newFolderUnsafeName()
    {
        QFETCH(QString, typed);
        // This is the file that the first row's second line would delete.
        QVERIFY(makeFile("/keep.txt"));
        QVERIFY(makeFolder("/pub"));
        connectToServer();

        beginStep();
        m_prompt->answerInput(typed);
        m_prompt->answerMessage();
        RemoteNewFolder(*m_window);

        verifyOneMessage(
            QStringLiteral("The folder name can not contain \"/\" or a line break, and can not be \".\" or \"..\"!"),
            PromptIcon::Warning);
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(exists(disk("/keep.txt")));
        // Only the two entries made above may be there. Names that were created by mistake
        // directly under the root would show in this list.
        QCOMPARE(QDir(m_server.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("keep.txt"), QStringLiteral("pub")}));
        QVERIFY(QDir(m_server.root() + QStringLiteral("/pub")).isEmpty());
    }

    void newFolderCancelled()
    {
        connectToServer();
        beginStep();
        m_prompt->answerInput(QString());
        RemoteNewFolder(*m_window);
        QCOMPARE(m_prompt->inputs().size(), 1);
        QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
    }

    void newFolderEndsQuietlyOnAFailure_data()
    {
        QTest::addColumn<bool>("atInput");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("log");
        QTest::addRow("the input box fails") << true << "" << QStringList();
        QTest::addRow("the warning box fails")
            << false << "refused-x"
            << QStringList{QStringLiteral(" > Sending request to create folder: \"/refused-x\"")};
    }

    void newFolderEndsQuietlyOnAFailure()
    {
        QFETCH(bool, atInput);
        QFETCH(QString, typed);
        QFETCH(QStringList, log);
        connectToServer();
        beginStep();
        ThrowingPrompter failing;
        failing.throwOnInput = atInput;
        // Exactly one of the two flags is set. When the message is to fail, the input box has to
        // answer normally, or the command would not get that far.
        failing.throwOnMessage = !atInput;
        failing.answer = typed;
        setPrompter(&failing);
        RemoteNewFolder(*m_window);
        // Put back before any check, since a failed check would return and leave the local
        // prompter installed after its life has ended.
        setPrompter(m_prompt.get());
        QCOMPARE(failing.boxes, atInput ? 1 : 2);
        QCOMPARE(messages(), log);
        // The program carries on: the next command runs as usual.
        QVERIFY(session().connected());
        // The busy state has to be given up even when the command is cut short by an exception.
        // Otherwise the command that follows could find the window still busy.
        QVERIFY(!m_window->isBusy());
        m_prompt->answerInput(QStringLiteral("after"));
        RemoteNewFolder(*m_window);
        QVERIFY(QFileInfo(m_server.root() + QStringLiteral("/after")).isDir());
    }

    // --- Remove current remote folder

    void removeFolder_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("parentKey");
        QTest::addColumn<QString>("text");
        // The path as the log writes it, made of the texts of the nodes: the top node is "..", and
        // backslashes join the levels. The server is sent the key with slashes instead.
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<bool>("byKey");
        QTest::addRow("below the top") << QByteArray("/alpha/") << QByteArray("/") << "alpha"
                                       << "..\\alpha" << false;
        QTest::addRow("two levels down") << QByteArray("/alpha/beta/") << QByteArray("/alpha/") << "beta"
                                         << "..\\alpha\\beta" << false;
        QTest::addRow("three levels, spaces") << QByteArray("/a b/c d/e f/") << QByteArray("/a b/c d/") << "e f"
                                              << "..\\a b\\c d\\e f" << false;
        // The parent key ends at the slash before the last name, five bytes into a key of nine. As
        // each accented letter takes two bytes, a position counted in characters would be wrong.
        QTest::addRow("UTF-8 names, parent by bytes")
            << QByteArray("/\xc4\x8dx/\xc5\xbey/") << QByteArray("/\xc4\x8dx/") << QString::fromUtf8("\xc5\xbey")
            << QString::fromUtf8("..\\\xc4\x8dx\\\xc5\xbey") << false;
        QTest::addRow("Delete key in the tree") << QByteArray("/alpha/beta/") << QByteArray("/alpha/") << "beta"
                                                << "..\\alpha\\beta" << true;
    }

    void removeFolder()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, parentKey);
        QFETCH(QString, text);
        QFETCH(QString, fullPath);
        QFETCH(bool, byKey);
        QVERIFY(makeFolder(key));
        QVERIFY(makeFile(parentKey + "sibling.txt"));
        QVERIFY(makeFolder(parentKey + "other"));
        connectToServer();
        openFolder(key);
        // The key without its closing slash, which is the form used for RMD and for the look on
        // the disk.
        const QByteArray folderPath = key.chopped(1);

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        // Both ways have to lead to the same question, requests and end state, so the checks below
        // do not ask which one was used.
        if (byKey)
            pressDelete(m_window->TView1());
        else
            m_window->runOperation(Operation::RemoteRemoveFolder);

        verifyOneMessage(QStringLiteral("Are you sure to remove this folder: \"%1\"? \r\n").arg(text),
                         PromptIcon::Question,
                         PromptButtons::YesNo);
        const QStringList log = messages();
        QVERIFY2(log.size() > 2, qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(log.mid(0, 2),
                 QStringList({QStringLiteral(" > Sending request to remove folder: \"%1\"").arg(fullPath),
                              QStringLiteral(" > Request accomplished successfuly.")}));
        QCOMPARE(sent({QStringLiteral("RMD")}), QStringList{QStringLiteral("RMD ") + QString::fromUtf8(folderPath)});
        QVERIFY(!QFileInfo::exists(QFile::decodeName(disk(folderPath))));
        // The parent's node is selected and listed again, without the removed folder's node.
        NodeTree* tree = m_window->TView1();
        QCOMPARE(NodeTree::nodeKey(tree->selectedNode()), parentKey);
        // A node left behind would name a folder that no longer exists on the server.
        QVERIFY(tree->findNode(key) == nullptr);
        QVERIFY(listedAfter(QStringLiteral("RMD")));
        QCOMPARE(session().strRemotePath, parentKey);
        // The other folder keeps its node; only the removed one may be missing from the parent's
        // children.
        QCOMPARE(childKeys(parentKey), QStringList{QString::fromUtf8(parentKey + "other/")});
        QCOMPARE(rowNames(), QStringList{QStringLiteral("sibling.txt")});
    }

    void removeFolderRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("withFile");
        // `withFile` puts a file into the folder. The second folder gets an inner folder instead,
        // and the third stays empty and is turned down for its name.
        QTest::addRow("holds a file") << QByteArray("/pub/full/") << true;
        QTest::addRow("holds a folder") << QByteArray("/pub/nested/") << false;
        QTest::addRow("refused by the server") << QByteArray("/pub/refused-empty/") << false;
    }

    void removeFolderRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, withFile);
        QVERIFY(makeFolder(key));
        if (withFile)
            QVERIFY(makeFile(key + "inside.txt"));
        else if (key.contains("nested"))
            QVERIFY(makeFolder(key + "inner"));
        connectToServer();
        openFolder(key);
        const int nodesBefore = m_window->TView1()->nodeCount();
        const QStringList rowsBefore = rowNames();

        beginStep();
        // Yes for the question, then an answer for the warning. They are used in this order.
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_prompt->answerMessage();
        RemoteRemoveFolder(*m_window);

        QCOMPARE(m_prompt->messages().size(), 2);
        const MessageRequest& warning = m_prompt->messages().at(1);
        QCOMPARE(warning.text, QStringLiteral("An error occured! Make sure that folder contains no files"));
        QCOMPARE(warning.icon, PromptIcon::Warning);
        QCOMPARE(warning.buttons, PromptButtons::Ok);
        QCOMPARE(warning.title, kAppTitleText);
        // "/pub/nested/" loses its last byte and then its first five, "/pub/", which leaves
        // "nested". All three keys lie directly in "/pub/", so the fixed length fits.
        const QString name = QString::fromUtf8(key.chopped(1).mid(5));
        QCOMPARE(messages(),
                 QStringList({QStringLiteral(" > Sending request to remove folder: \"..\\pub\\%1\"").arg(name),
                              QStringLiteral(" > An error occured while removing folder!")}));
        QCOMPARE(sent({QStringLiteral("RMD")}),
                 QStringList{QStringLiteral("RMD ") + QString::fromUtf8(key.chopped(1))});
        // After a failure the folder stays open and is not listed again, so the rows and nodes
        // compared below are those from before the command.
        QVERIFY(!listedAfter(QStringLiteral("RMD")));
        QVERIFY(QFileInfo(QFile::decodeName(disk(key))).isDir());
        // Tree and list stay as they were.
        QCOMPARE(NodeTree::nodeKey(m_window->TView1()->selectedNode()), key);
        QCOMPARE(session().strRemotePath, key);
        QCOMPARE(m_window->TView1()->nodeCount(), nodesBefore);
        QCOMPARE(rowNames(), rowsBefore);
    }

    void removeFolderAtTheTopOrWithoutANode_data()
    {
        QTest::addColumn<bool>("topSelected");
        QTest::addColumn<bool>("byKey");
        QTest::addRow("top node, Delete key") << true << true;
        QTest::addRow("top node, menu") << true << false;
        QTest::addRow("no node, Delete key") << false << true;
        QTest::addRow("no node, menu") << false << false;
    }

    void removeFolderAtTheTopOrWithoutANode()
    {
        QFETCH(bool, topSelected);
        QFETCH(bool, byKey);
        QVERIFY(makeFolder("/alpha"));
        connectToServer();
        NodeTree* tree = m_window->TView1();
        if (topSelected) {
            // Only selects the top node. Its text is ".." and not "/", so the command can not tell
            // the root by a slash in the text.
            tree->setCurrentItem(tree->findNode("/"));
            QCOMPARE(tree->selectedNode()->text(0), QStringLiteral(".."));
        } else {
            // Without a selected node there is nothing to name in a question, and the command ends
            // without a box.
            tree->clearSelection();
            QVERIFY(tree->selectedNode() == nullptr);
        }
        const int nodesBefore = tree->nodeCount();

        beginStep();
        if (topSelected)
            m_prompt->answerMessage();
        if (byKey)
            pressDelete(tree);
        else
            RemoteRemoveFolder(*m_window);

        if (topSelected)
            verifyOneMessage(QStringLiteral("This is the root folder that can not be removed!"), PromptIcon::Warning);
        else
            QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QCOMPARE(tree->nodeCount(), nodesBefore);
        QVERIFY(QFileInfo(m_server.root() + QStringLiteral("/alpha")).isDir());
    }

    void removeFolderNamedInTheQuestion()
    {
        // The arrow keys move the tree's selection without opening the folder: the folder removed is
        // the one the question names, not the one listed last.
        QVERIFY(makeFolder("/alpha"));
        QVERIFY(makeFolder("/beta"));
        connectToServer();
        openFolder("/alpha/");
        NodeTree* tree = m_window->TView1();
        // Moves the selection and leaves the session's path where it was, as the next check
        // confirms. A command working from that path would remove "/alpha" here.
        tree->setCurrentItem(tree->findNode("/beta/"));
        QCOMPARE(session().strRemotePath, QByteArray("/alpha/"));

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteRemoveFolder(*m_window);
        verifyOneMessage(QStringLiteral("Are you sure to remove this folder: \"beta\"? \r\n"),
                         PromptIcon::Question,
                         PromptButtons::YesNo);
        QCOMPARE(sent({QStringLiteral("RMD")}), QStringList{QStringLiteral("RMD /beta")});
        QVERIFY(QFileInfo(m_server.root() + QStringLiteral("/alpha")).isDir());
        QVERIFY(!QFileInfo::exists(m_server.root() + QStringLiteral("/beta")));
        // The parent of the removed folder is now open, which for "/beta/" is the top.
        QCOMPARE(session().strRemotePath, QByteArray("/"));
        QCOMPARE(childKeys("/"), QStringList{QStringLiteral("/alpha/")});
    }

    void removeFolderAnsweredNo()
    {
        QVERIFY(makeFolder("/alpha"));
        connectToServer();
        openFolder("/alpha/");
        const int nodesBefore = m_window->TView1()->nodeCount();
        beginStep();
        m_prompt->answerMessage(PromptAnswer::No);
        // The release reaches the tree and opens the question, as the single recorded box shows.
        // After No the folder stays selected and no request is sent.
        pressDelete(m_window->TView1());
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo(m_server.root() + QStringLiteral("/alpha")).isDir());
        QCOMPARE(NodeTree::nodeKey(m_window->TView1()->selectedNode()), QByteArray("/alpha/"));
        QCOMPARE(m_window->TView1()->nodeCount(), nodesBefore);
    }

    // --- Not connected

    void notConnected_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("connectedBefore");
        // Each command is tried in a window that was never connected and in one whose tree and
        // list still show an ended connection. In the second case rows and nodes are there, so the
        // command has to ask the session and not the display.
        const auto rows = [](const char* name, Operation operation, const QString& text) {
            QTest::addRow("%s, never connected", name) << int(operation) << text << false;
            QTest::addRow("%s, after a disconnect", name) << int(operation) << text << true;
        };
        rows("delete files", Operation::RemoteDeleteFiles, QStringLiteral("Not connected to any server!"));
        rows("new folder", Operation::RemoteNewFolder, QStringLiteral("Not connected to any server"));
        rows("remove folder", Operation::RemoteRemoveFolder, QStringLiteral("Not connected to any Server!"));
    }

    void notConnected()
    {
        QFETCH(int, operation);
        QFETCH(QString, text);
        QFETCH(bool, connectedBefore);
        // Made on the disk in both kinds of rows, so that the last check has a file to look for
        // even when no connection was opened.
        QVERIFY(makeFolder("/pub"));
        QVERIFY(makeFile("/pub/one.txt"));
        if (connectedBefore) {
            // The tree and the list still show the last connection's folder and a selected file.
            connectToServer();
            openFolder("/pub/");
            selectFiles({"one.txt"});
            SessionDisconnect(*m_window);
            QVERIFY(!session().connected());
        }
        // Read after the disconnect, because the comparison is about what the refused command
        // changes.
        const int nodesBefore = m_window->TView1()->nodeCount();
        const QStringList rowsBefore = rowNames();

        beginStep();
        m_prompt->answerMessage();
        m_window->runOperation(Operation(operation));
        verifyOneMessage(text, PromptIcon::Error);
        // For the new-folder command this means that the connection is checked before the name is
        // asked for.
        QVERIFY(m_prompt->inputs().isEmpty());
        QVERIFY(LogLines().isEmpty());
        // A QUIT from the disconnect may still be recorded after the step began. requests() leaves
        // it out, so anything found here came from the command.
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QCOMPARE(m_window->TView1()->nodeCount(), nodesBefore);
        QCOMPARE(rowNames(), rowsBefore);
        QVERIFY(exists(disk("/pub/one.txt")));
    }
};

// Provides main() with an application object and runs the slots. The moc output follows because
// the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestRemoteOps)
#include "test_remoteops.moc"
