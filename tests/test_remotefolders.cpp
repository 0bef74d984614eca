// Creating and removing remote folders on the remote pane against a real FTP server: the
// input box and questions, unsafe names, refusals, the root, the log line by line and the
// closing refresh of the tree; and all three commands without a connection (fixture in
// support/remoteopsfixture.h).

#include "support/remoteopsfixture.h"
#include "transfer/transferprefs.h"

#include <QProgressDialog>
#include <QTimer>

#include <array>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// Presses Cancel on the deletion's window as it is shown.
class PressCancelOnShow : public QObject
{
public:
    // Set before the click, so the test can tell a window that never appeared from one that
    // appeared and was cancelled.
    bool pressed = false;
    QString title;
    QString label;

    // Installed on the application object, the filter sees events of objects the test has no
    // pointer to. It needs that here, because the dialog is created inside the command under test,
    // which does not return until the deletion has ended.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Child widgets and other windows get Show events too, so the object name picks out the
        // dialog, and the cast below skips a watched object of another type.
        if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("frmDelete")) {
            if (auto* progress = qobject_cast<QProgressDialog*>(watched)) {
                // Title and label are copied now because the dialog no longer exists once the
                // command has returned, and that is when the test compares them.
                title = progress->windowTitle();
                label = progress->labelText();
                pressed = true;
                progress->cancel();
            }
        }
        // Passes the event on instead of swallowing it, so the dialog is still shown in the normal
        // way after its Cancel was pressed.
        return QObject::eventFilter(watched, event);
    }
};

// The remote commands of the not-connected rows, by their row's number.
using RemoteCommand = void (*)(RemotePane&);
// The order is tied to the numbers in notConnected_data(): 0 deletes files, 1 makes a folder, 2
// removes one. Reordering the array without changing the rows pairs a command with another one's
// message.
constexpr std::array<RemoteCommand, 3> kRemoteCommands{RemoteDeleteFiles, RemoteNewFolder, RemoteRemoveFolder};

} // namespace

// Qt Test runs each private slot as a test, once per row of the matching _data() slot where there
// is one. The tests share a pattern: put files on the server's disk, connect, call beginStep(),
// queue the answers, run the command, then compare boxes, log, requests, disk and tree. The
// answers must be queued first because the command asks its questions before it returns.
class TestRemoteFolders : public RemoteOpsFixture
{
    Q_OBJECT

private slots:
    // --- New remote folder

    void newFolder_data()
    {
        // The typed name is text, as a user enters it, while folder and rawPath are bytes, so the
        // encoding of the name on the wire is part of what is checked.
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addRow("top folder") << QByteArray("/") << "fresh" << QByteArray("/fresh");
        // Nothing may be trimmed or collapsed: the leading space, the double space and the
        // trailing space all have to arrive in the MKD path.
        QTest::addRow("sub-folder, spaces kept")
            << QByteArray("/pub/") << " new  one " << QByteArray("/pub/ new  one ");
        // A hex escape in C++ runs on for as long as hex digits follow; here the letter l ends the
        // second byte. Another letter after it, such as a or e, would be read as part of the
        // escape.
        QTest::addRow("UTF-8") << QByteArray("/") << QString::fromUtf8("\xc5\xbelut\xc3\xbd")
                               << QByteArray("/\xc5\xbelut\xc3\xbd");
        // The C++ literal is the three characters a, backslash, b. Unlike the slash, which
        // newFolderUnsafeName() expects to be refused, the backslash goes to the server unchanged.
        QTest::addRow("backslash is a name character") << QByteArray("/") << "a\\b" << QByteArray("/a\\b");
    }

    void newFolder()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QString, typed);
        QFETCH(QByteArray, rawPath);
        QVERIFY(makeFolder(folder));
        connectToServer();
        openFolder(folder);
        // Counted after openFolder(), so that nodes added by opening the folder are not mistaken
        // for the new one in the final comparison.
        const int nodesBefore = m_window->TView1()->nodeCount();

        beginStep();
        m_prompt->answerInput(typed);
        RemoteNewFolder(m_window->remotePane());

        QCOMPARE(m_prompt->inputs().size(), 1);
        QCOMPARE(m_prompt->inputs().at(0).prompt, QStringLiteral("Type name for the new folder"));
        QCOMPARE(m_prompt->inputs().at(0).title, QStringLiteral("New Folder"));
        QCOMPARE(m_prompt->inputs().at(0).defaultText, QString());
        QVERIFY(m_prompt->messages().isEmpty());
        // Compares raw bytes, so a name sent in an encoding other than UTF-8 fails here. The list
        // also has to hold exactly one entry: the command is not repeated.
        QCOMPARE(rawSent("MKD"), QList<QByteArray>{"MKD " + rawPath});
        const QStringList log = messages();
        // More than two lines are required because the refresh writes its own lines after the two
        // compared below. On failure the whole log is printed.
        QVERIFY2(log.size() > 2, qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(log.mid(0, 2),
                 QStringList({QStringLiteral(" > Sending request to create folder: \"") + QString::fromUtf8(rawPath) +
                                  QStringLiteral("\""),
                              QStringLiteral(" > Folder created.")}));
        QVERIFY(QFileInfo(QFile::decodeName(disk(rawPath))).isDir());
        // The refresh lists the same folder, the new one among its child nodes.
        QVERIFY(listedAfter(QStringLiteral("MKD")));
        QCOMPARE(session().strRemotePath, folder);
        // Node keys end with a slash and the sent path does not: for MKD /fresh the node is looked
        // up as "/fresh/".
        QTreeWidgetItem* node = m_window->TView1()->findNode(rawPath + '/');
        QVERIFY(node != nullptr);
        QCOMPARE(node->text(0), typed);
        // The new node has to hang under the folder that was open, not merely exist somewhere in
        // the tree.
        QCOMPARE(NodeTree::nodeKey(node->parent()), folder);
        QCOMPARE(m_window->TView1()->nodeCount(), nodesBefore + 1);
    }

    void newFolderRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addRow("refused by the server") << "refused-dir";
        // This name collides with the /pub made by the test. The other row's name is not on the
        // disk beforehand, so there the refusal comes from the server itself.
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
        RemoteNewFolder(m_window->remotePane());

        // The text is compared character by character, spelling included, so a change of wording
        // in the program has to be made here as well, and in the log line below.
        verifyOneMessage(QStringLiteral("An error osccured while creating folder!"), PromptIcon::Warning);
        QCOMPARE(messages(),
                 QStringList({QStringLiteral(" > Sending request to create folder: \"/%1\"").arg(typed),
                              QStringLiteral(" > An error osccured while creating folder!")}));
        QCOMPARE(sent({QStringLiteral("MKD")}), QStringList{QStringLiteral("MKD /") + typed});
        // A failed creation changes nothing on the server, so no listing follows and the child
        // nodes must equal those noted before the command.
        QVERIFY(!listedAfter(QStringLiteral("MKD")));
        QCOMPARE(childKeys("/"), keysBefore);
        QVERIFY(!QFileInfo::exists(m_server.root() + QStringLiteral("/refused-dir")));
    }

    void newFolderUnsafeName_data()
    {
        QTest::addColumn<QString>("typed");
        // Sent as typed, this name would end the MKD line after x and turn the rest into a command
        // of its own, DELE /keep.txt. That is why the test puts keep.txt on the disk and checks it
        // afterwards.
        QTest::addRow("CR LF and a second command") << "x\r\nDELE /keep.txt";
        QTest::addRow("LF") << "a\nb";
        QTest::addRow("CR") << "a\rb";
        // The string is put together from QChar(0) because a plain char literal would end at the
        // NUL when converted, leaving just "a".
        QTest::addRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        // Would lead out of the folder that is open. The next row points into /pub, which exists,
        // so a server could well accept that one.
        QTest::addRow("slash, another folder") << "../up";
        QTest::addRow("slash inside") << "pub/deeper";
        QTest::addRow("leading slash") << "/abs";
        // Neither this name nor the next contains a slash or a line break, so the check for
        // characters alone would let them through.
        QTest::addRow("dot") << ".";
        QTest::addRow("dot dot") << "..";
    }

    void newFolderUnsafeName()
    {
        QFETCH(QString, typed);
        QVERIFY(makeFile("/keep.txt"));
        QVERIFY(makeFolder("/pub"));
        connectToServer();

        beginStep();
        m_prompt->answerInput(typed);
        m_prompt->answerMessage();
        RemoteNewFolder(m_window->remotePane());

        verifyOneMessage(
            QStringLiteral("The folder name can not contain \"/\" or a line break, and can not be \".\" or \"..\"!"),
            PromptIcon::Warning);
        // The name is refused before the request line is logged and before anything is sent, so
        // both lists stay empty.
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(exists(disk("/keep.txt")));
        // QDir sorts by name by default, which fixes the order of the expected list. An extra
        // entry or a missing one fails the comparison.
        QCOMPARE(QDir(m_server.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("keep.txt"), QStringLiteral("pub")}));
        // The listing of the root would not show a folder made one level down, as "pub/deeper"
        // would be.
        QVERIFY(QDir(m_server.root() + QStringLiteral("/pub")).isEmpty());
    }

    void newFolderCancelled()
    {
        connectToServer();
        beginStep();
        // A null string stands for a cancelled input box. No message answer is queued, since
        // cancelling must not bring up a box.
        m_prompt->answerInput(QString());
        RemoteNewFolder(m_window->remotePane());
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
        // The box fails before a name is known, so the typed text plays no part and the log stays
        // empty.
        QTest::addRow("the input box fails") << true << "" << QStringList();
        // The log ends with the request line: the error line that newFolderRefused() expects
        // second is missing, because it is written after the warning box, and here that box
        // throws.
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
        failing.throwOnMessage = !atInput;
        failing.answer = typed;
        // The prompter is a local object, so the pointer must not outlive this function.
        setPrompter(&failing);
        RemoteNewFolder(m_window->remotePane());
        // Put back before the first check, because a failed check returns at once and would leave
        // the program pointing at a destroyed prompter.
        setPrompter(m_prompt.get());
        // The box that throws is counted too: the input box alone makes 1, an answered input box
        // and the failing warning make 2.
        QCOMPARE(failing.boxes, atInput ? 1 : 2);
        QCOMPARE(messages(), log);
        // The program carries on: the next command runs as usual.
        QVERIFY(session().connected());
        // The failure leaves the command early, yet the busy state must be cleared, or the next
        // command could not run.
        QVERIFY(!m_window->isBusy());
        m_prompt->answerInput(QStringLiteral("after"));
        RemoteNewFolder(m_window->remotePane());
        QVERIFY(QFileInfo(m_server.root() + QStringLiteral("/after")).isDir());
    }

    // --- Remove current remote folder

    void removeFolder_data()
    {
        // One folder in several forms: for "/alpha/beta/" the parent is "/alpha/", the question
        // shows "beta", and the log shows "..\alpha\beta", the node texts from the root down
        // joined with backslashes.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("parentKey");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<bool>("byKey");
        QTest::addRow("below the top") << QByteArray("/alpha/") << QByteArray("/") << "alpha"
                                       << "..\\alpha" << false;
        QTest::addRow("two levels down") << QByteArray("/alpha/beta/") << QByteArray("/alpha/") << "beta"
                                         << "..\\alpha\\beta" << false;
        QTest::addRow("three levels, spaces") << QByteArray("/a b/c d/e f/") << QByteArray("/a b/c d/") << "e f"
                                              << "..\\a b\\c d\\e f" << false;
        // In the full path the three backslashes are one escaped backslash followed by the start
        // of a hex escape. The parent's key is compared as bytes, so its two-byte letter must not
        // be split or re-encoded.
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
        // A file and a folder next to the removed one give the refreshed parent something to show:
        // the file in the list, the folder in the tree.
        QVERIFY(makeFile(parentKey + "sibling.txt"));
        QVERIFY(makeFolder(parentKey + "other"));
        connectToServer();
        openFolder(key);
        // Drops the closing slash of the key, "/alpha/beta/" to "/alpha/beta", which is the form
        // the RMD request carries.
        const QByteArray folderPath = key.chopped(1);

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        if (byKey)
            pressDelete(m_window->TView1());
        else
            RemoteRemoveFolder(m_window->remotePane());

        // An empty folder gets this plain Yes/No question; one whose listing shows content gets
        // the question with counts tested in removeFolderWithContent().
        verifyOneMessage(QStringLiteral("Are you sure to remove this folder: \"%1\"? \r\n").arg(text),
                         PromptIcon::Question,
                         PromptButtons::YesNo);
        const QStringList log = messages();
        QVERIFY2(log.size() > 2, qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(log.mid(0, 2),
                 QStringList({QStringLiteral(" > Sending request to remove folder: \"%1\"").arg(fullPath),
                              QStringLiteral(" > Request accomplished successfuly.")}));
        // The request carries the server's path with slashes, although the log line above shows
        // the tree's path with backslashes.
        QCOMPARE(sent({QStringLiteral("RMD")}), QStringList{QStringLiteral("RMD ") + QString::fromUtf8(folderPath)});
        QVERIFY(!QFileInfo::exists(QFile::decodeName(disk(folderPath))));
        // The parent's node is selected and listed again, without the removed folder's node.
        NodeTree* tree = m_window->TView1();
        QCOMPARE(NodeTree::nodeKey(tree->selectedNode()), parentKey);
        QVERIFY(tree->findNode(key) == nullptr);
        QVERIFY(listedAfter(QStringLiteral("RMD")));
        QCOMPARE(session().strRemotePath, parentKey);
        QCOMPARE(childKeys(parentKey), QStringList{QString::fromUtf8(parentKey + "other/")});
        QCOMPARE(rowNames(), QStringList{QStringLiteral("sibling.txt")});
    }

    void removeFolderRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("withFile");
        // The panes show these folders empty (what they hold came after the listing): the server's
        // refusal is what the user learns of it.
        QTest::addRow("holds a file not listed yet") << QByteArray("/pub/full/") << true;
        QTest::addRow("holds a folder not listed yet") << QByteArray("/pub/nested/") << false;
        QTest::addRow("refused by the server") << QByteArray("/pub/refused-empty/") << false;
    }

    void removeFolderRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, withFile);
        QVERIFY(makeFolder(key));
        connectToServer();
        openFolder(key);
        // Made after openFolder() on purpose. Were it there before, the listing would show it and
        // the command would ask the question with the counts instead. The third row adds nothing,
        // so its folder really is empty.
        if (withFile)
            QVERIFY(makeFile(key + "inside.txt"));
        else if (key.contains("nested"))
            QVERIFY(makeFolder(key + "inner"));
        const int nodesBefore = m_window->TView1()->nodeCount();
        const QStringList rowsBefore = rowNames();

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        // Two boxes are expected: the question, answered with Yes, and then the warning about the
        // refusal.
        m_prompt->answerMessage();
        RemoteRemoveFolder(m_window->remotePane());

        QCOMPARE(m_prompt->messages().size(), 2);
        const MessageRequest& warning = m_prompt->messages().at(1);
        QCOMPARE(warning.text, QStringLiteral("An error occured! Make sure that folder contains no files"));
        QCOMPARE(warning.icon, PromptIcon::Warning);
        QCOMPARE(warning.buttons, PromptButtons::Ok);
        QCOMPARE(warning.title, kAppTitleText);
        // Cuts off "/pub/", five characters, after the closing slash: "/pub/full/" gives "full". A
        // row outside /pub would need another offset.
        const QString name = QString::fromUtf8(key.chopped(1).mid(5));
        QCOMPARE(messages(),
                 QStringList({QStringLiteral(" > Sending request to remove folder: \"..\\pub\\%1\"").arg(name),
                              QStringLiteral(" > An error occured while removing folder!")}));
        QCOMPARE(sent({QStringLiteral("RMD")}),
                 QStringList{QStringLiteral("RMD ") + QString::fromUtf8(key.chopped(1))});
        QVERIFY(!listedAfter(QStringLiteral("RMD")));
        QVERIFY(QFileInfo(QFile::decodeName(disk(key))).isDir());
        // Tree and list stay as they were.
        QCOMPARE(NodeTree::nodeKey(m_window->TView1()->selectedNode()), key);
        QCOMPARE(session().strRemotePath, key);
        QCOMPARE(m_window->TView1()->nodeCount(), nodesBefore);
        QCOMPARE(rowNames(), rowsBefore);
    }

    // A folder that holds files and folders (its listing shows them): one question names it and what
    // it holds, all levels down. Cancel deletes nothing and sends nothing more; the answer deletes
    // every file (over several connections), then the folders deepest first, then the folder, each
    // request in the log, and lists the parent.
    void removeFolderWithContent_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("atOnce");
        QTest::addRow("deleted, four connections") << true << 4;
        QTest::addRow("deleted, one connection") << true << 1;
        QTest::addRow("cancelled") << false << 4;
    }

    void removeFolderWithContent()
    {
        QFETCH(bool, confirm);
        QFETCH(int, atOnce);
        // The preference is shared by the whole program, so the old value is kept and put back for
        // the tests that follow.
        const int atOnceBefore = transferPreferences().atOnce;
        transferPreferences().atOnce = atOnce;
        // Five files in three folders, "old", "sub" and "deep". With "empty" added below, the
        // question counts 5 files and 3 folders, since it does not count "old" itself.
        const QList<QByteArray> files{"/pub/old/a.txt", "/pub/old/b c.txt", "/pub/old/sub/d.txt",
                                      "/pub/old/sub/deep/e.txt", "/pub/old/sub/deep/f.txt"};
        for (const QByteArray& file : files)
            QVERIFY(makeFile(file));
        // No file path leads to this folder, so it is removed only if folders are collected from
        // the listings as well.
        QVERIFY(makeFolder("/pub/old/empty"));
        QVERIFY(makeFile("/pub/keep.txt"));
        connectToServer();
        openFolder("/pub/old/");

        beginStep();
        // The answer is an index into the choices compared below: 0 is "&Delete all", 1 is
        // "Cancel".
        m_prompt->answerChoice(confirm ? 0 : 1);
        RemoteRemoveFolder(m_window->remotePane());
        // Restored right after the command and ahead of the checks on its result, since a failed
        // check leaves the function.
        transferPreferences().atOnce = atOnceBefore;

        QCOMPARE(m_prompt->messages().size(), 0);
        QCOMPARE(m_prompt->choices().size(), 1);
        const ChoiceRequest& question = m_prompt->choices().at(0);
        QCOMPARE(question.text,
                 QStringLiteral("The folder \"old\" holds 5 file(s) and 3 folder(s). Delete the folder with "
                                "everything in it from the server?"));
        QCOMPARE(question.choices, (QStringList{QStringLiteral("&Delete all"), QStringLiteral("Cancel")}));
        // Closing the question with Escape has to mean Cancel, index 1, and never the deletion.
        QCOMPARE(question.escapeChoice, 1);
        // What was read, each listing in the log.
        const QStringList log = messages();
        // The counts in the question need all four folders read first, so these lines are expected
        // in the cancelled row too.
        for (const char* folder : {"/pub/old/", "/pub/old/sub/", "/pub/old/sub/deep/", "/pub/old/empty/"})
            QVERIFY2(log.contains(QStringLiteral(" > Reading folder: \"%1\"").arg(QLatin1String(folder))),
                     qPrintable(log.join(u'\n')));
        if (!confirm) {
            QVERIFY(sent({QStringLiteral("DELE"), QStringLiteral("RMD")}).isEmpty());
            for (const QByteArray& file : files)
                QVERIFY(QFileInfo(QFile::decodeName(disk(file))).isFile());
            return;
        }
        QStringList deletes = sent({QStringLiteral("DELE")});
        // With several connections the order in which files are deleted is not fixed, so both
        // lists are sorted before they are compared.
        deletes.sort();
        QStringList expected;
        for (const QByteArray& file : files)
            expected << QStringLiteral("DELE ") + QString::fromUtf8(file);
        expected.sort();
        QCOMPARE(deletes, expected);
        // Each folder once, emptied before: deeper ones first, the folder itself last.
        const QStringList removed = sent({QStringLiteral("RMD")});
        // The three folders from the question plus "old" itself.
        QCOMPARE(removed.size(), 4);
        QVERIFY(removed.indexOf(QStringLiteral("RMD /pub/old/sub/deep")) < removed.indexOf(QStringLiteral("RMD /pub/old/sub")));
        QVERIFY(removed.contains(QStringLiteral("RMD /pub/old/empty")));
        QCOMPARE(removed.last(), QStringLiteral("RMD /pub/old"));
        for (const QByteArray& file : files) {
            const QString line = QStringLiteral(" > Deleting: \"%1\"").arg(QString::fromUtf8(file));
            const qsizetype at = log.indexOf(line);
            // The OK must stand directly below its own file's line even with four connections at
            // work, so the two lines have to be logged as a pair.
            QVERIFY2(at >= 0 && at + 1 < log.size() && log.at(at + 1) == QStringLiteral(" > OK"), qPrintable(line));
        }
        QVERIFY(log.contains(QStringLiteral(" > Removing folder: \"/pub/old/sub/deep\"")));
        // The folder itself is logged like an empty one, with the tree's path, whereas its
        // subfolders are logged with the server's path.
        QVERIFY(log.contains(QStringLiteral(" > Sending request to remove folder: \"..\\pub\\old\"")));
        QVERIFY(log.contains(QStringLiteral(" > Request accomplished successfuly.")));
        QVERIFY(!QFileInfo::exists(QFile::decodeName(disk("/pub/old"))));
        QVERIFY(QFileInfo(QFile::decodeName(disk("/pub/keep.txt"))).isFile());
        // Several files at once: more than one login reached the server.
        if (atOnce > 1)
            QVERIFY(sent({QStringLiteral("USER")}).size() > 1);
        QCOMPARE(session().strRemotePath, QByteArray("/pub/"));
        QCOMPARE(rowNames(), QStringList{QStringLiteral("keep.txt")});
    }

    // The deletion's own window shows how far it is; its Cancel stops it where it is (here as it
    // appears, before the first file): what was not deleted stays, no folder is removed, and the
    // folder is listed again as it now is.
    void removeFolderWithContentCancelled()
    {
        // Thirty files here and one in "sub" make the 31 files and 1 folder that the window's
        // label must name.
        for (int i = 0; i < 30; ++i)
            QVERIFY(makeFile("/pub/old/f" + QByteArray::number(i) + ".txt"));
        QVERIFY(makeFile("/pub/old/sub/g.txt"));
        connectToServer();
        openFolder("/pub/old/");
        beginStep();
        m_prompt->answerChoice(0);
        m_prompt->answerMessage();
        PressCancelOnShow press;
        // Installed around this one command. Cancel has to be pressed from inside it, since
        // control returns to the test only after the deletion has ended.
        qApp->installEventFilter(&press);
        RemoteRemoveFolder(m_window->remotePane());
        qApp->removeEventFilter(&press);
        // Checked first, so that a window that never appeared is reported as that and not as a
        // wrong title.
        QVERIFY(press.pressed);
        QCOMPARE(press.title, QStringLiteral("Deleting"));
        QCOMPARE(press.label, QStringLiteral("Deleting 31 file(s) and 1 folder(s)..."));
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Opertion Canceled."));
        QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Information);
        QVERIFY(messages().contains(QStringLiteral(" > Opertion Canceled.")));
        QVERIFY(sent({QStringLiteral("DELE"), QStringLiteral("RMD")}).isEmpty());
        QVERIFY(QFileInfo(QFile::decodeName(disk("/pub/old/sub/g.txt"))).isFile());
        QCOMPARE(session().strRemotePath, QByteArray("/pub/old/"));
        // The list shows the files directly in the folder: f0.txt to f29.txt, without "sub" or the
        // file in it.
        QCOMPARE(rowNames().size(), 30);
        // topLevelWidgets() includes hidden windows, so the dialog must have been destroyed, not
        // just closed.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(widget->objectName() != QStringLiteral("frmDelete"));
    }

    // A file the server refuses stops the deletion there: the rest stays, the message names it,
    // and the folder is listed again as it now is.
    void removeFolderWithContentStopsAtARefusal()
    {
        QVERIFY(makeFile("/pub/old/a-refused.txt"));
        QVERIFY(makeFile("/pub/old/sub/b.txt"));
        connectToServer();
        openFolder("/pub/old/");
        beginStep();
        m_prompt->answerChoice(0);
        m_prompt->answerMessage();
        RemoteRemoveFolder(m_window->remotePane());
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text,
                 QStringLiteral("The server refused to delete \"/pub/old/a-refused.txt\"; what was not deleted stays "
                                "on the server."));
        QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Warning);
        QVERIFY(messages().contains(QStringLiteral(" > An error occured while deleting file!")));
        // One refused file is enough to keep all folders: removal starts only after the files are
        // gone.
        QVERIFY(sent({QStringLiteral("RMD")}).isEmpty());
        QVERIFY(QFileInfo(QFile::decodeName(disk("/pub/old/a-refused.txt"))).isFile());
        QVERIFY(QFileInfo(QFile::decodeName(disk("/pub/old/sub"))).isDir());
        QCOMPARE(session().strRemotePath, QByteArray("/pub/old/"));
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
            // The root's node has the key "/" but shows "..", which is also how the paths in the
            // log lines begin.
            tree->setCurrentItem(tree->findNode("/"));
            QCOMPARE(tree->selectedNode()->text(0), QStringLiteral(".."));
        } else {
            // Clearing the selection does not reset the view's current item, so the command has to
            // go by the selection to find that there is no folder to remove.
            tree->clearSelection();
            QVERIFY(tree->selectedNode() == nullptr);
        }
        const int nodesBefore = tree->nodeCount();

        beginStep();
        // An answer is queued only where a box is expected. Without a selected node the command
        // does nothing and says nothing.
        if (topSelected)
            m_prompt->answerMessage();
        if (byKey)
            pressDelete(tree);
        else
            RemoteRemoveFolder(m_window->remotePane());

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
        // Makes "beta" the selected node while the session still has "/alpha/" open, as the next
        // check confirms. The two now disagree, which is the case under test.
        tree->setCurrentItem(tree->findNode("/beta/"));
        QCOMPARE(session().strRemotePath, QByteArray("/alpha/"));

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteRemoveFolder(m_window->remotePane());
        verifyOneMessage(QStringLiteral("Are you sure to remove this folder: \"beta\"? \r\n"),
                         PromptIcon::Question,
                         PromptButtons::YesNo);
        QCOMPARE(sent({QStringLiteral("RMD")}), QStringList{QStringLiteral("RMD /beta")});
        QVERIFY(QFileInfo(m_server.root() + QStringLiteral("/alpha")).isDir());
        QVERIFY(!QFileInfo::exists(m_server.root() + QStringLiteral("/beta")));
        // The parent of the removed folder is opened, so the session moves from "/alpha/" to "/"
        // although "alpha" still exists.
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
        pressDelete(m_window->TView1());
        QCOMPARE(m_prompt->messages().size(), 1);
        // The request line is logged after the answer, so a No leaves the log as empty as the list
        // of requests.
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo(m_server.root() + QStringLiteral("/alpha")).isDir());
        QCOMPARE(NodeTree::nodeKey(m_window->TView1()->selectedNode()), QByteArray("/alpha/"));
        QCOMPARE(m_window->TView1()->nodeCount(), nodesBefore);
    }

    // --- Not connected

    void notConnected_data()
    {
        QTest::addColumn<int>("command"); // in kRemoteCommands
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("connectedBefore");
        // Adds two rows per command, one with a fresh window and one where the panes still show an
        // ended connection. addRow() formats its text like printf, so %s takes the plain char
        // name.
        const auto rows = [](const char* name, int command, const QString& text) {
            QTest::addRow("%s, never connected", name) << command << text << false;
            QTest::addRow("%s, after a disconnect", name) << command << text << true;
        };
        // The three texts differ at their ends, "server!", "server" and "Server!", and are
        // compared exactly, so they can not be merged into one.
        rows("delete files", 0, QStringLiteral("Not connected to any server!"));
        rows("new folder", 1, QStringLiteral("Not connected to any server"));
        rows("remove folder", 2, QStringLiteral("Not connected to any Server!"));
    }

    void notConnected()
    {
        QFETCH(int, command);
        QFETCH(QString, text);
        QFETCH(bool, connectedBefore);
        QVERIFY(makeFolder("/pub"));
        QVERIFY(makeFile("/pub/one.txt"));
        if (connectedBefore) {
            // The tree and the list still show the last connection's folder and a selected file.
            connectToServer();
            openFolder("/pub/");
            selectFiles({"one.txt"});
            // Disconnecting leaves the tree, the list and the selection in place, so a command
            // must ask the session whether it is connected and not judge by what the panes show.
            SessionDisconnect(*m_window);
            QVERIFY(!session().connected());
        }
        const int nodesBefore = m_window->TView1()->nodeCount();
        const QStringList rowsBefore = rowNames();

        beginStep();
        m_prompt->answerMessage();
        // at() checks the index, so a row with a number beyond the array throws instead of calling
        // through a stray pointer.
        kRemoteCommands.at(command)(m_window->remotePane());
        verifyOneMessage(text, PromptIcon::Error);
        // The connection is checked before the input box opens: the user is not asked for a name
        // that could not be used.
        QVERIFY(m_prompt->inputs().isEmpty());
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QCOMPARE(m_window->TView1()->nodeCount(), nodesBefore);
        QCOMPARE(rowNames(), rowsBefore);
        QVERIFY(exists(disk("/pub/one.txt")));
    }
};

QTEST_MAIN(TestRemoteFolders)
#include "test_remotefolders.moc"
