// The program's frame on real windows: the main window's controls, menus, toolbar dispatch,
// Enter, the About box, the splash and the exit sequence.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/form1.h"
#include "shell/frmmain.h"
#include "shell/frmsplash.h"
#include "shell/productpanel.h"
#include "support/localpanetools.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

// QSignalSpy keeps signal arguments as QVariant, and an Operation can be stored in one and read
// back with value<Operation>() after this declaration. The macro specialises a Qt template, so it
// has to stand at global scope with the type's full name, not inside the unnamed namespace below.
Q_DECLARE_METATYPE(larkspan::Operation)

namespace
{

// Turns the recorded emissions into a plain list, in the order they were sent, by taking the first
// argument of each. No emission gives an empty list, which is how the tests state "nothing was
// started". The spy must watch a signal whose first argument is an Operation, or at(0) has nothing
// fitting to read.
QList<Operation> startedOperations(const QSignalSpy& spy)
{
    QList<Operation> operations;
    for (const QList<QVariant>& arguments : spy)
        operations.append(arguments.at(0).value<Operation>());
    return operations;
}

// Place of a control in the window's client area (below the menu bar), as the layout gives it.
QRect clientRect(const MainWindow& window, const QWidget* control)
{
    // mapTo needs the window to be an ancestor of the control. Its result counts from the window's
    // top edge, menu bar included, so the bar's height is taken off: with a bar of height h, a box
    // at (40, 48 + h) comes out as (40, 48). The tables can therefore hold numbers that do not
    // depend on the menu font.
    const QPoint topLeft = control->mapTo(&window, QPoint(0, 0)) - QPoint(0, window.menuBar()->height());
    return {topLeft, control->size()};
}

} // namespace

// Qt Test finds the tests through the private slots. A slot named like a test plus "_data" fills
// the table for that test, which then runs once per row. init and cleanup surround every single
// row, so a row cannot rely on what an earlier one left in the window.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Both pointers are filled by openMainWindow and passed back to closeMainWindow. The tests
    // dereference them unchecked, which holds because Qt Test skips a test function when the
    // QVERIFY in init has failed.
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompt> m_prompt;

private slots:
    void initTestCase()
    {
        // Has to come before the first window is opened: from here on QStandardPaths answers with
        // test locations, so settings looked up through it are not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        // Gives the type an id at run time under its full name. QSignalSpy looks up the types of a
        // signal's parameters when it is constructed, so this runs once before any spy exists.
        qRegisterMetaType<larkspan::Operation>();
    }

    void init()
    {
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        closeMainWindow(m_window, m_prompt);
    }

    // Other tests build on this state. A log that starts empty lets them read "still empty" as
    // "nothing was logged", a passive mode that starts unmarked makes the first trigger set the
    // mark, and a null About box makes its later presence proof that it was asked for.
    void startUpState()
    {
        MainWindow& w = *m_window;
        QCOMPARE(w.objectName(), QStringLiteral("frmmain"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Larkspan"));
        QCOMPARE(w.strFilter(), QStringLiteral("*.*"));
        QCOMPARE(w.txtInfo()->toPlainText(), QString());
        // Compares pointers, not texts: the free function must hand back this window's own log
        // box, otherwise lines logged through it would land somewhere else.
        QCOMPARE(activityLog(), w.txtInfo());
        QCOMPARE(w.lblAddress()->text(), QString());
        QCOMPARE(w.lblPort()->text(), QString());
        QCOMPARE(w.lblLogin()->text(), QString());
        QCOMPARE(w.TView1()->nodeCount(), 0);
        QCOMPARE(w.remoteFiles()->rowCount(), 0);
        QCOMPARE(w.txtserver()->text(), QString());
        QCOMPARE(w.txtuser()->text(), QString());
        QCOMPARE(w.txtpass()->text(), QString());
        QCOMPARE(w.txtport()->text(), QStringLiteral("21"));
        QVERIFY(!session().connected());
        QVERIFY(session().hOpen() == nullptr);
        QVERIFY(w.zPassive()->isCheckable());
        QVERIFY(!w.zPassive()->isChecked());
        QVERIFY(w.aboutBox() == nullptr);
    }

    // Places count from below the menu bar, and the toolbar at (0, 0) belongs to that area. The
    // rows fit together: the folder list ends at 96 + 102 = 198, two pixels above the local list
    // at 200, and the right-hand column ends at 216 + 417 = 633, like the Connect button at 552 +
    // 81. Changing one row usually means changing its neighbours.
    void controlsArePlacedAsLaidOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addRow("Toolbar1") << "Toolbar1" << QRect(0, 0, 640, 42);
        QTest::addRow("txtserver") << "txtserver" << QRect(40, 48, 169, 19);
        QTest::addRow("txtuser") << "txtuser" << QRect(272, 48, 73, 19);
        QTest::addRow("txtpass") << "txtpass" << QRect(408, 48, 65, 19);
        QTest::addRow("txtport") << "txtport" << QRect(512, 48, 25, 19);
        QTest::addRow("Connect") << "cmdConnect" << QRect(552, 48, 81, 20);
        QTest::addRow("Drive1") << "Drive1" << QRect(0, 72, 209, 21);
        QTest::addRow("Dir1") << "Dir1" << QRect(0, 96, 209, 102);
        QTest::addRow("ListView1") << "ListView1" << QRect(0, 200, 209, 152);
        QTest::addRow("status box") << "StatusBox" << QRect(0, 360, 209, 89);
        QTest::addRow("TView1") << "TView1" << QRect(216, 72, 417, 105);
        QTest::addRow("ListView2") << "ListView2" << QRect(216, 184, 417, 168);
        QTest::addRow("txtInfo") << "txtInfo" << QRect(216, 360, 417, 89);
    }

    void controlsArePlacedAsLaidOut()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        // Searches the whole widget tree by object name, so these names are part of what the tests
        // depend on. Renaming a control gives null here and the row fails with the name it looked
        // for.
        const auto* control = m_window->findChild<QWidget*>(name);
        QVERIFY2(control != nullptr, qPrintable(name));
        // True only if the control and all its parents are shown, so this relies on the window
        // already being open on screen after init.
        QVERIFY(control->isVisible());
        if (name == QLatin1String("txtport")) {
            // The port box widens into the room before Connect so that a four-digit port shows
            // whole (its width is checked in test_windowlayout).
            const QRect port = clientRect(*m_window, control);
            QCOMPARE(port.topLeft(), place.topLeft());
            QCOMPARE(port.height(), place.height());
            // Just a lower bound is held here. The tabled box ends at 512 + 25 = 537 and Connect
            // starts at 552, which leaves 15 pixels to grow into; the corner and the height must
            // still match exactly.
            QVERIFY(port.width() >= place.width());
            return;
        }
        QCOMPARE(clientRect(*m_window, control), place);
    }

    // Only the top left corner is tabled, so a label's width may follow its font without breaking
    // a row. The last column is the object name of the box the label belongs to.
    void labelsArePlacedAsLaidOut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<QString>("buddy");
        QTest::addRow("FTP://") << "FTP://" << QPoint(5, 51) << "txtserver";
        QTest::addRow("Username :") << "Username :" << QPoint(216, 50) << "txtuser";
        QTest::addRow("Password :") << "Password :" << QPoint(352, 50) << "txtpass";
        QTest::addRow("Port :") << "Port :" << QPoint(480, 50) << "txtport";
    }

    void labelsArePlacedAsLaidOut()
    {
        QFETCH(QString, text);
        QFETCH(QPoint, place);
        QFETCH(QString, buddy);
        QLabel* found = nullptr;
        // Labels are looked up by their text, which must match to the last blank. The connection
        // panel's caption for the port reads "Port : " with a blank at the end, so it is not taken
        // for the strip's "Port :". If two labels had the same text, the later one would win.
        for (QLabel* label : m_window->findChildren<QLabel*>()) {
            if (label->text() == text)
                found = label;
        }
        QVERIFY2(found != nullptr, qPrintable(text));
        QCOMPARE(clientRect(*m_window, found).topLeft(), place);
        // The label names its box for assistive technology.
        QVERIFY(found->buddy() != nullptr);
        QCOMPARE(found->buddy()->objectName(), buddy);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(found->buddy());
        QVERIFY(accessible != nullptr);
        // The box must be announced with the very words seen beside it, colon included, so
        // changing a label's text changes the accessible name that is expected too.
        QCOMPARE(accessible->text(QAccessible::Name), text);
    }

    void windowOpensAtItsFirstSizeAndIsColoured()
    {
        MainWindow& w = *m_window;
        const int menuHeight = w.menuBar()->height();
        // The first size is also the smallest; the window can be resized and maximised.
        QCOMPARE(w.size(), QSize(640, menuHeight + 456));
        QCOMPARE(w.minimumSize(), w.size());
        QVERIFY(w.windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        // Each colour is read from the palette role that its kind of widget paints with: Window
        // for plain surfaces, Button for the push button, Base for lists and text boxes. A colour
        // set on another role would not show on screen, and would fail here.
        QCOMPARE(w.palette().color(QPalette::Window), QColor(192, 192, 192));
        QCOMPARE(w.cmdConnect()->palette().color(QPalette::Button), QColor(192, 192, 255));
        QCOMPARE(w.Drive1()->palette().color(QPalette::Base), QColor(192, 192, 255));
        QCOMPARE(w.Dir1()->palette().color(QPalette::Base), QColor(192, 192, 255));
        const auto* status = w.findChild<QWidget*>(QStringLiteral("StatusBox"));
        QCOMPARE(status->palette().color(QPalette::Window), QColor(224, 224, 224));
        QCOMPARE(w.txtInfo()->palette().color(QPalette::Base), QColor(224, 224, 224));
        QCOMPARE(w.ListView1()->toolTip(), QStringLiteral("Files"));
        QCOMPARE(w.TView1()->toolTip(), QStringLiteral("Server"));
    }

    void controlsBehaveAsDescribed()
    {
        MainWindow& w = *m_window;
        QCOMPARE(w.txtpass()->echoMode(), QLineEdit::Password);
        // The hint yields the masking character as a number, hence the cast. The box is passed
        // along and its own style is asked, so that a style set for this one box is what answers,
        // not the application's general one.
        QCOMPARE(w.txtpass()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w.txtpass()),
                 int(u'*'));
        QVERIFY(w.cmdConnect()->isDefault());
        QCOMPARE(w.cmdConnect()->text(), QStringLiteral("Connect"));
        QVERIFY(w.txtInfo()->isReadOnly());
        QCOMPARE(w.txtInfo()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(w.txtInfo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(w.txtInfo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Read with pointSizeF because pointSize gives whole points and would lose the fraction.
        // At 96 dots per inch 9.75 points are 9.75 * 96 / 72 = 13 pixels.
        QCOMPARE(w.txtInfo()->font().pointSizeF(), 9.75);
        // The remote list shows Name, Size and Date; the fourth column is hidden.
        QCOMPARE(w.ListView2()->model(), w.remoteFiles());
        QCOMPARE(w.remoteFiles()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(w.remoteFiles()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(w.remoteFiles()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Date"));
        QVERIFY(w.ListView2()->isColumnHidden(3));
        QCOMPARE(w.ListView1()->model(), w.localFiles());
    }

    void viewsHaveAccessibleNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessibleName");
        QTest::addRow("Drive1") << "Drive1"
                                << "Drive";
        QTest::addRow("Dir1") << "Dir1"
                              << "Local folders";
        QTest::addRow("ListView1") << "ListView1"
                                   << "Local files";
        QTest::addRow("TView1") << "TView1"
                                << "Server folders";
        QTest::addRow("ListView2") << "ListView2"
                                   << "Server files";
        QTest::addRow("txtInfo") << "txtInfo"
                                 << "Activity log";
        QTest::addRow("Connect") << "cmdConnect"
                                 << "Connect";
    }

    void viewsHaveAccessibleNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, accessibleName);
        auto* control = m_window->findChild<QWidget*>(name);
        QVERIFY2(control != nullptr, qPrintable(name));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible != nullptr);
        if (qobject_cast<QComboBox*>(control) != nullptr) {
            // A drop-down list is named by its current entry; what it is comes from its label.
            const auto labels = accessible->relations(QAccessible::Label);
            QVERIFY(!labels.isEmpty());
            QCOMPARE(labels.first().first->text(QAccessible::Name), accessibleName);
            return;
        }
        QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
    }

    // The connection panel's values are read out: the value as the name, the caption as the
    // description and as the label that names it.
    void connectionValuesAreReadable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("value");
        QTest::addRow("address") << "lblAddress"
                                 << "Address"
                                 << "ftp.example.org";
        QTest::addRow("port") << "lblPort"
                              << "Port"
                              << "2121";
        QTest::addRow("login") << "lblLogin"
                               << "Login"
                               << "anonymous";
    }

    void connectionValuesAreReadable()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, value);
        auto* label = m_window->findChild<QLabel*>(name);
        QVERIFY2(label != nullptr, qPrintable(name));
        // The text is put straight into the label because there is no session to supply it; at
        // start-up the label is empty and would have no value to read out.
        label->setText(value);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), value);
        QCOMPARE(accessible->text(QAccessible::Description), caption);
        const auto labels = accessible->relations(QAccessible::Label);
        QVERIFY(!labels.isEmpty());
        // The expected name is the caption plus blank, colon, blank: "Port" becomes "Port : ". The
        // description checked above is the bare caption, so the two must not be set from the same
        // string.
        QCOMPARE(labels.first().first->text(QAccessible::Name), caption + QStringLiteral(" : "));
    }

    void menuItems_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("operation"); // -1: none
        // The item's object name doubles as the row's tag. It goes through "%s" because addRow
        // treats its first argument as a format string. Operations travel as int, the form in
        // which the menu items carry them, and -1 works as "none" as long as no Operation has a
        // negative value.
        const auto row = [](const char* menu, const char* name, const char* caption, int operation) {
            QTest::addRow("%s", name) << menu << name << caption << operation;
        };
        row("zSoubor", "zConnect", "&Connect", int(Operation::OpenSiteManager));
        row("zSoubor", "zDisconnect", "&Disconnect", int(Operation::Disconnect));
        row("zSoubor", "zImport", "&Import sites…", int(Operation::ImportSites));
        row("zSoubor", "zEnd", "E&xit", int(Operation::Exit));
        row("zLocal", "zLokRef", "&Refresh", int(Operation::LocalRefresh));
        row("zLocal", "zLokUp", "&Upload", int(Operation::Upload));
        row("zLocal", "zLokNF", "&New Folder", int(Operation::LocalNewFolder));
        row("zLocal", "zLokDF", "&Remove Folder", int(Operation::LocalRemoveFolder));
        row("zLocal", "zLokDS", "&Delete File", int(Operation::LocalDeleteFiles));
        row("zLocal", "zLokRS", "Rename &File", int(Operation::LocalRename));
        row("zRemote", "zRemRef", "&Refresh", int(Operation::RemoteRefresh));
        row("zRemote", "zRemDown", "&Download", int(Operation::Download));
        row("zRemote", "zRemNF", "&New Folder", int(Operation::RemoteNewFolder));
        row("zRemote", "zRemDF", "Rem&ove Folder", int(Operation::RemoteRemoveFolder));
        row("zRemote", "zRemDS", "&Delete File", int(Operation::RemoteDeleteFiles));
        row("zRemote", "zRemRS", "Ren&ame File", int(Operation::RemoteRename));
        row("zNast", "zPassive", "&Passive mode", -1);
        row("zNast", "chmod", "Properties", int(Operation::Settings));
        row("zHilfe", "zAbout", "&About", int(Operation::About));
    }

    void menuItems()
    {
        QFETCH(QString, menu);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(int, operation);
        QAction* item = m_window->menuItem(name);
        QVERIFY2(item != nullptr, qPrintable(name));
        QCOMPARE(item->text(), caption);
        // The search goes down through nested menus, which the Client and Server menus need
        // because they are not on the bar themselves. The check that follows looks at the menu's
        // direct entries, so an item moved into another submenu fails.
        const auto* parentMenu = m_window->menuBar()->findChild<QMenu*>(menu);
        QVERIFY(parentMenu != nullptr);
        QVERIFY(parentMenu->actions().contains(item));
        if (operation < 0) {
            // Asks for validity, not for a number: toInt() on an empty variant gives 0, which
            // could pass for an operation numbered 0.
            QVERIFY(!item->data().isValid());
        } else {
            QCOMPARE(item->data().toInt(), operation);
        }

        // Choosing the item hands over to its operation, and to nothing else. File "&Connect",
        // "&Import sites…" and Tools "Properties" open modal windows and "E&xit" ends the program: their tests are
        // elsewhere.
        if (name == QLatin1String("zConnect") || name == QLatin1String("zEnd") || name == QLatin1String("chmod") ||
            name == QLatin1String("zImport"))
            return;
        // Set before the trigger because the operation runs inside trigger() and may put up a
        // message there, before control returns to the test.
        m_prompt->setLenient(true);
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        item->trigger();
        const QList<Operation> expected =
            operation < 0 ? QList<Operation>{} : QList<Operation>{static_cast<Operation>(operation)};
        // Comparing the whole list catches an extra operation as well as a missing one. For
        // "zLokUp" it must be exactly one Upload; for "zPassive" it must be empty.
        QCOMPARE(startedOperations(spy), expected);
    }

    void menuBarCaptions()
    {
        QStringList captions;
        for (QAction* action : m_window->menuBar()->actions())
            captions << action->text();
        QCOMPARE(captions, QStringList({"&File", "Option", "&View", "&Tools", "&Help"}));
        // These two titles do not appear among the bar's five captions, so they are checked on the
        // menus themselves.
        QCOMPARE(m_window->zLocal()->title(), QStringLiteral("Client"));
        QCOMPARE(m_window->zRemote()->title(), QStringLiteral("Server"));
        // Order and separators as laid out.
        QCOMPARE(menuTexts(*m_window->zSoubor()), QStringList({"&Connect", "&Disconnect", "&Import sites…", "-", "E&xit"}));
        QCOMPARE(
            menuTexts(*m_window->zLocal()),
            QStringList({"&Refresh", "-", "&Upload", "&New Folder", "&Remove Folder", "&Delete File", "Rename &File"}));
        QCOMPARE(menuTexts(*m_window->zRemote()),
                 QStringList(
                     {"&Refresh", "-", "&Download", "&New Folder", "Rem&ove Folder", "&Delete File", "Ren&ame File"}));
        QCOMPARE(menuTexts(*m_window->zNast()), QStringList({"&Passive mode", "-", "Properties"}));
        QCOMPARE(menuTexts(*m_window->zHilfe()), QStringList({"&About"}));
    }

    // The item is checkable, so each trigger flips its mark: off, on, off. Neither step may start
    // an operation or write to the log, which is why the item carries no operation number in
    // menuItems.
    void passiveModeTogglesOnlyItsMark()
    {
        QAction* passive = m_window->zPassive();
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        passive->trigger();
        QVERIFY(passive->isChecked());
        passive->trigger();
        QVERIFY(!passive->isChecked());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(m_window->txtInfo()->toPlainText(), QString());
    }

    // Dispatch goes by the key, and several keys do not resemble their button: "NewFolder2"
    // downloads and "DelFile2" opens the About box. Making a key match its caption would break the
    // dispatch. Tags count from 1, the index from 0. The toolbar's Connect runs QuickConnect,
    // whereas the File menu's "&Connect" opens the site manager.
    void toolbarButtons_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("operation");
        QTest::addRow("1 Connect") << 0 << "Connect"
                                   << "Connect" << int(Operation::QuickConnect);
        QTest::addRow("2 Disconnect") << 1 << "Disconnect"
                                      << "Disconnect" << int(Operation::Disconnect);
        QTest::addRow("3 Reconnect lists again") << 2 << "Reconnect"
                                                 << "Reload2" << int(Operation::RemoteRefresh);
        QTest::addRow("4 Upload") << 3 << "Upload"
                                  << "Upload" << int(Operation::Upload);
        QTest::addRow("5 Download") << 4 << "Download"
                                    << "NewFolder2" << int(Operation::Download);
        QTest::addRow("6 Add folder") << 5 << "Add folder"
                                      << "DelFolder2" << int(Operation::RemoteNewFolder);
        QTest::addRow("7 Delete file") << 6 << "Delete file"
                                       << "Rename2" << int(Operation::RemoteDeleteFiles);
        QTest::addRow("8 About") << 7 << "About"
                                 << "DelFile2" << int(Operation::About);
    }

    void toolbarButtons()
    {
        QFETCH(int, index);
        QFETCH(QString, caption);
        QFETCH(QString, key);
        QFETCH(int, operation);
        const QList<QAction*> actions = m_window->Toolbar1()->actions();
        // Separators are actions too, so eight means eight buttons with nothing in between. The
        // check also guards at(index), which must stay within the list.
        QCOMPARE(actions.size(), 8);
        QAction* action = actions.at(index);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->data().toString(), key);
        QVERIFY(!action->icon().isNull());
        QCOMPARE(m_window->Toolbar1()->iconSize(), QSize(16, 16));
        // Both sides are optionals, so an unknown key shows up as a failed comparison;
        // dereferencing the result would be undefined in that case.
        QCOMPARE(toolbarOperation(key), std::optional<Operation>(static_cast<Operation>(operation)));

        // A click on the button runs the tabled operation.
        auto* button = qobject_cast<QToolButton*>(m_window->Toolbar1()->widgetForAction(action));
        QVERIFY(button != nullptr);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        m_prompt->setLenient(true);
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(startedOperations(spy), QList<Operation>{static_cast<Operation>(operation)});

        // The key alone dispatches the same way.
        spy.clear();
        m_window->ToolbarButtonClick(key);
        QCOMPARE(startedOperations(spy), QList<Operation>{static_cast<Operation>(operation)});
        // The pointer stays null until the About box has been asked for, so rows that run other
        // operations skip this; the About row would otherwise leave the box on screen.
        if (m_window->aboutBox() != nullptr)
            m_window->aboutBox()->hide();
    }

    // Near misses that must not match: a key is compared with its case and blanks, and there is no
    // falling back to the caption. "Reconnect" is the caption of the button whose key is
    // "Reload2", and "chmod" is the name of a menu item, not a toolbar key.
    void unknownToolbarKeyDoesNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addRow("empty") << "";
        QTest::addRow("other case") << "reload2";
        QTest::addRow("caption, not key") << "Reconnect";
        QTest::addRow("caption About") << "About";
        QTest::addRow("trailing blank") << "Connect ";
        QTest::addRow("unknown") << "chmod";
    }

    void unknownToolbarKeyDoesNothing()
    {
        QFETCH(QString, key);
        // Checks the lookup alone first and then the dispatch, so a failure tells which of the two
        // accepted the key.
        QVERIFY(!toolbarOperation(key).has_value());
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        m_window->ToolbarButtonClick(key);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(m_prompt->messages().size(), 0);
        QCOMPARE(m_window->txtInfo()->toPlainText(), QString());
        QVERIFY(m_window->aboutBox() == nullptr);
    }

    void connectButtonRunsQuickConnect()
    {
        m_window->txtserver()->setText(QStringLiteral("ftp.ab"));
        m_window->txtuser()->setText(QStringLiteral("anna"));
        m_window->txtport()->setText(QStringLiteral("2121"));
        // The answer is lined up before the click because the message appears while the click is
        // still being handled; by the time mouseClick returns it must already have been answered.
        m_prompt->answerMessage();
        QTest::mouseClick(m_window->cmdConnect(), Qt::LeftButton);
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Wrong adress!"));
        // No session: the status box stays empty.
        QCOMPARE(m_window->lblAddress()->text(), QString());
        QCOMPARE(m_window->lblPort()->text(), QString());
        QCOMPARE(m_window->lblLogin()->text(), QString());
    }

    // Enter presses Connect from the strip's boxes and the Connect button only. Elsewhere it is the
    // control's own: the local list opens its current file (none right after a listing), the folder
    // list its highlighted folder (here the one open already), the remote tree its selected folder
    // (none here); the remote list, the log and the drive box do nothing with it.
    void enterRunsConnectOnlyFromTheStrip_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("message");
        const QString wrongAddress = QStringLiteral("Wrong adress!");
        QTest::addRow("server box, Return") << "txtserver" << int(Qt::Key_Return) << true << wrongAddress;
        QTest::addRow("user box") << "txtuser" << int(Qt::Key_Return) << true << wrongAddress;
        QTest::addRow("password box") << "txtpass" << int(Qt::Key_Return) << true << wrongAddress;
        QTest::addRow("port box, keypad Enter") << "txtport" << int(Qt::Key_Enter) << true << wrongAddress;
        QTest::addRow("Connect button") << "cmdConnect" << int(Qt::Key_Return) << true << wrongAddress;
        QTest::addRow("remote tree") << "TView1" << int(Qt::Key_Return) << false << QString();
        QTest::addRow("remote list") << "ListView2" << int(Qt::Key_Return) << false << QString();
        QTest::addRow("log") << "txtInfo" << int(Qt::Key_Return) << false << QString();
        QTest::addRow("log, keypad Enter") << "txtInfo" << int(Qt::Key_Enter) << false << QString();
        QTest::addRow("local list") << "ListView1" << int(Qt::Key_Return) << false << "Nothing to open!";
        QTest::addRow("folder list") << "Dir1" << int(Qt::Key_Return) << false << QString();
        QTest::addRow("drive box") << "Drive1" << int(Qt::Key_Return) << false << QString();
    }

    void enterRunsConnectOnlyFromTheStrip()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, connects);
        QFETCH(QString, message);
        // Has to exist before the key is pressed, so that a program started by Enter would be
        // recorded; the list of launches must still be empty at the end.
        RecordingLauncher launcher;
        // The address that connectButtonRunsQuickConnect sees refused. A Connect set off by Enter
        // therefore ends at the message and no session comes about.
        m_window->txtserver()->setText(QStringLiteral("ftp.ab"));
        auto* control = m_window->findChild<QWidget*>(focus);
        QVERIFY(control != nullptr);
        m_window->activateWindow();
        // Activation is granted by the window system and may arrive later. Until then
        // QApplication::focusWidget() is null, and the focus check below would fail for no fault
        // of the control.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        control->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), control);
        // Taken before the key press and compared at the end. Enter in the folder list opens the
        // highlighted folder, which is the current one, so the path must not change in any row.
        const QByteArray folder = Dir1Path(m_window->localPane());
        QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
        if (!message.isEmpty())
            m_prompt->answerMessage();
        // A real keypad Enter arrives with the keypad modifier, so the simulated one carries it
        // too; a handler that compares modifiers would otherwise see an event no keyboard sends.
        QTest::keyClick(control, static_cast<Qt::Key>(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Asks whether QuickConnect is among the operations rather than comparing the whole list,
        // because Enter in another control may rightly start an operation of that control.
        QCOMPARE(startedOperations(spy).contains(Operation::QuickConnect), connects);
        QCOMPARE(m_prompt->messages().size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(m_prompt->messages().at(0).text, message);
        // No session came of it: the status box stays empty.
        QCOMPARE(m_window->lblAddress()->text(), QString());
        QVERIFY(launcher.launches.isEmpty());
        QCOMPARE(Dir1Path(m_window->localPane()), folder);
    }

    // Follows one box through its life: made on the first request, shown again on later ones,
    // hidden by "Ok" but not destroyed. The pointer kept from the first request is used to the
    // end, so a box that deleted itself on closing would leave it dangling.
    void aboutBoxIsNeverDuplicated()
    {
        QAction* about = m_window->menuItem(QStringLiteral("zAbout"));
        about->trigger();
        AboutBox* box = m_window->aboutBox();
        QVERIFY(box != nullptr);
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QCOMPARE(box->objectName(), QStringLiteral("Form1"));
        QCOMPARE(box->windowTitle(), QStringLiteral("About : Larkspan"));
        QCOMPARE(box->size(), QSize(490, 273));
        QVERIFY(!(box->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(box->panel()->lblCompanyProduct()->text(), QStringLiteral("Larkspan"));
        QCOMPARE(box->panel()->lblPlatform()->text(), QStringLiteral("Platform : Linux"));
        QCOMPARE(box->panel()->lblVersion()->text(), QStringLiteral("Version : 1.0"));
        QVERIFY(box->panel()->lblCompany()->font().underline());
        QCOMPARE(box->panel()->lblCompany()->cursor().shape(), Qt::UpArrowCursor);
        QCOMPARE(box->panel()->imgLogo()->size(), QSize(121, 159));
        QVERIFY(!box->panel()->imgLogo()->pixmap().isNull());
        QCOMPARE(box->okButton()->text(), QStringLiteral("Ok"));

        // The main window stays usable beside it.
        QVERIFY(m_window->isEnabled());
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // Again while shown, and from the toolbar: the same box, never a second one.
        about->trigger();
        m_window->ToolbarButtonClick(QStringLiteral("DelFile2"));
        QCOMPARE(m_window->aboutBox(), box);
        int boxes = 0;
        // topLevelWidgets() also lists hidden windows, so this finds a second box that aboutBox()
        // does not point to. It counts boxes in the whole process, which means one left over from
        // an earlier test would fail it as well.
        for (QWidget* widget : QApplication::topLevelWidgets())
            boxes += qobject_cast<AboutBox*>(widget) != nullptr ? 1 : 0;
        QCOMPARE(boxes, 1);

        // "Ok" hides it; the next "&About" shows the same box again.
        QTest::mouseClick(box->okButton(), Qt::LeftButton);
        QVERIFY(!box->isVisible());
        about->trigger();
        QCOMPARE(m_window->aboutBox(), box);
        QVERIFY(box->isVisible());
    }

    void exitClosesHandlesAndEveryWindow()
    {
        // A real session handle, so that the exit sequence has something to close.
        HINTERNET hOpen = InternetOpenA("Larkspan", INTERNET_OPEN_TYPE_DIRECT, {}, {}, INTERNET_FLAG_NO_CACHE_WRITE);
        QVERIFY(hOpen != nullptr);
        // From here on the session holds the handle and the exit sequence is expected to let go of
        // it, so the test does not close it. The connection handle is left null on purpose: exit
        // must cope with a session that was opened but never connected.
        session().setHandles(hOpen, nullptr);
        m_window->showAbout();
        QVERIFY(m_window->aboutBox()->isVisible());

        // Exit hides the windows but must not destroy them: the next lines still use the window
        // and its About box, and cleanup needs the window afterwards.
        m_window->menuItem(QStringLiteral("zEnd"))->trigger();
        QVERIFY(!m_window->isVisible());
        QVERIFY(!m_window->aboutBox()->isVisible());
        QVERIFY(session().hOpen() == nullptr);
        QVERIFY(session().hConnection() == nullptr);
    }

    void closeBoxRunsTheExitSequenceNotConnected()
    {
        // close() returns true only when the close event was accepted. With no connection the user
        // must not be asked anything, hence the check that no message came up.
        QVERIFY(m_window->close());
        QVERIFY(!m_window->isVisible());
        QVERIFY(!session().connected());
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    void closeWaitsForABlockingOperation()
    {
        {
            BusyScope busy(*m_window);
            QVERIFY(m_window->isBusy());
            // No other command starts meanwhile.
            QSignalSpy spy(m_window.get(), &MainWindow::operationStarted);
            m_window->ToolbarButtonClick(QStringLiteral("DelFile2"));
            m_window->menuItem(QStringLiteral("zAbout"))->trigger();
            QCOMPARE(spy.count(), 0);
            QVERIFY(m_window->aboutBox() == nullptr);
            // overrideCursor() is null when none is set, so this line relies on the busy state
            // having installed one. Its removal is checked after the block.
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            // The close is refused for now but remembered. Nothing calls close() again, yet the
            // window is gone right after the block, so leaving the busy state must carry out the
            // pending close itself, without waiting for the event loop.
            QVERIFY(!m_window->close());
            QVERIFY(m_window->isVisible());
        }
        QVERIFY(!m_window->isBusy());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!m_window->isVisible());
    }

    void splashGoesOnToTheMainWindowAfterItsTimer()
    {
        // init has already shown the main window. Without hiding it, the wait for it to become
        // visible would succeed at once and prove nothing.
        m_window->hide();
        SplashWindow splash(m_window.get());
        QCOMPARE(splash.objectName(), QStringLiteral("frmSplash"));
        QCOMPARE(splash.size(), QSize(492, 283));
        QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
        // Window types are numbers that share bits, not separate flags: Qt::SplashScreen contains
        // the bits of Qt::Dialog. A simple "&" would accept other types too, so the type is masked
        // out and compared whole.
        QCOMPARE(splash.windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
        QCOMPARE(splash.panel()->lblVersion()->text(), QStringLiteral("Version 1.0.0"));
        QCOMPARE(splash.panel()->lblProductName()->text(), QStringLiteral("Larkspan"));
        QCOMPARE(splash.panel()->lblPlatform()->text(), QStringLiteral("Platform : Linux"));
        QCOMPARE(splash.timer()->interval(), 1100);
        QVERIFY(splash.timer()->isSingleShot());
        // The timer must start on show(), not in the constructor, so that the waiting time counts
        // from the moment the splash is on screen.
        QVERIFY(!splash.timer()->isActive());

        splash.show();
        QVERIFY(splash.timer()->isActive());
        QVERIFY(!m_window->isVisible());
        // Runs the event loop and looks again until the window shows, normally soon after the
        // timer's 1100 ms; the 10000 ms are an upper limit for slow machines. No events are
        // processed between this and the next check, so the splash must be hidden by then.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 10000);
        QVERIFY(!splash.isVisible());
        QVERIFY(!splash.timer()->isActive());
    }

    void splashDismissedGoesStraightOn_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addRow("key press") << true;
        QTest::addRow("click") << false;
    }

    void splashDismissedGoesStraightOn()
    {
        QFETCH(bool, byKey);
        m_window->hide();
        SplashWindow splash(m_window.get());
        splash.show();
        // Waits until the splash is really on screen, so that the key or the click goes to a
        // window that is showing.
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        if (byKey)
            QTest::keyClick(&splash, Qt::Key_Escape);
        else
            QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(5, 5));
        // Checked without waiting: the main window has to be shown while the key or click is
        // handled, not later through the timer.
        QVERIFY(m_window->isVisible());
        QVERIFY(!splash.isVisible());
        // The timer has to be stopped on this path. Left running, it would fire after the splash
        // was dismissed and go on to the main window a second time.
        QVERIFY(!splash.timer()->isActive());
    }
};

// Creates a full QApplication, which real widgets need, and runs the class. Because the Q_OBJECT
// class is defined in this .cpp, the code moc generates for it has to be included after the class,
// as the last line does.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
