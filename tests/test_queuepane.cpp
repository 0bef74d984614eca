// The queue pane in the main window, offscreen: hidden at first and shown by the first entry,
// View > Queue and its key, the rows and their states, the tabs, the entry actions by menu and
// key, the queue's buttons, what the accessibility layer reads, and the pane's place in the
// window's state.

#include "queue/queuepane.h"
#include "queue/queuewindow.h"
#include "queue/transferqueue.h"
#include "shell/frmmain.h"
#include "shell/windowlayout.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <QTreeView>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// The server part of the entries this file adds. No test here connects to it: entries are added
// under this value, and nextEntries is asked with the same one.
const QueueServer kServer{QString(), QStringLiteral("ftp"), QStringLiteral("127.0.0.1"), 2121, QStringLiteral("demo")};

// Builds a queue item by value. The paths keep the same shape for an upload: only the direction
// differs, so source and target are not swapped. The target is a full path, though the pane's
// target column is expected to show only its folder, "/home/u/in/".
TransferItem item(const char* name, std::int64_t size, TransferDirection direction = TransferDirection::Download)
{
    TransferItem i;
    i.direction = direction;
    i.source = QByteArray("/pub/") + name;
    i.target = QByteArray("/home/u/in/") + name;
    i.size = size;
    return i;
}

} // namespace

// Each test gets its own window from init, usually loads it with fill, and then works the pane
// through keys, clicks or actions. Results are read from the queue by entry id or from the view's
// model by row, so a test must keep track of which id sits in which row once entries move. Nothing
// is transferred: states are set through the queue's mark calls. The plain private methods are
// helpers, as Qt Test runs only the private slots.
class TestQueuePane : public QObject
{
    Q_OBJECT

private:
    // openMainWindow fills this pointer and m_prompt, and closeMainWindow takes both back. One
    // test does so halfway through, which makes every widget pointer fetched before that stale.
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompt> m_prompt;

    // Goes through m_window on each call, so it finds the pane of the current window even after a
    // test has reopened it.
    QueuePane& pane() const
    {
        return *m_window->queuePane();
    }
    TransferQueue& queue() const
    {
        return m_window->transferQueue();
    }
    // Finds the menu item by its object name, not by its text, so the text can be checked
    // separately.
    QAction* viewItem() const
    {
        return m_window->menuBar()->findChild<QAction*>(QLatin1String(kQueueMenuItem));
    }
    // Five entries: 1 moving at 42 %, 2 queued, 3 failed, 4 done, 5 an upload queued.
    void fill()
    {
        // A new queue numbers its entries from 1 in the order they are added, so these four get 1
        // to 4 and the upload gets 5. The mark calls take these ids, not rows; until something
        // moves, the row is the id less one.
        queue().add({item("big.iso", 1000), item("b", 20), item("c", 30), item("d", 40)}, kServer);
        queue().add(item("e", 50, TransferDirection::Upload), kServer);
        queue().markMoving(1);
        // 420 of the 1000 bytes of big.iso give the 42 %, and the rate of 2048 bytes per second is
        // shown as "2. kb/sec".
        queue().markProgress(1, 420, 2048);
        queue().markFailed(3, QStringLiteral("550 Permission denied"));
        queue().markDone(4);
    }
    QTreeView* focusedView()
    {
        // The window has to be active for its child to become the application's focus widget,
        // which the key tests compare against and the shortcuts depend on.
        m_window->activateWindow();
        pane().view()->setFocus();
        return pane().view();
    }
    // The row counts in the view's model, so it equals the queue's row only while the All tab is
    // shown. The whole row is made current and selected, replacing any earlier selection.
    void select(int row)
    {
        QTreeView* view = pane().view();
        view->setCurrentIndex(view->model()->index(row, 0));
        view->selectionModel()->select(view->currentIndex(),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString stateOf(std::uint64_t id) const
    {
        // Asks the queue and not the view, so the answer does not depend on the chosen tab. A
        // removed entry has a negative row and reads as "<gone>", which lets tests compare its
        // absence like any other state.
        const int row = queue().rowOf(id);
        return row < 0 ? QStringLiteral("<gone>") : queue().index(row, TransferQueue::StateColumn).data().toString();
    }

private slots:
    void initTestCase()
    {
        // Sends the standard paths to Qt's test locations, so windows opened by the tests leave
        // the user's own settings and data alone. It has to come before init opens the first
        // window.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        // Runs before every test and every data row, which gives each an empty queue with ids
        // starting at 1 again; fill relies on that.
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        closeMainWindow(m_window, m_prompt);
    }

    void hiddenAtFirstShownByTheFirstEntry()
    {
        QVERIFY(pane().isHidden());
        QVERIFY(!viewItem()->isChecked());
        QCOMPARE(viewItem()->text(), QStringLiteral("&Queue"));
        QCOMPARE(viewItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_J));
        queue().add(item("a", 1), kServer);
        QVERIFY(pane().isVisible());
        QVERIFY(viewItem()->isChecked());
        // Below the lists, inside the window.
        const QWidget* lists = windowSplitter(*m_window, kSplitSides);
        // Both points are mapped to window coordinates. The lists' height is the first line below
        // them, so a pane starting exactly there passes.
        QVERIFY(pane().mapTo(m_window.get(), QPoint(0, 0)).y() >=
                lists->mapTo(m_window.get(), QPoint(0, lists->height())).y());
        // The kept choice has three values: none yet, shown and hidden. Being shown by an entry is
        // not a choice of the user, so it stays empty here; only Ctrl+J below turns it into false.
        QCOMPARE(captureWindowState(*m_window).queuePaneShown, std::nullopt);

        // Ctrl+J hides it, and the choice holds: new entries leave it hidden.
        QTest::keyClick(focusedView(), Qt::Key_J, Qt::ControlModifier);
        QVERIFY(pane().isHidden());
        QVERIFY(!viewItem()->isChecked());
        queue().add(item("b", 1), kServer);
        QVERIFY(pane().isHidden());
        QCOMPARE(captureWindowState(*m_window).queuePaneShown, std::optional<bool>(false));
        // Ctrl+J from the lists shows it again, the focus in its list.
        m_window->activateWindow();
        // The focus starts outside the pane, so this shows that the key works across the window
        // and that showing the pane moves the focus into it.
        m_window->ListView1()->setFocus();
        QTest::keyClick(m_window->ListView1(), Qt::Key_J, Qt::ControlModifier);
        QVERIFY(pane().isVisible());
        QCOMPARE(QApplication::focusWidget(), pane().view());
    }

    void rowsStatesAndTabs_data()
    {
        // The filter's enum value doubles as the tab's index: the test passes the number to
        // setCurrentIndex and expects filter() to return the same value.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("states");
        QTest::addRow("all") << int(QueuePane::Filter::All)
                             << QStringList{"Moving", "Queued", "Failed: 550 Permission denied", "Done", "Queued"};
        // The Queued tab also holds the entry that is moving, so entries 1, 2 and 5 appear in it,
        // in queue order.
        QTest::addRow("queued") << int(QueuePane::Filter::Queued) << QStringList{"Moving", "Queued", "Queued"};
        QTest::addRow("failed") << int(QueuePane::Filter::Failed) << QStringList{"Failed: 550 Permission denied"};
        QTest::addRow("done") << int(QueuePane::Filter::Done) << QStringList{"Done"};
    }

    void rowsStatesAndTabs()
    {
        QFETCH(int, tab);
        QFETCH(QStringList, states);
        fill();
        pane().filterTabs()->setCurrentIndex(tab);
        QCOMPARE(pane().filter(), static_cast<QueuePane::Filter>(tab));
        const QAbstractItemModel* model = pane().view()->model();
        QStringList shown;
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->index(row, TransferQueue::StateColumn).data().toString();
        QCOMPARE(shown, states);
        // The tabs count their rows, for the eye and the ear.
        QTRY_VERIFY(pane().filterTabs()->tabText(tab).endsWith(QStringLiteral("(%1)").arg(states.size())));
        QCOMPARE(pane().filterTabs()->tabText(tab), pane().filterTabs()->accessibleTabName(tab));
        // A state change moves a row out of its tab by itself.
        if (tab == int(QueuePane::Filter::Queued)) {
            queue().markDone(2);
            // Entry 2 leaves and entries 1 and 5 remain. The model was fetched before the change,
            // so the filter has to follow the queue without the tab being chosen again.
            QCOMPARE(model->rowCount(), 2);
        }
    }

    void accessibilityReadsEveryCell()
    {
        fill();
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(pane().view());
        QVERIFY(view != nullptr);
        QCOMPARE(view->text(QAccessible::Name), QStringLiteral("Transfer queue"));
        QAccessibleTableInterface* table = view->tableInterface();
        QVERIFY(table != nullptr);
        QTRY_COMPARE(table->rowCount(), 5);
        QCOMPARE(table->columnCount(), int(TransferQueue::ColumnCount));
        // The size is 1000 / 1024 = 0.977, rounded to 0.98. The rate is 2048 / 1024 = 2, and its
        // number pattern keeps the point even without decimals.
        const QStringList first{"Download", "/pub/big.iso", "/home/u/in/", "0.98Kb", "42 %", "2. kb/sec", "Moving"};
        for (int column = 0; column < table->columnCount(); ++column) {
            QAccessibleInterface* cell = table->cellAt(0, column);
            QVERIFY(cell != nullptr);
            QCOMPARE(cell->text(QAccessible::Name), queue().index(0, column).data().toString());
            // A column may be named by the accessibility layer or by the model's header; one of
            // them is enough. The column number is printed on failure.
            QVERIFY2(!table->columnDescription(column).isEmpty() ||
                         !queue().headerData(column, Qt::Horizontal).toString().isEmpty(),
                     qPrintable(QString::number(column)));
        }
        QCOMPARE(table->cellAt(0, TransferQueue::ProgressColumn)->text(QAccessible::Name), QStringLiteral("42 %"));
        // Row 4 is entry 5, the only upload. The loop above covers row 0 alone, so this checks
        // that the cells follow their row.
        QCOMPARE(table->cellAt(4, TransferQueue::DirectionColumn)->text(QAccessible::Name), QStringLiteral("Upload"));
        // Every control of the pane has a name to be read by.
        for (QWidget* control : std::initializer_list<QWidget*>{pane().filterTabs(),
                                                                pane().pauseButton(),
                                                                pane().resumeButton(),
                                                                pane().clearDoneButton(),
                                                                pane().transferWindowButton()}) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(a != nullptr && !a->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
        }
        QCOMPARE(pane().transferWindowButton()->accessibleName(), QStringLiteral("Transfer window"));
    }

    void entryActionsByKey()
    {
        fill();
        QTreeView* view = focusedView();
        QSignalSpy retried(&pane(), &QueuePane::retryRequested);
        // Ctrl+R on the failed row puts it back in line.
        select(2);
        QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(stateOf(3), QStringLiteral("Queued"));
        QCOMPARE(retried.count(), 1);
        // The signal carries entry ids, so the failed entry in row 2 arrives as 3.
        QCOMPARE(retried.at(0).at(0).value<QList<qulonglong>>(), QList<qulonglong>{3});
        // Ctrl+T moves the upload to the top.
        select(4);
        QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(queue().rowOf(5), 0);
        // The top row is also the first in line for its server, so the move changes what goes next
        // and not just the display.
        QCOMPARE(queue().nextEntries(kServer, 1), std::vector<std::uint64_t>{5});
        // Delete removes the selected row; the focus stays in the list, on the row after it.
        select(1);
        // With the upload on top the order is 5, 1, 2, 3, 4, so row 1 now holds the moving entry.
        QCOMPARE(queue().entries()[1].id, 1u);
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(stateOf(1), QStringLiteral("<gone>"));
        QCOMPARE(queue().count(), 4);
        QCOMPARE(QApplication::focusWidget(), view);
        // The order is now 5, 2, 3, 4: entry 2 has moved up into row 1 and is current, so pressing
        // Delete again would act on it.
        QCOMPARE(view->currentIndex().row(), 1);
    }

    void entryMenu()
    {
        fill();
        QMenu* menu = pane().entryMenu();
        QStringList texts;
        // The shortcut's default text form is the portable one, so "Del" and "Ctrl+R" do not vary
        // with the platform or language.
        for (const QAction* action : menu->actions())
            texts << action->text() + u'\t' + action->shortcut().toString();
        QCOMPARE(texts, QStringList({"&Remove\tDel", "Re&try\tCtrl+R", "Move to &top\tCtrl+T"}));
        // Retry only where something failed; Remove and Move to top where a row is chosen.
        select(0);
        // Stands in for a right click. The handler must return with the menu still open, or the
        // checks after it would not be reached while it shows.
        emit pane().view()->customContextMenuRequested(QPoint(4, 4));
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(pane().removeAction()->isEnabled());
        QVERIFY(!pane().retryAction()->isEnabled());
        menu->close();
        select(2);
        // Triggering a disabled action does nothing, so the test waits for the new selection to
        // enable Retry first.
        QTRY_VERIFY(pane().retryAction()->isEnabled());
        pane().retryAction()->trigger();
        QCOMPARE(stateOf(3), QStringLiteral("Queued"));
        // Shift+F10 opens it from the keyboard.
        QTest::keyClick(focusedView(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }

    void queueButtons()
    {
        fill();
        QSignalSpy paused(&pane(), &QueuePane::pauseRequested);
        QSignalSpy resumed(&pane(), &QueuePane::resumeRequested);
        QSignalSpy shown(&pane(), &QueuePane::showTransferWindowRequested);
        QVERIFY(!pane().resumeButton()->isEnabled());
        QTest::mouseClick(pane().pauseButton(), Qt::LeftButton);
        QVERIFY(queue().isPaused());
        QCOMPARE(paused.count(), 1);
        QCOMPARE(stateOf(2), QStringLiteral("Paused"));
        QCOMPARE(stateOf(1), QStringLiteral("Moving")); // the run stops it at a block boundary
        // The buttons may be updated from the event loop, hence the wait. Resume must be enabled
        // before the key press below, since a disabled button ignores it.
        QTRY_VERIFY(pane().resumeButton()->isEnabled() && !pane().pauseButton()->isEnabled());
        // Space on the focused button, as a keyboard user presses it.
        pane().resumeButton()->setFocus();
        QTest::keyClick(pane().resumeButton(), Qt::Key_Space);
        QVERIFY(!queue().isPaused());
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(stateOf(2), QStringLiteral("Queued"));
        QTRY_VERIFY(pane().clearDoneButton()->isEnabled());
        QTest::mouseClick(pane().clearDoneButton(), Qt::LeftButton);
        QCOMPARE(stateOf(4), QStringLiteral("<gone>"));
        // Only entry 4 was done, so four of the five remain and there is nothing left to clear.
        QCOMPARE(queue().count(), 4);
        QTRY_VERIFY(!pane().clearDoneButton()->isEnabled());
        QTest::mouseClick(pane().transferWindowButton(), Qt::LeftButton);
        QCOMPARE(shown.count(), 1);
    }

    void heightAndChoiceKeptWithTheWindowState()
    {
        fill();
        resizeClientForQueue();
        QSplitter* split = windowSplitter(*m_window, kSplitQueue);
        QCOMPARE(split->count(), 2);
        split->setSizes({300, 150});
        // QSplitter fits the requested sizes to its real height, so the values it settled on are
        // the reference, not 300 and 150.
        const QList<int> sizes = split->sizes();
        // Hidden, the pane keeps the height it had.
        setQueuePaneShown(*m_window, false);
        const WindowState state = captureWindowState(*m_window);
        QCOMPARE(state.queuePaneShown, std::optional<bool>(false));
        // QSplitter reports 0 for a hidden widget, so the saved sizes cannot simply be its current
        // ones; they have to be those from before the pane was hidden.
        QCOMPARE(state.splitters.at(QStringLiteral("splitQueue")), sizes);
        // The state must survive being written out and read back. Text that fails to parse gives
        // an empty optional, which would not compare equal.
        QCOMPARE(parseWindowState(serializeWindowState(state)), std::optional<WindowState>(state));
        setQueuePaneShown(*m_window, true);
        QCOMPARE(split->sizes(), sizes);

        // A new window takes both: shown, as high as it was.
        WindowState shownState = captureWindowState(*m_window);
        closeMainWindow(m_window, m_prompt);
        QVERIFY(openMainWindow(m_window, m_prompt));
        applyWindowState(*m_window, shownState);
        QVERIFY(pane().isVisible());
        // The splitter is looked up again because the earlier pointer belonged to the closed
        // window.
        QCOMPARE(windowSplitter(*m_window, kSplitQueue)->sizes(), sizes);
        // And one that was hidden stays hidden when entries come.
        shownState.queuePaneShown = false;
        applyWindowState(*m_window, shownState);
        queue().add(item("x", 1), kServer);
        QVERIFY(pane().isHidden());
    }

    void tabOrderFollowsThePlace()
    {
        fill();
        // From the server's list the Tab key goes through the pane, then on to the status box.
        QList<QWidget*> chain;
        QWidget* widget = m_window->ListView2();
        // Six stops inside the pane and one more to see where the chain leaves it.
        for (int i = 0; i < 7; ++i) {
            widget = widget->nextInFocusChain();
            // The chain also links widgets that take no focus or are hidden, so these are passed
            // over. Disabled ones are kept: Resume is disabled here and still has its place, so
            // the test is about order.
            while (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(m_window.get()))
                widget = widget->nextInFocusChain();
            chain << widget;
        }
        const QList<QWidget*> expected{pane().filterTabs(),
                                       pane().pauseButton(),
                                       pane().resumeButton(),
                                       pane().clearDoneButton(),
                                       pane().transferWindowButton(),
                                       pane().view()};
        QCOMPARE(chain.mid(0, 6), expected);
        QVERIFY(!pane().isAncestorOf(chain.at(6)));
    }

    void unreadableQueueIsTold()
    {
        // The window is up: the message comes from the event loop, over the window, once.
        m_prompt->answerMessage();
        tellWhenShown(*m_window, QStringLiteral("The transfer queue could not be read; ..."));
        // The call returns before anything is shown; the message appears only once the waiting
        // check below lets the event loop run.
        QCOMPARE(m_prompt->messages().size(), 0);
        QTRY_COMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("The transfer queue could not be read; ..."), PromptIcon::Warning);
        // Gives a second message time to turn up before the count is checked again.
        QTest::qWait(20);
        QCOMPARE(m_prompt->messages().size(), 1);
    }

private:
    void resizeClientForQueue()
    {
        m_window->resize(900, 700);
        // The splitter gets its new height through the layout, so the test waits until there is
        // room to share out between lists and pane.
        QTRY_VERIFY(windowSplitter(*m_window, kSplitQueue)->height() > 400);
    }
};

// The pane and window are widgets, so this needs the main function that creates a QApplication.
QTEST_MAIN(TestQueuePane)
#include "test_queuepane.moc"
