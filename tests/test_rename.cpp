// In-place rename on the two panes alone (no main window): in the local list with temporary
// folders, and in the remote list against a real FTP server (pyftpdlib on 127.0.0.1). The begin commands, the
// extension question, names that are refused before anything happens, the file-system rename that
// never replaces a file, and the server's rename with its log lines and refusals.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "fileops/localfs.h"
#include "fileops/rename.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/logcheck.h"
#include "support/panehost.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

// Registers the enum with Qt's meta-type system so that a test table can have a RenameMethod
// column. The macro must stand outside any namespace, so the type is named in full.
Q_DECLARE_METATYPE(larkspan::RenameMethod)
Q_DECLARE_METATYPE(larkspan::RenameOutcome)

namespace
{

// Reads the folder on disk, not the list, so a test can tell what really happened from what the
// pane shows. Hidden files are included and sub-folders left out; a folder without files gives an
// empty list.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Expected on both sides: the local and the remote tests want this same text when the new name is
// already taken.
const QString kExists = QStringLiteral("More than one file with the same name in one folder? no way!");
// Expected when the server itself turns the rename down, as opposed to a name refused before
// anything is sent.
const QString kRefused = QStringLiteral("Can't accomplishe request!");

} // namespace

// One FTP server serves the whole run, while window, prompt, launcher and temporary folder are
// built anew for each test function and each row of its table. A test queues its prompt answers
// first, starts a rename, types into the editor, then compares the messages, the list's rows and
// the real files; remote tests also look at the log and at the commands the server received.
class TestRename : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests, so files left in its root by one test are still there for the next.
    // That is why remote tests take their names from uniqueName().
    PyFtpServer m_server;
    // An answer must be queued before the action that raises the message. messages() keeps growing
    // during a test, so a second message is looked up at index 1.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<PaneHost> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Enter in the name editor must not open the file as Enter in the list does.
    std::unique_ptr<RecordingLauncher> m_launcher;
    // Not reset by init(): it counts on through the whole run, which keeps the names from
    // uniqueName() apart.
    int m_case = 0;

    // Without an argument this is the test folder itself, the form used for listing it.
    QString tmp(const QString& relative = QString()) const
    {
        return pathIn(*m_dir, relative);
    }
    // The reference belongs to the current window. init() and cleanup() replace or close that
    // window, so it must not be kept from one test to the next.
    FileListModel& localFiles() const
    {
        return *m_window->localFiles();
    }
    FileListModel& remoteFiles() const
    {
        return *m_window->remoteFiles();
    }

    /// Lists the test folder holding `files` (name, content) and makes `current` the current row.
    void openLocal(const QList<std::pair<QString, QByteArray>>& files, const QString& current)
    {
        // The files are written before the folder is listed, so the listing already holds them. A
        // QVERIFY that fails in a helper leaves just the helper: the test counts as failed, but
        // its caller runs on.
        for (const auto& [name, content] : files)
            QVERIFY(writeFile(tmp(name), content));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        // Must follow the listing: the row has to exist before it can become current, and the
        // rename start works on the current row.
        QVERIFY(selectRows(m_window->ListView1(), {current}));
    }

    /// Starts a local rename by the menu and ends it with `typed`.
    void renameLocal(const QString& typed)
    {
        // A question or warning comes up while the typed name is being committed, so callers queue
        // its answer before they call this helper.
        LocalRenameStart(m_window->localPane());
        QVERIFY(editorOpen(m_window->ListView1()));
        QVERIFY(typeIntoEditor(m_window->ListView1(), typed));
    }

    /// A name no other test of this run uses on the shared server.
    QString uniqueName(const QString& stem)
    {
        // The number goes in front so that the extension stays as given: the first call of a run
        // with "old.txt" gives "c1-old.txt", the next one "c2-old.txt".
        return QStringLiteral("c%1-%2").arg(++m_case).arg(stem);
    }

    // Hides QObject::connect inside this class; a signal connection made here would have to be
    // written QObject::connect. Files a test needs in the remote list are put on the server before
    // this call.
    void connect()
    {
        connectWindow(*m_window, loopbackRequest(m_server.user(), m_server.password(), m_server.port()));
    }

private slots:
    void initTestCase()
    {
        // Points the standard locations at test folders instead of the user's own. It comes before
        // the first window is built, so nothing can look up the real paths first.
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<RenameMethod>();
        qRegisterMetaType<RenameOutcome>();
        // Renames to names starting "refused" are answered 550.
        PyFtpServer::Options options;
        // The leading star lets the pattern match names that carry the uniqueName() prefix, such
        // as "c5-refused.txt". Other remote tests must keep "refused" out of the names they type,
        // or their rename fails too.
        options.refuse = QStringList{QStringLiteral("RNTO:*refused*")};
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
        // The assignment below would build the new launcher before destroying the old one.
        // Resetting first makes sure two of them never exist at the same time.
        m_launcher.reset();
        m_launcher = std::make_unique<RecordingLauncher>();
        QVERIFY(openPaneHost(m_window, m_prompt));
    }

    // Everything is taken down before the first check, because a failing QCOMPARE returns at once
    // and would skip the rest.
    void cleanup()
    {
        const int unanswered = closePaneHost(m_window, m_prompt);
        m_dir.reset();
        // Copied while the launcher still exists; without a launcher the list counts as empty.
        const QList<LocalLaunch> launches = m_launcher ? m_launcher->launches : QList<LocalLaunch>();
        m_launcher.reset();
        QCOMPARE(unanswered, 0);
        // Holds for all tests here: no rename, however it ends, may open a file.
        QVERIFY(launches.isEmpty());
    }

    // ---- Names and extensions

    void extensions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addRow("plain") << "notes.txt"
                               << "txt";
        QTest::addRow("last dot counts") << "archive.tar.gz"
                                         << "gz";
        // Without a dot the whole name counts as the extension, so a rename from README to LICENSE
        // is a change of extension and asks the question.
        QTest::addRow("no dot: the whole name") << "README"
                                                << "README";
        // The extension is empty here, not the whole name. The question for such a name therefore
        // ends in: to: "".
        QTest::addRow("ends in a dot") << "notes."
                                       << "";
        // A leading dot is treated like any other dot, so a hidden file without a further dot has
        // an extension.
        QTest::addRow("hidden") << ".profile"
                                << "profile";
    }

    void extensions()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QCOMPARE(fileExtension(name), extension);
    }

    // ---- Local side

    void localRenameNeedsACurrentFile()
    {
        QVERIFY(writeFile(tmp(QStringLiteral("a.txt")), "a"));
        // The folder is listed but no row is selected, so there is a file to rename but no current
        // one.
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        m_prompt->answerMessage();
        LocalRenameStart(m_window->localPane());
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("nothing to rename!"), PromptIcon::Warning);
        QVERIFY(!editorOpen(m_window->ListView1()));
    }

    void localRename_data()
    {
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("question"); // empty: none asked
        // Matters only where a question is expected; the rows without one ignore it.
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("result"); // the file's name afterwards
        // Builds the expected question from two extensions, not from file names. The texts pass
        // through QLatin1String, so they must stay plain ASCII.
        const auto asked = [](const char* from, const char* to) {
            return QStringLiteral("Are you sure to exchange the file extension from: \"%1\" to: \"%2\"")
                .arg(QLatin1String(from), QLatin1String(to));
        };
        QTest::addRow("same extension") << "a.txt"
                                        << "b.txt"
                                        << "" << true << "b.txt";
        // The text after the last dot is "txt" both times, so there is no question although the
        // names differ.
        QTest::addRow("letter case of the name only") << "Notes.txt"
                                                      << "notes.txt"
                                                      << "" << true << "notes.txt";
        QTest::addRow("spaces and accents") << "a.txt"
                                            << "Grüße an alle.txt"
                                            << "" << true << "Grüße an alle.txt";
        QTest::addRow("extension changed, Yes") << "a.txt"
                                                << "a.doc" << asked("txt", "doc") << true << "a.doc";
        QTest::addRow("extension changed, No") << "a.txt"
                                               << "a.doc" << asked("txt", "doc") << false << "a.txt";
        // Extensions are compared with regard to letter case: "txt" and "TXT" differ, so the
        // question comes up.
        QTest::addRow("letter case of the extension") << "a.txt"
                                                      << "a.TXT" << asked("txt", "TXT") << true << "a.TXT";
        // The new extension in the question is the whole new name, as fileExtension() returns it
        // for a name without a dot.
        QTest::addRow("to a name without a dot") << "a.txt"
                                                 << "README" << asked("txt", "README") << true << "README";
        QTest::addRow("between names without a dot") << "README"
                                                     << "LICENSE" << asked("README", "LICENSE") << true << "LICENSE";
        // Answered No, so the file must still be called a.txt afterwards.
        QTest::addRow("to a name ending in a dot") << "a.txt"
                                                   << "a." << asked("txt", "") << false << "a.txt";
    }

    void localRename()
    {
        QFETCH(QString, oldName);
        QFETCH(QString, typed);
        QFETCH(QString, question);
        QFETCH(bool, yes);
        QFETCH(QString, result);
        // The second file is a bystander: it must still be there at the end, and it makes a list
        // with lost or doubled rows show up in the row count.
        openLocal({{oldName, "content"}, {QStringLiteral("other.dat"), "other"}}, oldName);
        if (!question.isEmpty())
            m_prompt->setObserver([this, oldName] {
                // While the question is open the label still shows the old name.
                QVERIFY(rowOfName(localFiles(), oldName) >= 0);
            });
        // Queued only when a question is due, since cleanup() fails the test if closePaneHost()
        // does not return zero.
        if (!question.isEmpty())
            m_prompt->answerMessage(yes ? PromptAnswer::Yes : PromptAnswer::No);
        renameLocal(typed);

        QCOMPARE(m_prompt->messages().size(), question.isEmpty() ? 0 : 1);
        if (!question.isEmpty())
            verifyMessage(*m_prompt, 0, question, PromptIcon::Question, PromptButtons::YesNo);
        const QStringList expected = QStringList{result, QStringLiteral("other.dat")};
        // filesIn() returns sorted names, so the expected list is sorted too and does not depend
        // on which of the two names comes first.
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(filesIn(tmp()), sorted);
        QCOMPARE(fileBytes(tmp(result)), QByteArray("content"));
        // After a rename the list was read again (nothing current); after a No the old label stands.
        QVERIFY(rowOfName(localFiles(), result) >= 0);
        QCOMPARE(localFiles().rowCount(), 2);
        // Skips the rows answered No, where the name stayed the same and the list was not read
        // again.
        if (result != oldName)
            QVERIFY(!m_window->ListView1()->currentIndex().isValid());
    }

    void localRenameOntoAnExistingFile()
    {
        // Different contents make it visible if one file had taken the other's place.
        openLocal({{QStringLiteral("a.txt"), "first"}, {QStringLiteral("b.txt"), "second"}}, QStringLiteral("a.txt"));
        m_prompt->answerMessage();
        renameLocal(QStringLiteral("b.txt"));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, kExists, PromptIcon::Warning);
        // The label goes back; neither file changed.
        QCOMPARE(rowNames(localFiles()), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        QCOMPARE(fileBytes(tmp(QStringLiteral("a.txt"))), QByteArray("first"));
        QCOMPARE(fileBytes(tmp(QStringLiteral("b.txt"))), QByteArray("second"));

        // A folder of that name is not replaced either.
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("folder.txt"))));
        QVERIFY(selectRows(m_window->ListView1(), {QStringLiteral("a.txt")}));
        m_prompt->answerMessage();
        renameLocal(QStringLiteral("folder.txt"));
        // Index 1, because the refusal for b.txt above is still in the list of messages.
        verifyMessage(*m_prompt, 1, kExists, PromptIcon::Warning);
        QCOMPARE(fileBytes(tmp(QStringLiteral("a.txt"))), QByteArray("first"));
        QVERIFY(QFileInfo(tmp(QStringLiteral("folder.txt"))).isDir());
    }

    void localRenameWithAnUnusableName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addRow("into a sub-folder") << "sub/a.txt";
        QTest::addRow("into the parent") << "../a.txt";
        // The extension changes here from "txt" to an empty one, yet just one message is expected:
        // the check of the name has to come before the extension question.
        QTest::addRow("dot dot") << "..";
        QTest::addRow("dot") << ".";
    }

    void localRenameWithAnUnusableName()
    {
        QFETCH(QString, typed);
        // The sub-folder really exists, so "sub/a.txt" would be a possible move for the file
        // system. The refusal must come from the name check, not from a missing folder.
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("sub"))));
        openLocal({{QStringLiteral("a.txt"), "content"}}, QStringLiteral("a.txt"));
        m_prompt->answerMessage();
        renameLocal(typed);
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("The name \"%1\" can't be used: a name may not hold \"/\" nor be \".\" or \"..\".")
                          .arg(typed),
                      PromptIcon::Warning);
        QCOMPARE(filesIn(tmp()), QStringList{QStringLiteral("a.txt")});
        QCOMPARE(filesIn(tmp(QStringLiteral("sub"))), QStringList());
        QCOMPARE(rowNames(localFiles()), QStringList{QStringLiteral("a.txt")});
    }

    void localRenameThatChangesNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addRow("same name") << "a.txt";
        // An empty name would also mean another extension, but it has to end the edit quietly,
        // before any question.
        QTest::addRow("empty") << "";
    }

    void localRenameThatChangesNothing()
    {
        QFETCH(QString, typed);
        openLocal({{QStringLiteral("a.txt"), "content"}}, QStringLiteral("a.txt"));
        // No answer is queued, because neither a question nor a warning may appear.
        renameLocal(typed);
        QVERIFY(m_prompt->messages().isEmpty());
        QCOMPARE(filesIn(tmp()), QStringList{QStringLiteral("a.txt")});
        QCOMPARE(rowNames(localFiles()), QStringList{QStringLiteral("a.txt")});
    }

    void localRenameThatFailsOtherwise()
    {
        // The file went behind the list's back: nothing is said, the typed name shows until the next
        // listing.
        openLocal({{QStringLiteral("a.txt"), "content"}}, QStringLiteral("a.txt"));
        // Removed after the listing, so the row is still there to be edited while the rename
        // itself finds no source.
        QVERIFY(QFile::remove(tmp(QStringLiteral("a.txt"))));
        renameLocal(QStringLiteral("b.txt"));
        QVERIFY(m_prompt->messages().isEmpty());
        QCOMPARE(rowNames(localFiles()), QStringList{QStringLiteral("b.txt")});
        QCOMPARE(filesIn(tmp()), QStringList());
        // Reading the folder again drops the row, since there is no file behind it.
        LocalRefresh(m_window->localPane());
        QCOMPARE(rowNames(localFiles()), QStringList());
    }

    void renameNeverReplaces_data()
    {
        QTest::addColumn<RenameMethod>("method");
        // Both methods go through the same checks, so either one must give the same outcomes and
        // error codes.
        QTest::addRow("renameat2") << RenameMethod::Best;
        // link() fails with EEXIST when the target name is there, which is what keeps this
        // two-step way from replacing a file.
        QTest::addRow("link and unlink") << RenameMethod::LinkThenUnlink;
    }

    void renameNeverReplaces()
    {
        QFETCH(RenameMethod, method);
        const QByteArray folder = QFile::encodeName(tmp()) + '/';
        QVERIFY(writeFile(tmp(QStringLiteral("a")), "A"));
        QVERIFY(writeFile(tmp(QStringLiteral("b")), "B"));
        int error = 0;
        // Onto another file.
        QCOMPARE(renameNoReplace(folder + "a", folder + "b", method, &error), RenameOutcome::TargetExists);
        QCOMPARE(error, EEXIST);
        QCOMPARE(fileBytes(tmp(QStringLiteral("a"))), QByteArray("A"));
        QCOMPARE(fileBytes(tmp(QStringLiteral("b"))), QByteArray("B"));
        // Onto another name of the same file (a hard link): refused, not silently done nothing.
        QCOMPARE(::link((folder + "b").constData(), (folder + "B-link").constData()), 0);
        // The error pointer is left out here, so the variable still holds EEXIST from the first
        // call.
        QCOMPARE(renameNoReplace(folder + "b", folder + "B-link", method), RenameOutcome::TargetExists);
        QCOMPARE(filesIn(tmp()), (QStringList{QStringLiteral("B-link"), QStringLiteral("a"), QStringLiteral("b")}));
        // To a free name.
        QCOMPARE(renameNoReplace(folder + "a", folder + "c", method, &error), RenameOutcome::Renamed);
        // A success must set the error back to 0; the variable held EEXIST until this call.
        QCOMPARE(error, 0);
        QCOMPARE(fileBytes(tmp(QStringLiteral("c"))), QByteArray("A"));
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("a"))));
        // A source that is not there.
        QCOMPARE(renameNoReplace(folder + "a", folder + "d", method, &error), RenameOutcome::Failed);
        QCOMPARE(error, ENOENT);
        // A failed rename may not leave a new name behind.
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("d"))));
    }

    // ---- Remote side

    void remoteRenameNeedsAConnectionAndACurrentFile()
    {
        m_prompt->answerMessage();
        RemoteRenameStart(m_window->remotePane());
        verifyMessage(*m_prompt, 0, QStringLiteral("Not connected to any server!"), PromptIcon::Error);

        const QString name = uniqueName(QStringLiteral("present.txt"));
        // Put on the server before connecting, so that the first listing shows it.
        QVERIFY(writeFile(m_server.root() + QLatin1Char('/') + name, "x"));
        connect();
        QVERIFY(rowOfName(remoteFiles(), name) >= 0);
        // Connecting fills the list but makes no row current, and that is the state the second
        // message is about.
        QVERIFY(!m_window->ListView2()->currentIndex().isValid());
        m_prompt->answerMessage();
        RemoteRenameStart(m_window->remotePane());
        // Two in all: the message from the attempt without a connection is still counted.
        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt, 1, QStringLiteral("Nothing to rename!"), PromptIcon::Warning);
        QVERIFY(!editorOpen(m_window->ListView2()));
    }

    void remoteRename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addRow("plain") << "renamed.txt";
        QTest::addRow("spaces and accents") << "Grüße an alle.txt";
    }

    void remoteRename()
    {
        QFETCH(QString, typed);
        const QString oldName = uniqueName(QStringLiteral("old.txt"));
        // Uses the number uniqueName() has just taken, so the new name is free on the server as
        // well: with m_case at 2 it is "2renamed.txt". The extension stays "txt", so no question
        // is due.
        const QString newName = QString::number(m_case) + typed;
        QVERIFY(writeFile(m_server.root() + QLatin1Char('/') + oldName, "remote content"));
        connect();
        QVERIFY(selectRows(m_window->ListView2(), {oldName}));
        // Cleared after connecting and selecting, so that the commands checked below come from the
        // rename and its refresh.
        m_server.clearCommands();
        const QTime from = logSpanStart();
        // Marks the end of the log so far; mid(logBefore) then holds just the lines the rename
        // adds.
        const qsizetype logBefore = LogLines().size();

        RemoteRenameStart(m_window->remotePane());
        QVERIFY(typeIntoEditor(m_window->ListView2(), newName));
        QVERIFY(m_prompt->messages().isEmpty());

        // The request names the old path, the success the new one, both absolute and quoted.
        const QStringList messages = logMessages(LogLines().mid(logBefore), from);
        // At least two and not exactly two: the refresh after a successful rename writes lines of
        // its own.
        QVERIFY2(messages.size() >= 2, qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(messages.at(0), QStringLiteral(" > Sending request to rename file: \"/%1\"").arg(oldName));
        QCOMPARE(messages.at(1), QStringLiteral(" > File renamed to: \"/%1\"").arg(newName));
        // Then the remote Refresh lists the folder again.
        QVERIFY2(messages.contains(QStringLiteral(" > Opening folder: \"/*.*\"")),
                 qPrintable(messages.join(QLatin1Char('\n'))));
        const QStringList commands = m_server.commands();
        // An FTP rename is a pair of commands, RNFR with the old path and RNTO with the new one.
        // Both must carry the absolute path.
        QVERIFY(commands.contains(QStringLiteral("RNFR /") + oldName));
        QVERIFY(commands.contains(QStringLiteral("RNTO /") + newName));
        QVERIFY(!QFileInfo::exists(m_server.root() + QLatin1Char('/') + oldName));
        QCOMPARE(fileBytes(m_server.root() + QLatin1Char('/') + newName), QByteArray("remote content"));
        QVERIFY(rowOfName(remoteFiles(), newName) >= 0);
        // -1 means that no row has this name.
        QCOMPARE(rowOfName(remoteFiles(), oldName), -1);
    }

    void remoteRenameRefused()
    {
        const QString oldName = uniqueName(QStringLiteral("keep.txt"));
        // The word "refused" in the name is what triggers the refusal set up in initTestCase().
        const QString typed = uniqueName(QStringLiteral("refused.txt"));
        QVERIFY(writeFile(m_server.root() + QLatin1Char('/') + oldName, "kept"));
        connect();
        QVERIFY(selectRows(m_window->ListView2(), {oldName}));
        m_server.clearCommands();
        const QTime from = logSpanStart();
        const qsizetype logBefore = LogLines().size();

        m_prompt->answerMessage();
        RemoteRenameStart(m_window->remotePane());
        QVERIFY(typeIntoEditor(m_window->ListView2(), typed));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, kRefused, PromptIcon::Warning);
        // Compared as a whole list: after a refusal there are exactly these two lines, so no
        // refresh may have followed.
        QCOMPARE(logMessages(LogLines().mid(logBefore), from),
                 (QStringList{QStringLiteral(" > Sending request to rename file: \"/%1\"").arg(oldName),
                              QStringLiteral(" > request accomplished with no success at all!")}));
        // Shows that the request did reach the server and that the refusal is the server's answer.
        QVERIFY(m_server.commands().contains(QStringLiteral("RNTO /") + typed));
        // The file kept its name on the server; the list shows the typed name until the next listing.
        QCOMPARE(fileBytes(m_server.root() + QLatin1Char('/') + oldName), QByteArray("kept"));
        QVERIFY(rowOfName(remoteFiles(), typed) >= 0);
        QCOMPARE(rowOfName(remoteFiles(), oldName), -1);
    }

    void remoteRenameAnsweredNo()
    {
        const QString oldName = uniqueName(QStringLiteral("page.htm"));
        QVERIFY(writeFile(m_server.root() + QLatin1Char('/') + oldName, "x"));
        connect();
        QVERIFY(selectRows(m_window->ListView2(), {oldName}));
        m_server.clearCommands();
        const qsizetype logBefore = LogLines().size();
        m_prompt->answerMessage(PromptAnswer::No);
        RemoteRenameStart(m_window->remotePane());
        // Adds one letter, so "page.htm" becomes "page.html" and the extension goes from "htm" to
        // "html".
        QVERIFY(typeIntoEditor(m_window->ListView2(), oldName + QStringLiteral("l")));
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("Are you sure to exchange the file extension from: \"htm\" to: \"html\""),
                      PromptIcon::Question,
                      PromptButtons::YesNo);
        // Nothing sent, nothing logged, the old label back.
        QCOMPARE(LogLines().size(), logBefore);
        // The filter looks for "RN" anywhere in a command line and so covers both RNFR and RNTO.
        // File names in these tests must not contain a capital "RN", or they would match too.
        QVERIFY(m_server.commands().filter(QStringLiteral("RN")).isEmpty());
        QVERIFY(rowOfName(remoteFiles(), oldName) >= 0);
        QVERIFY(QFileInfo::exists(m_server.root() + QLatin1Char('/') + oldName));
    }

    void remoteRenameOntoAnExistingName_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addRow("a file") << false;
        QTest::addRow("a sub-folder") << true;
    }

    void remoteRenameOntoAnExistingName()
    {
        QFETCH(bool, folder);
        const QString oldName = uniqueName(QStringLiteral("mine.txt"));
        // Same extension as the old name, for the folder too, so the extension question cannot
        // come up before the refusal.
        const QString taken = uniqueName(QStringLiteral("theirs.txt"));
        QVERIFY(writeFile(m_server.root() + QLatin1Char('/') + oldName, "mine"));
        if (folder)
            QVERIFY(QDir(m_server.root()).mkdir(taken));
        else
            QVERIFY(writeFile(m_server.root() + QLatin1Char('/') + taken, "theirs"));
        // Connects once both names exist, so the remote listing holds the taken name and the
        // refusal needs no command to the server.
        connect();
        QVERIFY(selectRows(m_window->ListView2(), {oldName}));
        m_server.clearCommands();
        const qsizetype logBefore = LogLines().size();

        m_prompt->answerMessage();
        RemoteRenameStart(m_window->remotePane());
        QVERIFY(typeIntoEditor(m_window->ListView2(), taken));
        // The local side's message, the old label back, and nothing sent or logged.
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, kExists, PromptIcon::Warning);
        QCOMPARE(LogLines().size(), logBefore);
        QVERIFY(m_server.commands().filter(QStringLiteral("RN")).isEmpty());
        QVERIFY(rowOfName(remoteFiles(), oldName) >= 0);
        QCOMPARE(fileBytes(m_server.root() + QLatin1Char('/') + oldName), QByteArray("mine"));
        if (!folder)
            QCOMPARE(fileBytes(m_server.root() + QLatin1Char('/') + taken), QByteArray("theirs"));
        // The taken name must still be of the same kind as before, a file or a folder.
        QVERIFY(QFileInfo(m_server.root() + QLatin1Char('/') + taken).isDir() == folder);
    }

    void remoteNameThatWouldEndTheCommand_data()
    {
        QTest::addColumn<QString>("typed");
        // An FTP command ends at the line break. Sent as it is, this text would become an RNTO for
        // x.txt followed by a DELE command of its own.
        QTest::addRow("LF") << "x.txt\nDELE victim.txt";
        QTest::addRow("CR LF") << "x.txt\r\nDELE victim.txt";
        QTest::addRow("CR") << "x.txt\rDELE victim.txt";
        QTest::addRow("slash") << "sub/x.txt";
    }

    void remoteNameThatWouldEndTheCommand()
    {
        QFETCH(QString, typed);
        const QString oldName = uniqueName(QStringLiteral("x.txt"));
        // This file would disappear if the second line of the typed text were run as a command.
        // Its name is fixed because the table spells it out, so it is removed again at the end for
        // the next row.
        QVERIFY(writeFile(m_server.root() + QStringLiteral("/victim.txt"), "v"));
        QVERIFY(writeFile(m_server.root() + QLatin1Char('/') + oldName, "x"));
        connect();
        QVERIFY(selectRows(m_window->ListView2(), {oldName}));
        m_server.clearCommands();
        const qsizetype logBefore = LogLines().size();
        m_prompt->answerMessage();
        // The in-place editor takes one line; the end-of-edit handler gets any text the list hands it.
        RemoteRenameStart(m_window->remotePane());
        QVERIFY(editorOpen(m_window->ListView2()));
        const int row = rowOfName(remoteFiles(), oldName);
        // Goes straight to the model, since a one-line editor would not pass line breaks on. False
        // means the edit was not accepted.
        QVERIFY(!remoteFiles().setData(remoteFiles().index(row, 0), typed));
        // Escape closes the editor without committing its text, so the one message counted below
        // belongs to the setData() call.
        for (QLineEdit* editor : m_window->ListView2()->viewport()->findChildren<QLineEdit*>())
            QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Warning);
        // Just the start of the text is compared; the rest repeats the typed name, which holds
        // line breaks in three of the rows.
        QVERIFY2(m_prompt->messages().at(0).text.startsWith(QStringLiteral("The name \"")),
                 qPrintable(m_prompt->messages().at(0).text));
        QCOMPARE(LogLines().size(), logBefore);
        QVERIFY(m_server.commands().filter(QStringLiteral("RN")).isEmpty());
        // No DELE at all may have arrived, whichever form of line break was used.
        QVERIFY(m_server.commands().filter(QStringLiteral("DELE")).isEmpty());
        QVERIFY(QFileInfo::exists(m_server.root() + QStringLiteral("/victim.txt")));
        QVERIFY(QFileInfo::exists(m_server.root() + QLatin1Char('/') + oldName));
        QVERIFY(rowOfName(remoteFiles(), oldName) >= 0);
        QVERIFY(QFile::remove(m_server.root() + QStringLiteral("/victim.txt")));
    }
};

QTEST_MAIN(TestRename)
#include "test_rename.moc"
