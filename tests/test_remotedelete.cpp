// Deleting the selected remote files on the remote pane against a real FTP server: the
// question, the commands in list order, the stop at a refused file, the Delete key in the list,
// the log line by line and the closing refresh (fixture in support/remoteopsfixture.h).

#include "support/remoteopsfixture.h"

using namespace larkspan;
using namespace larkspan::test;

// These tests create files on the server, connect, select rows, call beginStep, queue the answers
// to the coming messages and then run the delete. The log and the requests they compare start at
// beginStep, so the traffic of connecting does not count. What a run did is checked in several
// places: the messages shown, the log, the commands the server received, its disk and the rows
// left in the list.
class TestRemoteDelete : public RemoteOpsFixture
{
    Q_OBJECT

private slots:
    // --- Delete selected remote files

    void deleteStopsAtTheRefusedFile_data()
    {
        // The folder keeps its trailing slash because names are appended to it as they are:
        // "/pub/sub/" and "alpha.txt" give "/pub/sub/alpha.txt" on disk, in the log and in the
        // DELE command.
        QTest::addColumn<QByteArray>("folder");
        QTest::addRow("top folder") << QByteArray("/");
        QTest::addRow("two levels down") << QByteArray("/pub/sub/");
    }

    void deleteStopsAtTheRefusedFile()
    {
        QFETCH(QByteArray, folder);
        // One file stands before the refused one and one after it, so the test can tell apart what
        // was deleted, what was tried and what was never reached.
        for (const char* name : {"alpha.txt", "beta-refused.txt", "gamma.txt"})
            QVERIFY(makeFile(folder + name));
        connectToServer();
        openFolder(folder);
        // Ascending by name: the refused file is the second of the list.
        m_window->remoteFiles()->columnClicked(1);
        // The first click on this column sorts descending, the second turns it to ascending.
        m_window->remoteFiles()->columnClicked(1);
        const QStringList listed{"alpha.txt", "beta-refused.txt", "gamma.txt"};
        // The order is checked before the delete because the expected commands and log lines
        // depend on it.
        QCOMPARE(rowNames(), listed);
        selectFiles(listed);

        beginStep();
        // Answers are queued before the call, in the order the messages come: Yes for the
        // question, then the default answer for the warning. The delete asks for both before it
        // returns.
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_prompt->answerMessage();
        // The warning comes before its log line.
        QStringList logAtWarning;
        // The observer looks at the log while a message is being shown. At the second message, the
        // warning, it copies the lines written so far.
        m_prompt->setObserver([&] {
            if (m_prompt->messages().size() == 2)
                logAtWarning = messages();
        });
        RemoteDeleteFiles(m_window->remotePane());
        // The observer holds a reference to a local of this test, so it is taken away as soon as
        // the copy has been made.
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

        // A deleted file gets its "Deleting" line and then "OK"; the refused one gets the error
        // line in place of "OK", and nothing is logged for gamma.txt.
        const QStringList expected{
            QStringLiteral(" > Sending request."),
            QStringLiteral(" > Deleting: \"%1alpha.txt\"").arg(f),
            QStringLiteral(" > OK"),
            QStringLiteral(" > Deleting: \"%1beta-refused.txt\"").arg(f),
            QStringLiteral(" > An error occured while deleting file!"),
        };
        QCOMPARE(messages(), expected);
        // The first four lines end with the "Deleting" line of the refused file, so the error line
        // was not there yet when the warning showed.
        QCOMPARE(logAtWarning, expected.mid(0, 4));
        // The refused file is asked for once, and no DELE follows it.
        QCOMPARE(
            sent({QStringLiteral("DELE")}),
            QStringList({QStringLiteral("DELE %1alpha.txt").arg(f), QStringLiteral("DELE %1beta-refused.txt").arg(f)}));
        QVERIFY(!exists(disk(folder + "alpha.txt")));
        QVERIFY(exists(disk(folder + "beta-refused.txt")));
        QVERIFY(exists(disk(folder + "gamma.txt")));
        // No refresh: the list still shows all three until the user refreshes.
        QVERIFY(!listedAfter(QStringLiteral("DELE")));
        QCOMPARE(rowNames(), listed);

        // A refresh by hand drops alpha.txt, which shows that the list above was simply the one
        // from before the delete.
        RemoteRefresh(m_window->remotePane());
        QCOMPARE(rowNames(), QStringList({"beta-refused.txt", "gamma.txt"}));
    }

    void deleteSendsTheListedName_data()
    {
        // rawName is the name in the server's bytes, shownName the text the list displays. The row
        // is selected by the text, but the command must carry the bytes.
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("rawName");
        QTest::addColumn<QString>("shownName");
        QTest::addRow("top folder") << QByteArray("/") << QByteArray("plain.txt") << "plain.txt";
        // The two spaces in a row must survive both reading the listing and sending the command;
        // folding them into one would name another file.
        QTest::addRow("spaces, top folder")
            << QByteArray("/") << QByteArray("two  spaces here.txt") << "two  spaces here.txt";
        QTest::addRow("spaces, sub-folder") << QByteArray("/my docs/") << QByteArray("a b.txt") << "a b.txt";
        // The quotes go into the quoted log line without escaping, and the percent sign must not
        // be taken for a placeholder.
        QTest::addRow("quotes and percent")
            << QByteArray("/") << QByteArray("say \"hi\" 100%.txt") << "say \"hi\" 100%.txt";
        QTest::addRow("UTF-8 name") << QByteArray("/") << QByteArray("\xc4\x8ditanka.txt")
                                    << QString::fromUtf8("\xc4\x8ditanka.txt");
        // The byte e9 followed by a dot is not valid UTF-8, so the name is shown as Latin-1.
        // Encoding the shown text as UTF-8 would send c3 a9 instead of e9, and that file does not
        // exist on the server.
        QTest::addRow("Latin-1 name, not UTF-8")
            << QByteArray("/") << QByteArray("caf\xe9.txt") << QString::fromLatin1("caf\xe9.txt");
    }

    void deleteSendsTheListedName()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, rawName);
        QFETCH(QString, shownName);
        QVERIFY(makeFile(folder + rawName));
        // A second file that is not selected shows that only the selected row is deleted, and
        // leaves one row to find after the refresh.
        QVERIFY(makeFile(folder + "keep.txt"));
        connectToServer();
        openFolder(folder);
        selectFiles({shownName});

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(m_window->remotePane());

        verifyOneMessage(
            QStringLiteral("Are you sure to delete all of these files?"), PromptIcon::Question, PromptButtons::YesNo);
        // The very bytes the server listed, after the folder path, with no quoting.
        QCOMPARE(rawSent("DELE"), QList<QByteArray>{"DELE " + folder + rawName});
        const QStringList log = messages();
        // The closing refresh adds its own lines to the log, so there must be more than the three
        // that are compared below.
        QVERIFY2(log.size() > 3, qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(log.mid(0, 3),
                 QStringList(
                     {QStringLiteral(" > Sending request."),
                      QStringLiteral(" > Deleting: \"") + QString::fromUtf8(folder) + shownName + QStringLiteral("\""),
                      QStringLiteral(" > OK")}));
        QVERIFY(!exists(disk(folder + rawName)));
        // The closing refresh lists the same folder again.
        QVERIFY(listedAfter(QStringLiteral("DELE")));
        // The refresh stays in the folder of the deleted file, also when that is not the top one.
        QCOMPARE(session().strRemotePath, folder);
        QCOMPARE(rowNames(), QStringList{QStringLiteral("keep.txt")});
    }

    // The current item decides whether the question is asked, the selection decides what is
    // deleted. With a current item and no selection the user is asked, no DELE is sent, and the
    // refresh still runs.
    void deleteWithNothingSelected()
    {
        QVERIFY(makeFile("/one.txt"));
        QVERIFY(makeFile("/two.txt"));
        connectToServer();
        QTreeView* view = m_window->ListView2();
        // A current item, but the user cleared the selection.
        view->selectionModel()->setCurrentIndex(m_window->remoteFiles()->index(0, 0), QItemSelectionModel::NoUpdate);
        view->clearSelection();
        // Clearing the selection leaves the current item in place; both halves are checked because
        // together they make the case.
        QVERIFY(view->currentIndex().isValid());
        QVERIFY(view->selectionModel()->selection().isEmpty());

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(m_window->remotePane());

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
        QCOMPARE(m_window->remoteFiles()->rowCount(), 2);
    }

    void deleteWithNoCurrentItem_data()
    {
        // There are two ways to have no current item: rows that are selected while none is
        // current, and a list with no rows at all.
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
            view->selectAll();
            // This comes after selectAll and leaves the selection standing, so the rows stay
            // selected and only the current item is missing. A selection alone is not enough to
            // start the delete.
            view->selectionModel()->clearCurrentIndex();
        }
        QVERIFY(!view->currentIndex().isValid());

        beginStep();
        m_prompt->answerMessage();
        RemoteDeleteFiles(m_window->remotePane());
        verifyOneMessage(QStringLiteral("No file is selected to be deleted!!"), PromptIcon::Information);
        // The command ends before its "Sending request." line, and no refresh follows: neither the
        // log nor the server sees anything.
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        if (!emptyFolder)
            QVERIFY(exists(disk("/one.txt")));
    }

    void deleteFollowsTheListOrder_data()
    {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("order");
        QTest::addRow("descending") << 1 << QStringList{"c.txt", "b.txt", "a.txt"};
        QTest::addRow("ascending") << 2 << QStringList{"a.txt", "b.txt", "c.txt"};
    }

    // The rows are selected as b, c, a, which matches neither expected order. Commands sent in the
    // order of selection would therefore fail both data rows.
    void deleteFollowsTheListOrder()
    {
        QFETCH(int, clicks);
        QFETCH(QStringList, order);
        // d.txt is never selected, so it must be the only row left at the end.
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            QVERIFY(makeFile(QByteArray("/") + name));
        connectToServer();
        for (int i = 0; i < clicks; ++i)
            m_window->remoteFiles()->columnClicked(1);
        // Selected in another order than the list shows them.
        selectFiles({"b.txt", "c.txt", "a.txt"});

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(m_window->remotePane());
        QStringList expected;
        for (const QString& name : order)
            expected << QStringLiteral("DELE /") + name;
        QCOMPARE(sent({QStringLiteral("DELE")}), expected);
        QCOMPARE(rowNames(), QStringList{QStringLiteral("d.txt")});
    }

    void deleteInALongList()
    {
        // More rows than a 16-bit counter reaches; the selected ones lie beyond it.
        QVERIFY(makeFile("/f32767.txt"));
        QVERIFY(makeFile("/f39999.txt"));
        // This file is not among the rows put into the list below. It can appear only when the
        // closing refresh reads the folder again.
        QVERIFY(makeFile("/stays.txt"));
        connectToServer();
        std::vector<FileRow> rows;
        // The 40000 rows exist only in the list's model; the server's folder holds just the three
        // files made above. Two of the rows match real files, so their DELE commands can succeed.
        for (int i = 0; i < 40000; ++i) {
            FileRow row;
            // Both forms of the name are filled in: the raw bytes for the command, the text for
            // display and for selecting the row.
            row.rawName = QByteArray("f") + QByteArray::number(i) + ".txt";
            row.name = QString::fromLatin1(row.rawName);
            rows.push_back(row);
        }
        m_window->remoteFiles()->setRows(std::move(rows));
        selectFiles({"f32767.txt", "f39999.txt"});

        beginStep();
        m_prompt->answerMessage(PromptAnswer::Yes);
        RemoteDeleteFiles(m_window->remotePane());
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
        // The made-up rows are gone, replaced by what the server really holds.
        QCOMPARE(rowNames(), QStringList{QStringLiteral("stays.txt")});
    }

    void deleteKeyInTheFileList_data()
    {
        // Key and modifiers travel as plain int and are cast back to their Qt types at the call.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("runs");
        QTest::addRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << false << true;
        // Modifiers make no difference: the rows with Shift, Ctrl+Alt or the keypad flag run the
        // command just as the bare key does.
        QTest::addRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << false << true;
        QTest::addRow("Ctrl+Alt+Delete") << int(Qt::Key_Delete) << int(Qt::ControlModifier | Qt::AltModifier) << false
                                         << true;
        QTest::addRow("keypad Delete") << int(Qt::Key_Delete) << int(Qt::KeypadModifier) << false << true;
        // A key held down produces releases marked as auto-repeat. They must not run the command,
        // or holding Delete would ask the question over and over.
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
            // For the other keys and the repeating one nothing may happen at all: no question, no
            // request, and the file stays.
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
        // The press is sent straight to the list with no release after it. The checks at the end
        // of the test cover this step as well as the editor's.
        QApplication::sendEvent(m_window->ListView2(), &press);
        // A Delete released in an editor open in the list (a name being renamed) is the editor's.
        m_window->activateWindow();
        // Keyboard focus is given only inside an active window; without this wait the focus check
        // below could fail.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // (A plain focusable widget stands for the editor: it leaves key releases to its parents.)
        auto* editor = new QWidget(m_window->ListView2()->viewport());
        editor->setFocusPolicy(Qt::StrongFocus);
        editor->show();
        editor->setFocus();
        QCOMPARE(QApplication::focusWidget(), editor);
        // The counter watches the list for key releases. Without it the test would also pass if
        // the release had never got as far as the list.
        KeyReleaseCounter reached;
        m_window->ListView2()->installEventFilter(&reached);
        QTest::keyClick(editor, Qt::Key_Delete);
        // The filter is in place only around the one key click, so the count covers nothing else.
        m_window->ListView2()->removeEventFilter(&reached);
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
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // The step begins before the rename starts, so the check for no requests covers the rename
        // too.
        beginStep();
        RemoteRenameStart(m_window->remotePane());
        // Starting the rename moves the focus to the editor it opens. The checks that follow make
        // sure it is a widget inside the list and not the list itself.
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor != nullptr);
        QVERIFY(editor != m_window->ListView2());
        QVERIFY(m_window->ListView2()->isAncestorOf(editor));
        // Delete edits the name; the edit is then given up with Escape.
        QTest::keyClick(editor, Qt::Key_Home);
        // Home has put the cursor in front of the "o", so Delete has a character to remove inside
        // the editor.
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(exists(disk("/one.txt")));
        // The row still reads "one.txt", so the edit cut short by Escape left no trace in the
        // list.
        QCOMPARE(rowNames(), QStringList{QStringLiteral("one.txt")});
    }

    // After No the command leaves no log line and sends no request, not even the refresh that
    // follows a Yes with nothing selected.
    void deleteAnsweredNo()
    {
        QVERIFY(makeFile("/one.txt"));
        connectToServer();
        selectFiles({"one.txt"});
        beginStep();
        m_prompt->answerMessage(PromptAnswer::No);
        RemoteDeleteFiles(m_window->remotePane());
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY(LogLines().isEmpty());
        QVERIFY2(requests().isEmpty(), qPrintable(requests().join(QLatin1Char('\n'))));
        QVERIFY(exists(disk("/one.txt")));
        QCOMPARE(rowNames(), QStringList{QStringLiteral("one.txt")});
    }
};

// The macro supplies a main that creates the application object the widgets need. The moc output
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestRemoteDelete)
#include "test_remotedelete.moc"
